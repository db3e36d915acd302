// Files over max_file_size_mb are refused where they come in (a drop; "open with" and a later
// start's hand-over reach the same place), measured before a byte of them is read.
#include "ui/home/inbox_fixture.h"

#include <QElapsedTimer>
#include <QFile>

using namespace tessary;
using namespace tessary::ui;

namespace {

class DropSizeLimitTest : public test::InboxFixture
{
};

TEST_F(DropSizeLimitTest, AMailOverTheLimitIsRefusedAtOnceAndTheRestGoesOn)
{
    open_app();
    const QString huge = write_file(QStringLiteral("in/huge.eml"), "Subject: x\r\n\r\n");
    QFile sparse(huge);
    ASSERT_TRUE(sparse.resize(10LL << 30)); // 10 GB that take no disk
    const QString small = write_file(QStringLiteral("in/memo.txt"), "memo");

    for (const bool by_open_with : {false, true}) {
        SCOPED_TRACE(by_open_with ? "open with" : "drop");
        m_prompter.clear();
        QElapsedTimer timer;
        timer.start();
        if (by_open_with)
            m_app->open_files({huge, small});
        else
            drop_on_home({huge, small});
        QApplication::processEvents();
        EXPECT_LT(timer.elapsed(), 5000) << "refused without reading";
        const auto warnings = m_prompter.calls_of(QStringLiteral("warning"));
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].text, QStringLiteral("ファイルサイズが上限 (50 MB) を超えています: huge.eml (10240.0 MB)"));
        NewIncidentDialog* d = dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mail_result(), nullptr);
        EXPECT_EQ(d->drop_files(), QStringList{small});
        d->cancel();
        QApplication::processEvents();
    }
}

} // namespace
