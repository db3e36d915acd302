/*
 * Tests for the drop zone widget and the helpers that turn drop data into path lists. The `Zone`
 * fixture switches drag-and-drop support on or off, builds a `DropZone` around a scripted
 * prompter, and records every path list the zone hands to its owner. `drop_urls` sends a real
 * drag-enter and drop with file URLs, so the tests cover the widget's own event handling. The
 * tests cover paths with blanks, the highlight, the fallback to a file dialog when drag-and-drop
 * is unavailable, an owner whose callback throws, and parsing of list-form drop text.
 */
#include "support/scripted_prompter.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

struct Zone
{
    Zone(bool dnd, bool withButton, const QString& title = QStringLiteral("ここにドロップ"))
    {
        // Set before the zone is built, because the zone reads it then: the no-DnD test expects
        // `acceptDrops()` false and a different hint text.
        set_dnd_available_for_tests(dnd);
        // `on_files` appends one entry per delivery, so a single drop of three files must show up
        // as exactly one list of three. The height follows whether a button is shown: 88 with one,
        // 56 without.
        zone = std::make_unique<DropZone>(nullptr, prompter,
                                          DropZoneOptions{.title = title,
                                                          .hint = QStringLiteral("メールや資料をドロップ"),
                                                          .on_files = [this](const QStringList& p) { delivered << p; },
                                                          .height = withButton ? 88 : 56,
                                                          .show_button = withButton});
        zone->resize(700, 120);
        zone->show();
    }
    // Restores drag-and-drop support so the next test in the same process starts from the default.
    ~Zone() { set_dnd_available_for_tests(true); }

    tessary::test::ScriptedPrompter prompter;
    // Declared after `prompter`, so the zone is destroyed before the prompter it was handed.
    std::unique_ptr<DropZone> zone;
    QList<QStringList> delivered;
};

/// Sends a real drag-enter and drop with file URLs to a widget.
void drop_urls(QWidget* target, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPointF pos(10, 10);
    // Both copy and move are offered. The zone must accept the drag and pick copy, and the same
    // holds for the drop below.
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "always a copy, never a move";
}

// The paths carry blanks, braces and Japanese text. They must reach the owner unchanged and in
// order, and the highlight must be off after the drop.
TEST(DropZone, DroppedPathsWithBlanksArriveWhole)
{
    Zone z(true, true);
    EXPECT_TRUE(z.zone->inner()->acceptDrops());
    drop_urls(z.zone->inner(), {QStringLiteral("/tmp/契約書 ドラフト v2.docx"), QStringLiteral("/tmp/a b/{x}.pdf"),
                                QStringLiteral("/tmp/plain.eml")});
    ASSERT_EQ(z.delivered.size(), 1);
    EXPECT_EQ(z.delivered.first(), (QStringList{QStringLiteral("/tmp/契約書 ドラフト v2.docx"),
                                                QStringLiteral("/tmp/a b/{x}.pdf"), QStringLiteral("/tmp/plain.eml")}));
    EXPECT_FALSE(z.zone->highlighted());
}

TEST(DropZone, HighlightKeepsTheButtonsColoursAndEmptyDataDeliversNothing)
{
    Zone z(true, true);
    const QString buttonBefore = z.zone->button()->styleSheet();
    // The highlight recolours the outer frame, the inner area and the hint. The button's
    // stylesheet must stay exactly as it was.
    z.zone->set_highlight(true);
    EXPECT_EQ(background_of(z.zone->outer()), QString::fromLatin1(theme::CLR_BORDER_HOV).toLower());
    EXPECT_EQ(background_of(z.zone->inner()), QString::fromLatin1(theme::CLR_CARD_HOV).toLower());
    EXPECT_EQ(background_of(z.zone->hint_label()), QString::fromLatin1(theme::CLR_CARD_HOV).toLower());
    EXPECT_EQ(z.zone->button()->styleSheet(), buttonBefore);
    // A drop of only whitespace delivers nothing, yet it still ends the highlight and restores the
    // normal card colour.
    z.zone->handle_drop(QStringLiteral("   "));
    EXPECT_TRUE(z.delivered.isEmpty());
    EXPECT_FALSE(z.zone->highlighted());
    EXPECT_EQ(background_of(z.zone->inner()), QString::fromLatin1(theme::CLR_CARD).toLower());
}

