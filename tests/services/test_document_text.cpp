/*
 * Checks how stored documents become searchable text. It covers the one normal form for width,
 * kana and case variants, the encoding guess for plain text, and extraction of each file kind with
 * its done, partial, failed or skipped state and reason. It also covers the bounds put on the
 * separate PDF reader process. The DocumentSearchTest fixture then follows files added to
 * incidents through index_pending_documents or the background DocumentIndexer into SearchService
 * results. A file's text can only be found after a pass has saved its state, so each test stores
 * files first, then indexes, then searches.
 */
#include "support/pdf_fixture.h"
#include "support/temp_data_root.h"
#include "support/xlsx_reader.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/core/text_norm.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/document_indexer.h"
#include "tessary/services/document_readers.h"
#include "tessary/services/document_text.h"
#include "tessary/services/export_service.h"
#include "tessary/services/incident_service.h"
#include "tessary/services/search_service.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>


using namespace tessary;

namespace {

// Recorded as the actor on every incident and file the fixture creates; no test here checks it.
const QString ACTOR = QStringLiteral("山田 太郎");

// Joins the name onto the documents folder of the build's test data by plain string concatenation,
// so the name must be a relative file name.
QString fixture(const QString& name)
{
    return QStringLiteral(TESSARY_TEST_DATA_DIR "/documents/") + name;
}

// Gives an empty array when the file cannot be opened, so a missing fixture shows up as a
// wrong-content mismatch instead of an exception.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records a non-fatal failure on a failed open or short write but still returns the path, so the
// case that uses it goes on and fails on its own expectations.
QString write_temp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// Each written form must map to exactly one normal form. Full-width Latin letters come out
// lowercased ASCII, half-width katakana with separate voicing marks come out joined full-width
// kana, and circled or full-width digits come out ASCII. A letter plus combining accent comes out
// as the single accented letter, while emoji and the empty string come out unchanged.
TEST(TextNorm, WidthKanaAndCaseHaveOneForm)
{
    const struct
    {
        const char* written;
        const char* normal;
    } cases[] = {
        {"ＮＤＡ", "nda"},           {"NdA", "nda"},         {"ｹｲﾔｸ", "ケイヤク"}, {"ｶﾞｲﾄﾞﾗｲﾝ", "ガイドライン"},
        {"ﾊﾟｽ", "パス"},             {"１２３", "123"},      {"①", "1"},           {"㈱東和", "(株)東和"},
        {"契約書", "契約書"},        {"ＡＢＣ－１", "abc-1"},  {"", ""},             {"e\u0301", "\u00e9"},
        {"\U0001F600😀", "\U0001F600😀"},
    };
    // Streaming the written form makes a failing case name itself among the table's rows.
    for (const auto& c : cases)
        EXPECT_EQ(text_norm::normal_form(QString::fromUtf8(c.written)), QString::fromUtf8(c.normal)) << c.written;
}

// The query is matched in normal form, but the position and length returned are in the written
// text. "先方は" takes three units, so "ＮＤＡ" is found at 3 with length 3. The three-unit query "ガイド"
// maps to five half-width units, because each voicing mark is a unit of its own.
TEST(TextNorm, MatchIsFoundOnTheTextAsWritten)
{
    const QString written = QStringLiteral("先方はＮＤＡ締結済み、ｶﾞｲﾄﾞﾗｲﾝ参照");
    EXPECT_EQ(text_norm::find_in_written(written, QStringLiteral("nda")), std::make_pair(qsizetype{3}, qsizetype{3}));
    const auto [at, length] = text_norm::find_in_written(written, QStringLiteral("ガイド"));
    EXPECT_EQ(written.mid(at, length), QStringLiteral("ｶﾞｲﾄﾞ"));
    // A query with no match gives -1 as the position.
    EXPECT_EQ(text_norm::find_in_written(written, QStringLiteral("無い")).first, -1);
    // A text this short comes back whole as its own excerpt, with nothing cut or marked.
    EXPECT_EQ(SearchService::detail::excerpt(written, QStringLiteral("nda")), written);
}

// The three fixtures hold the same kind of text in different encodings, and each must decode to
// identical QStrings. Leading byte-order marks must not appear in the result.
TEST(DocumentText, EncodingIsDetected)
{
    using DocumentTextService::detail::decode_text;
    EXPECT_EQ(decode_text(read_all(fixture(QStringLiteral("utf8.txt")))), QStringLiteral("秘密保持契約の更新について\n"));
    EXPECT_EQ(decode_text(read_all(fixture(QStringLiteral("utf16.csv")))), QStringLiteral("顧客名,金額\n東和商事,1000\n"));
    EXPECT_EQ(decode_text(read_all(fixture(QStringLiteral("cp932.csv")))), QStringLiteral("取引先,担当\nみらい物流,佐々木\n"));
    EXPECT_EQ(decode_text("\xEF\xBB\xBF" "abc"), QStringLiteral("abc"));
    EXPECT_EQ(decode_text("\xFE\xFF\x30\x42"), QStringLiteral("あ"));
    // Empty input gives an empty string, not a decoding error.
    EXPECT_EQ(decode_text(QByteArray()), QString());
}

TEST(DocumentText, FilesOfEachKind)
{
    // Default limits, so no case here is cut short by size or time.
    const ExtractLimits limits;
    const struct
    {
        const char* file;
        const char* state;
        const char* contains; // in the text, or in the reason when not done
    } cases[] = {
        {"contract.docx", "done", "第12条（競業避止）乙は & 甲の\t承諾なく"},
        {"contract.docx", "done", "社外秘フッター"},
        {"book.xlsx", "done", "ﾐﾗｲ物流"},
        {"book.xlsx", "done", "インライン文字列"},
        {"deck.pptx", "done", "スライド一枚目\n二枚目の論点\n十枚目の結論"},
        {"nda.pdf", "done", "準拠法は日本法"},
        {"utf16.csv", "done", "東和商事"},
        {"cp932.csv", "done", "みらい物流"},
        {"memo.rtf", "done", "覚書：第７条（再委託の禁止）\n乙は甲の"},
        {"locked.pdf", "failed", "パスワード"},
        {"broken.pdf", "failed", "PDF として読めません"},
        {"laughs.docx", "failed", "DTD"},
        {"bomb.docx", "failed", "大きすぎる圧縮ファイル"},
        {"not_a_zip.xlsx", "failed", "Office ファイルとして読めません"},
    };
    // The extension handed to extract comes from the fixture's own name, so each file is read by
    // the reader its suffix picks.
    for (const auto& c : cases) {
        const QString path = fixture(QString::fromUtf8(c.file));
        const QString ext = QFileInfo(path).suffix();
        const ExtractResult r = DocumentTextService::extract(path, ext, FileKind::RECEIVED, limits);
        EXPECT_EQ(r.state, QString::fromUtf8(c.state)) << c.file << " " << r.reason.toStdString();
        // A done file is checked on its text, anything else on its reason, as the table's third
        // column says.
        const QString& where = r.state == FileTextState::DONE ? r.text : r.reason;
        EXPECT_TRUE(where.contains(QString::fromUtf8(c.contains))) << c.file << ": " << where.toStdString();
        // A file that did not finish keeps no text at all, so a failure can never make half a
        // document searchable.
        if (r.state != FileTextState::DONE) {
            EXPECT_TRUE(r.text.isEmpty()) << c.file;
        }
    }
    EXPECT_EQ(DocumentTextService::extract(fixture(QStringLiteral("none.pdf")), QStringLiteral("pdf"), FileKind::RECEIVED,
                                           limits)
                  .state,
              FileTextState::FAILED);
    // The reader is chosen by the extension passed in, not by the content: a readable PDF
    // announced as png is skipped, not failed.
    EXPECT_EQ(DocumentTextService::extract(fixture(QStringLiteral("nda.pdf")), QStringLiteral("png"), FileKind::RECEIVED,
                                           limits)
                  .state,
              FileTextState::SKIPPED);
}

// A copy of the program without its readers' module, or with a file of that name that is no
// such module, reads on without PDF and Office files: it says why and nothing crashes.
TEST(DocumentText, MissingOrForeignReadersModuleIsReported)
{
    // An empty folder gives no readers table and a reason to show instead of a null crash.
    QTemporaryDir empty;
    const auto none = document_readers::detail::load_from({empty.path()});
    EXPECT_EQ(none.readers, nullptr);
    EXPECT_FALSE(none.reason.isEmpty());

    // A file carrying the module's name but arbitrary bytes must be refused as well, even when it
    // is the first folder searched.
    QTemporaryDir foreign;
    QFile fake(QDir(foreign.path()).filePath(QStringLiteral("quorin-inbox-documents.so")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a module");
    fake.close();
    const auto bad = document_readers::detail::load_from({foreign.path(), empty.path()});
    EXPECT_EQ(bad.readers, nullptr);
    EXPECT_FALSE(bad.reason.isEmpty());

    // The one beside the test program is found after folders without it.
    const auto found = document_readers::detail::load_from({empty.path(), QFileInfo(platform::executable_path()).absolutePath()});
    // Only here is the loaded table used, so the ASSERT stops the test before zip_open is read
    // through a null pointer.
    ASSERT_NE(found.readers, nullptr);
    EXPECT_NE(found.readers->zip_open, nullptr);
}

// PDF text comes from pdftotext, a process of its own, killed at each bound: what it gave is kept
// as the first part with the bound's reason; a page tree that claims no page, or 2^31-1 pages in
// a file of five objects, is a failure with its reason, not a done file with no text.
TEST(DocumentText, HostilePdfsEndAtTheirBounds)
{
    // Every case needs the external reader, so the whole test is skipped without it.
    if (!DocumentTextService::detail::has_pdf())
        GTEST_SKIP() << "pdftotext missing (poppler-utils)";
    QTemporaryDir dir;
    const QString shuffled = write_temp(dir, QStringLiteral("shuffled.pdf"), test::shuffled_glyphs_pdf());
    // The variant built with 400 serves as the slow page for the one-second time bound.
    const QString slow = write_temp(dir, QStringLiteral("slow.pdf"), test::shuffled_glyphs_pdf(400));
    // Sixty lines of about thirty bytes each, far past the 300-byte text bound of the "text" case.
    // Each ' operator moves to the next line and shows the string.
    QByteArray lines = "BT /F1 10 Tf 12 TL 40 760 Td\n";
    for (int i = 0; i < 60; ++i)
        lines += "(Line " + QByteArray::number(i) + " of the agreement text) '\n";
    const QString long_text = write_temp(dir, QStringLiteral("long.pdf"), test::make_pdf(lines + "ET\n"));
    const QByteArray hello = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
    // Each case sets its own time, text and reader memory bounds. The last one keeps a 60 MiB
    // memory bound and must still finish, so that bound does not fail small files. The two
    // page-count cases build a file with the given page claim, and both end as failures with the
    // no-pages reason.
    const struct
    {
        const char* name;
        QString file;
        int seconds;
        qint64 text_bytes;
        qint64 memory;
        QString state;
        QString reason;
    } cases[] = {
        {"slow page", slow, 1, 4 << 20, 1LL << 30, FileTextState::PARTIAL, S::fill(S::DOC_TEXT_TIME_LIMIT, {{"seconds", "1"}})},
        {"memory", shuffled, 10, 4 << 20, 60LL << 20, FileTextState::FAILED, S::fill(S::DOC_TEXT_PDF_STOPPED, {{"code", "6"}})},
        {"text", long_text, 10, 300, 1LL << 30, FileTextState::PARTIAL, S::fill(S::DOC_TEXT_SIZE_LIMIT, {{"mb", QString::number(300 / (1024.0 * 1024.0))}})},
        {"count 2^31-1", write_temp(dir, QStringLiteral("huge.pdf"), test::make_pdf(hello, 2147483647)), 10, 4 << 20, 1LL << 30,
         FileTextState::FAILED, S::DOC_TEXT_PDF_NO_PAGES},
        {"count 0", write_temp(dir, QStringLiteral("zero.pdf"), test::make_pdf(hello, 0)), 10, 4 << 20, 1LL << 30,
         FileTextState::FAILED, S::DOC_TEXT_PDF_NO_PAGES},
        {"plain", write_temp(dir, QStringLiteral("hello.pdf"), test::make_pdf(hello)), 10, 4 << 20, 60LL << 20,
         FileTextState::DONE, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractLimits limits;
        limits.max_seconds = c.seconds;
        limits.max_text_bytes = c.text_bytes;
        limits.max_reader_memory_bytes = c.memory;
        QElapsedTimer timer;
        timer.start();
        const ExtractResult r = DocumentTextService::extract(c.file, QStringLiteral("pdf"), FileKind::RECEIVED, limits);
        // Each extraction has to return within its time bound plus two seconds; the one-second
        // slow page must end under 3000 ms.
        EXPECT_LT(timer.elapsed(), c.seconds * 1000 + 2000);
        EXPECT_EQ(r.state, c.state) << r.reason.toStdString();
        if (QByteArray(c.name) == "memory") { // the signal of a failed allocation differs between systems
            // Only the template's first ten characters are compared, so the stop code that follows
            // may differ.
            EXPECT_TRUE(r.reason.startsWith(S::DOC_TEXT_PDF_STOPPED.left(10))) << r.reason.toStdString();
        } else {
            EXPECT_EQ(r.reason, c.reason);
        }
        // Even a partial result never holds more UTF-8 bytes than the bound allows.
        EXPECT_LE(r.text.toUtf8().size(), c.text_bytes);
    }
    // Run again with default limits on the file the "plain" case wrote, so the text itself can be
    // checked.
    const ExtractResult plain = DocumentTextService::extract(QDir(dir.path()).filePath(QStringLiteral("hello.pdf")),
                                                             QStringLiteral("pdf"), FileKind::RECEIVED, {});
    // Trimmed so line or page breaks the reader adds around the text do not matter.
    EXPECT_EQ(plain.text.trimmed(), QStringLiteral("Hello"));
}

TEST(DocumentText, TextBeyondTheLimitKeepsItsFirstPart)
{
    ExtractLimits limits;
    limits.max_text_bytes = 10; // three kanji and a byte
    // TextSink counts UTF-8 bytes, and each kanji here is three. "秘密" takes 6 of the 10 bytes and
    // is accepted. Of "保持契約" only "保" fits, for 9 bytes, since "持" would reach 12. So that append
    // reports false, and every later append does too.
    TextSink sink(limits);
    EXPECT_TRUE(sink.append(u"秘密"));
    EXPECT_FALSE(sink.append(u"保持契約"));
    EXPECT_FALSE(sink.append(u"x"));
    const ExtractResult r = sink.result();
    EXPECT_EQ(r.state, FileTextState::PARTIAL);
    EXPECT_EQ(r.text, QStringLiteral("秘密保"));
    EXPECT_FALSE(r.reason.isEmpty());

    // The same 10-byte bound applied through a real extraction: "スライ" is 9 bytes, and the next
    // kana would make 12.
    const ExtractResult pptx = DocumentTextService::extract(fixture(QStringLiteral("deck.pptx")), QStringLiteral("pptx"),
                                                            FileKind::RECEIVED, limits);
    EXPECT_EQ(pptx.state, FileTextState::PARTIAL);
    EXPECT_EQ(pptx.text, QStringLiteral("スライ"));
}

// ---------------------------------------------------------------------------------------------
// Stored files become searchable through their text.

class DocumentSearchTest : public test::TempDataRoot
{
protected:
    // Creates a manual incident with the fixed actor and returns its id.
    qint64 incident(const QString& title, const QString& body = QString())
    {
        return IncidentService::create_manual_incident(cfg, {.title = title, .actor = ACTOR, .body_text = body});
    }
    // Copies the fixture into the data root under the name given, so that name, not the fixture's,
    // is what searches report as the matched file. Returns the new file's id.
    qint64 store(qint64 incident_id, const QString& name, const QString& as)
    {
        const QString copy = path(QStringLiteral("in/") + as);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::copy(fixture(name), copy);
        return IncidentService::add_file(cfg, incident_id, copy, FileKind::RECEIVED, ACTOR);
    }
    // Incident ids in the order the search returns its hits.
    std::vector<qint64> ids(const QString& text)
    {
        std::vector<qint64> out;
        for (const SearchHit& hit : SearchService::search_incidents(cfg, text).hits)
            out.push_back(hit.incident.id);
        return out;
    }
};

TEST_F(DocumentSearchTest, PhraseInsideAStoredDocumentFindsItsIncident)
{
    const qint64 outsourcing = incident(QStringLiteral("委託の件"));
    const qint64 nda = incident(QStringLiteral("秘密保持の件"), QStringLiteral("先方ＮＤＡひな形"));
    const qint64 docx = store(outsourcing, QStringLiteral("contract.docx"), QStringLiteral("業務委託契約書.docx"));
    const qint64 pdf = store(nda, QStringLiteral("nda.pdf"), QStringLiteral("秘密保持契約書.pdf"));
    const qint64 locked = store(nda, QStringLiteral("locked.pdf"), QStringLiteral("保護.pdf"));
    // Bytes of the stored copy, kept to prove later that indexing never rewrites a stored file.
    const QByteArray before = read_all(IncidentFileRepo::get(cfg, pdf)->stored_path);

    EXPECT_TRUE(ids(QStringLiteral("競業避止")).empty()); // not read yet
    std::vector<std::pair<qint64, qint64>> steps;
    // All three pending files are counted, the locked one too. Progress starts at (0, 3) and ends
    // at (3, 3).
    EXPECT_EQ(index_pending_documents(cfg, [&](qint64 d, qint64 t) { steps.emplace_back(d, t); }), 3);
    EXPECT_EQ(steps.front(), std::make_pair(qint64{0}, qint64{3}));
    EXPECT_EQ(steps.back(), std::make_pair(qint64{3}, qint64{3}));

    const SearchResult found = SearchService::search_incidents(cfg, QStringLiteral("競業避止"));
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].incident.id, outsourcing);
    // Only the document matched; the incident's title and body do not hold the phrase.
    EXPECT_EQ(found.hits[0].matched_fields, std::vector<SearchField>{SearchField::Document});
    EXPECT_EQ(found.hits[0].matched_file, QStringLiteral("業務委託契約書.docx"));
    EXPECT_TRUE(found.hits[0].excerpt.contains(QStringLiteral("第12条（競業避止）"))) << found.hits[0].excerpt.toStdString();
    // Full-width digits in the PDF, typed half-width; a part in the body and a part in the PDF.
    EXPECT_EQ(ids(QStringLiteral("第5条")), std::vector<qint64>{nda});
    // "nda" is typed lowercase and half-width yet matches the body's full-width "ＮＤＡ", while "準拠法"
    // is only in the PDF. Terms therefore match across an incident's fields.
    EXPECT_EQ(ids(QStringLiteral("nda 準拠法")), std::vector<qint64>{nda});
    EXPECT_TRUE(ids(QStringLiteral("見えないはず")).empty());

    // States are kept; a failure is not tried again; no stored file changed.
    const QHash<qint64, FileTextStatus> states = FileTextRepo::statuses(cfg, nda);
    // Per-file states for one incident, keyed by file id.
    EXPECT_EQ(states.value(pdf).state, FileTextState::DONE);
    EXPECT_EQ(states.value(locked).state, FileTextState::FAILED);
    EXPECT_EQ(states.value(locked).reason, S::DOC_TEXT_PDF_ENCRYPTED);
    EXPECT_EQ(FileTextRepo::statuses(cfg, outsourcing).value(docx).state, FileTextState::DONE);
    // A pass after everything is read finds nothing pending, so the failed locked file is not
    // tried again.
    EXPECT_EQ(index_pending_documents(cfg), 0);
    EXPECT_EQ(read_all(IncidentFileRepo::get(cfg, pdf)->stored_path), before);
}

TEST_F(DocumentSearchTest, BackgroundIndexerReadsFilesAsTheyAreStored)
{
    const qint64 id = incident(QStringLiteral("取引先リスト"));
    // The indexer is started before any file is stored, so it must pick up files added while it
    // runs.
    DocumentIndexer indexer(cfg);
    std::atomic<qint64> last_done{-1};
    QObject::connect(&indexer, &DocumentIndexer::progress, [&](qint64 done, qint64 total) {
        if (done == total)
            last_done = done;
    });
    indexer.start();
    store(id, QStringLiteral("cp932.csv"), QStringLiteral("取引先.csv"));
    // Polls for up to 200 × 25 ms, five seconds, before the final check.
    for (int i = 0; i < 200 && ids(QStringLiteral("みらい物流")).empty(); ++i)
        QThread::msleep(25);
    EXPECT_EQ(ids(QStringLiteral("みらい物流")), std::vector<qint64>{id});
}

TEST_F(DocumentSearchTest, SourceMailBodyAndAttachmentNames)
{
    const qint64 id = incident(QStringLiteral("メールから"));
    const QString mail = fixture(QStringLiteral("request.eml"));
    // The mail is added from its fixture path as the incident's source mail, not copied under a
    // new name.
    const qint64 file = IncidentService::add_file(cfg, id, mail, FileKind::SOURCE_EMAIL, ACTOR);
    index_pending_documents(cfg);
    EXPECT_EQ(FileTextRepo::statuses(cfg, id).value(file).state, FileTextState::DONE);
    // The body, and the attachment's name (the attachment itself is not read from the mail).
    EXPECT_EQ(ids(QStringLiteral("再委託先の選定")), std::vector<qint64>{id});
    const SearchResult r = SearchService::search_incidents(cfg, QStringLiteral("見積書_第2版"));
    ASSERT_EQ(r.hits.size(), 1u);
    // A hit on an attachment's name reports the mail itself as the matched file.
    EXPECT_EQ(r.hits[0].matched_file, QFileInfo(mail).fileName());
}

TEST_F(DocumentSearchTest, RtfSkippedByAnEarlierVersionIsReadOnce)
{
    const qint64 id = incident(QStringLiteral("覚書の件"));
    const qint64 rtf = store(id, QStringLiteral("memo.rtf"), QStringLiteral("覚書.rtf"));
    // A PDF stored under an image name, so its extension makes it unsupported.
    const qint64 image = store(id, QStringLiteral("nda.pdf"), QStringLiteral("scan.png"));
    // As an earlier version left them: the RTF skipped as unreadable, the image as unsupported.
    FileTextRepo::save(cfg, rtf, FileTextState::SKIPPED, S::DOC_TEXT_RTF_UNAVAILABLE, QString());
    FileTextRepo::save(cfg, image, FileTextState::SKIPPED, S::DOC_TEXT_UNSUPPORTED, QString());
    // Neither saved skip counts as pending.
    EXPECT_EQ(FileTextRepo::pending_count(cfg), 0);

    // The pass still reads one file, the RTF skipped for the RTF-unavailable reason. The image
    // skipped as unsupported keeps its state and reason.
    EXPECT_EQ(index_pending_documents(cfg), 1);
    const QHash<qint64, FileTextStatus> states = FileTextRepo::statuses(cfg, id);
    EXPECT_EQ(states.value(rtf).state, FileTextState::DONE);
    EXPECT_EQ(states.value(image).reason, S::DOC_TEXT_UNSUPPORTED);
    const SearchResult r = SearchService::search_incidents(cfg, QStringLiteral("再委託の禁止"));
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].matched_file, QStringLiteral("覚書.rtf"));
    // Once read, the RTF is not read again.
    EXPECT_EQ(index_pending_documents(cfg), 0);
}

