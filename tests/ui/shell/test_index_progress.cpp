// The search index build's progress at start-up. With TESSARY_SHOTS_DIR set, the dialog is saved
// there as a PNG file to be looked at.
#include "tessary/core/strings.h"
#include "tessary/ui/shell/startup.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressDialog>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

QProgressDialog* shown_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->objectName() == QLatin1String("indexProgressDialog")
                                                           && d->isVisible())
            return d;
    return nullptr;
}

TEST(IndexBuildProgress, DialogOnlyForALongBuildAndGoneAfterIt)
{
    {
        // A build that ends before the delay shows nothing.
        auto quick = ui::detail::index_build_progress(60000);
        quick(0, 10);
        quick(10, 10);
        EXPECT_EQ(shown_dialog(), nullptr);
    }
    {
        ui::theme::apply_to_application(*qApp);
        auto slow = ui::detail::index_build_progress(0);
        slow(0, 300000);
        slow(150000, 300000);
        QProgressDialog* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->labelText(), S::SEARCH_INDEX_BUILDING);
        EXPECT_EQ(dialog->value() * 2, dialog->maximum());
        const QString dir = qEnvironmentVariable("TESSARY_SHOTS_DIR");
        if (!dir.isEmpty()) {
            dialog->setFont(QFont(QStringLiteral("Noto Sans CJK JP")));
            dialog->grab().save(QDir(dir).filePath(QStringLiteral("index_progress.png")));
        }
    }
    EXPECT_EQ(shown_dialog(), nullptr);
}

} // namespace