TEST(DropZone, WithoutDragAndDropTheHintSaysHowAndAClickOpensTheDialog)
{
    {
        // With a button, the hint points to it and a click asks the prompter under the title
        // "ファイルを選択".
        Zone z(false, true);
        EXPECT_FALSE(z.zone->inner()->acceptDrops());
        EXPECT_TRUE(z.zone->hint_label()->text().endsWith(
            QStringLiteral("\n（D&D ライブラリ未導入のため、右の『ファイルを選択』ボタンを利用してください）")));
        z.prompter.answer_files({QStringLiteral("/tmp/a.pdf"), QStringLiteral("/tmp/b.pdf")});
        z.zone->button()->click();
        ASSERT_EQ(z.delivered.size(), 1);
        EXPECT_EQ(z.delivered.first().size(), 2);
        EXPECT_EQ(z.prompter.calls().first().title, QStringLiteral("ファイルを選択"));
    }
    {
        // Without a button and with an empty title, no title label is created. A click on the hint
        // opens the dialog, and an empty answer delivers nothing.
        Zone z(false, false, QString());
        EXPECT_EQ(z.zone->button(), nullptr);
        EXPECT_EQ(z.zone->findChild<QLabel*>(QStringLiteral("dropZoneTitle")), nullptr);
        EXPECT_TRUE(z.zone->hint_label()->text().endsWith(
            QStringLiteral("\n（D&D ライブラリ未導入。クリックでファイル選択ダイアログを開きます）")));
        z.prompter.answer_files({}); // cancelled
        QTest::mouseClick(z.zone->hint_label(), Qt::LeftButton);
        EXPECT_TRUE(z.delivered.isEmpty());
        EXPECT_EQ(z.prompter.calls_of(QStringLiteral("open_files")).size(), 1);
    }
}

TEST(DropZone, AFailingOwnerLeavesTheZoneUsable)
{
    Zone z(true, true);
    int calls = 0;
    // A second zone whose owner throws on every delivery. The zone must contain the exception, so
    // the next drop still reaches the owner and the count ends at 2.
    auto zone = std::make_unique<DropZone>(nullptr, z.prompter,
                                           DropZoneOptions{.hint = QStringLiteral("h"), .on_files = [&](const QStringList&) {
                                                               ++calls;
                                                               throw std::runtime_error("owner failed");
                                                           }});
    zone->handle_drop(QStringLiteral("/tmp/a.pdf"));
    zone->handle_drop(QStringLiteral("/tmp/b.pdf"));
    EXPECT_EQ(calls, 2);
}

TEST(DropData, ListFormRoundTripsAndFallsBack)
{
    const QStringList paths = {QStringLiteral("/tmp/plain.pdf"), QStringLiteral("C:/Users/山田 太郎/契約書.docx"),
                               QStringLiteral("/tmp/odd {name}.txt"), QStringLiteral("/tmp/back\\slash.txt")};
    // Joining and splitting again must give back the same list, even with blanks, braces, a
    // backslash and a drive letter.
    EXPECT_EQ(split_drop_data(nullptr, join_drop_data(paths)), paths);
    // Text drops in list form, as other programs deliver them.
    EXPECT_EQ(split_drop_data(nullptr, QStringLiteral("{/tmp/a b.pdf} /tmp/c.pdf")),
              (QStringList{QStringLiteral("/tmp/a b.pdf"), QStringLiteral("/tmp/c.pdf")}));
    // Unbalanced braces: the intake parser's reading (the rest after "{" is one item).
    EXPECT_EQ(split_drop_data(nullptr, QStringLiteral("/tmp/x.pdf {/tmp/unclosed name.pdf")),
              (QStringList{QStringLiteral("/tmp/x.pdf"), QStringLiteral("/tmp/unclosed name.pdf")}));
    // Empty drop text yields an empty list, not one empty path.
    EXPECT_TRUE(split_drop_data(nullptr, QString()).isEmpty());
}

} // namespace