// Without pdftotext (not beside the program, not on the search path) PDF files are skipped with
// the reason; once it is there, the next pass reads them.
TEST_F(DocumentSearchTest, PdfWithoutItsReaderIsSkippedThenReadOnceItIsThere)
{
    // The test needs the reader to exist first, so it can be hidden and then found again.
    if (!DocumentTextService::detail::has_pdf())
        GTEST_SKIP() << "pdftotext missing (poppler-utils)";
    const qint64 id = incident(QStringLiteral("秘密保持の件"));
    const qint64 pdf = store(id, QStringLiteral("nda.pdf"), QStringLiteral("秘密保持契約書.pdf"));
    // PATH is pointed at an empty folder so has_pdf finds nothing, then restored.
    const QByteArray search_path = qgetenv("PATH");
    QTemporaryDir nowhere;
    qputenv("PATH", QFile::encodeName(nowhere.path()));
    const bool missing = !DocumentTextService::detail::has_pdf();
    index_pending_documents(cfg);
    // PATH is restored before any ASSERT, because a failing ASSERT returns at once and would leave
    // the rest of the run without its search path.
    qputenv("PATH", search_path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(FileTextRepo::statuses(cfg, id).value(pdf).state, FileTextState::SKIPPED);
    EXPECT_EQ(FileTextRepo::statuses(cfg, id).value(pdf).reason, S::DOC_TEXT_PDF_NO_READER);
    EXPECT_TRUE(ids(QStringLiteral("準拠法")).empty());

    // The skip for a missing reader is retried on the next pass, which reads the one PDF.
    EXPECT_EQ(index_pending_documents(cfg), 1);
    EXPECT_EQ(FileTextRepo::statuses(cfg, id).value(pdf).state, FileTextState::DONE);
    EXPECT_EQ(ids(QStringLiteral("準拠法")), std::vector<qint64>{id});
}

// An export started while the indexer writes the text of many files never fails on the lock:
// the indexer writes one file per short transaction, and exports retry a locked read.
TEST_F(DocumentSearchTest, ExportsWhileTheIndexerWorksSucceed)
{
    constexpr int INCIDENTS = 30;
    for (int i = 0; i < INCIDENTS; ++i) {
        const qint64 id = incident(QStringLiteral("案件 %1").arg(i));
        store(id, QStringLiteral("nda.pdf"), QStringLiteral("契約書_%1.pdf").arg(i));
        store(id, QStringLiteral("cp932.csv"), QStringLiteral("取引先_%1.csv").arg(i));
        store(id, QStringLiteral("utf8.txt"), QStringLiteral("メモ_%1.txt").arg(i));
    }
    const qint64 files = FileTextRepo::pending_count(cfg);
    // Three files for each of the 30 incidents, 90 pending before the indexer starts.
    ASSERT_EQ(files, 3 * INCIDENTS);
    DocumentIndexer indexer(cfg);
    indexer.start();
    int exports = 0;
    // Exports run back to back until indexing ends or after 40. Each CSV must hold the header and
    // all 30 rows. An exception is recorded as a failure, and the loop keeps exporting.
    while (FileTextRepo::pending_count(cfg) > 0 && exports < 40) {
        try {
            const QJsonObject csv = test::read_csv_export(export_incidents_csv(cfg, true, path(QStringLiteral("out"))));
            EXPECT_EQ(csv.value("records").toArray().size(), 1 + INCIDENTS) << "the header and every row";
            if (is_excel_available())
                export_management_excel(cfg, true, path(QStringLiteral("out")));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "export " << exports << ": " << e.what();
        }
        ++exports;
    }
    EXPECT_GE(exports, 1);
    // Waits up to 1000 × 20 ms, twenty seconds, for the indexer to finish before the last checks.
    for (int i = 0; i < 1000 && FileTextRepo::pending_count(cfg) > 0; ++i)
        QThread::msleep(20);
    EXPECT_EQ(FileTextRepo::pending_count(cfg), 0);
    // Every incident's stored PDF is found once all files are read.
    EXPECT_EQ(ids(QStringLiteral("準拠法")).size(), size_t(INCIDENTS));
}

} // namespace
