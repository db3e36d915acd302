// Closing the window while the document indexer works: the program's work ends within a second.
#include "support/pdf_fixture.h"
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "tessary/core/models.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

namespace {

class ClosingTest : public test::TempDataRoot
{
};

// pdftotext on a page that takes it seconds (40,000 shuffled glyphs) is killed when the window
// closes; the file stays unread for the next start instead of being recorded cut short.
TEST_F(ClosingTest, ClosingWhileAPdfIsReadEndsWithinASecond)
{
    if (DocumentTextService::detail::pdftotext_path().isEmpty())
        GTEST_SKIP() << "pdftotext missing (poppler-utils)";
    const QString actor = QStringLiteral("山田 太郎");
    const qint64 id = IncidentService::create_manual_incident(cfg, {.title = QStringLiteral("遅い PDF"), .actor = actor});
    const qint64 file = IncidentService::add_file(cfg, id, write_file(QStringLiteral("in/slow.pdf"), test::shuffled_glyphs_pdf(400)),
                                                  FileKind::RECEIVED, actor);
    test::ScriptedPrompter prompter;
    auto app = std::make_unique<InboxApp>(std::make_shared<InboxConfig>(cfg), prompter, ScreenFactories{});
    app->show();
    app->start_document_indexing();
    QElapsedTimer waited;
    waited.start();
#ifdef __linux__
    while (test::pdf_reader_children().isEmpty() && waited.elapsed() < 10000)
        QTest::qWait(10);
    ASSERT_FALSE(test::pdf_reader_children().isEmpty()) << "pdftotext never started";
#endif
    QTest::qWait(300);

    QElapsedTimer closing;
    closing.start();
    app->close();
    app.reset();
    EXPECT_LT(closing.elapsed(), 1000);
    EXPECT_TRUE(test::pdf_reader_children().isEmpty()) << "the reader outlived the window";
    EXPECT_FALSE(FileTextRepo::statuses(cfg, id).contains(file));
}

} // namespace
