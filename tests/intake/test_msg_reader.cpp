/*
 * Exercises parse_mail on Outlook .msg files, along with the availability and version queries in
 * the msg namespace. One test switches the reader off through ReaderOff and expects a warning
 * rather than an error. The other tests compile only when TESSARY_WITH_MSG is set. Small fixtures
 * come from the test data folder. The larger corpus under TESSARY_CORPUS_DIR is optional, and the
 * tests that need it skip when it is absent. Each parse that extracts attachment files must remove
 * its temporary directory on cleanup.
 */
#include "tessary/buildconfig.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/msg_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tessary;

namespace {

// Relies on string-literal concatenation, so TESSARY_TEST_DATA_DIR must expand to a literal; the
// result is the mail fixture folder followed by the given name.
QString fixture(const char* name)
{
    return QStringLiteral(TESSARY_TEST_DATA_DIR "/mail/") + QString::fromUtf8(name);
}

// Builds the path with the same literal concatenation as fixture, but under the optional corpus,
// so callers check corpus_present before opening it.
QString corpus_msg(const QString& name)
{
    return QStringLiteral(TESSARY_CORPUS_DIR "/msg/") + name;
}

bool corpus_present()
{
    return QDir(QStringLiteral(TESSARY_CORPUS_DIR "/msg")).exists();
}

// Keeps the attachments in result order, so a comparison against this list also checks their
// ordering.
QStringList filenames(const MailParseResult& r)
{
    QStringList names;
    for (const auto& a : r.attachments)
        names << a.filename;
    return names;
}

/// Switches the reader off for one scope, as a build or install without it would be.
struct ReaderOff
{
    // The destructor clears the flag even when an ASSERT returns early from the test, so later
    // tests see the real reader state.
    ReaderOff() { msg::set_msg_reader_forced_unavailable(true); }
    ~ReaderOff() { msg::set_msg_reader_forced_unavailable(false); }
};

} // namespace

// With the reader off, the parse is not an error: ok is false and errors stays empty, while
// exactly one warning carries both the unavailable reason and a fixed Japanese phrase. source_type
// and source_path still identify the input.
TEST(MsgWithoutReader, GivesOneWarningAndKeepsTheSourcePath)
{
    ReaderOff off;
    EXPECT_FALSE(msg::is_msg_reader_available());
    EXPECT_FALSE(msg::msg_reader_unavailable_reason().isEmpty());
    const QString path = fixture("corrupt.msg");
    const MailParseResult r = parse_mail(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.source_type, QStringLiteral("msg"));
    EXPECT_EQ(r.source_path, path);
    EXPECT_TRUE(r.errors.isEmpty());
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings.first().contains(msg::msg_reader_unavailable_reason()));
    EXPECT_TRUE(r.warnings.first().contains(QStringLiteral("元メールとして保存")));
}

#if TESSARY_WITH_MSG

TEST(MsgReader, ReportsItsLibraryVersion)
{
    EXPECT_TRUE(msg::is_msg_reader_available());
    EXPECT_TRUE(msg::msg_reader_version().startsWith(QStringLiteral("libgsf ")));
}

TEST(MsgBadInput, CorruptOrTruncatedFilesFailCleanly)
{
    // A corrupt file gives exactly one error that starts with the fixed .msg parse-failure prefix,
    // and no warnings.
    const MailParseResult corrupt = parse_mail(fixture("corrupt.msg"));
    EXPECT_FALSE(corrupt.ok);
    ASSERT_EQ(corrupt.errors.size(), 1);
    EXPECT_TRUE(corrupt.errors.first().startsWith(QStringLiteral(".msg のパースに失敗しました: ")));
    EXPECT_TRUE(corrupt.warnings.isEmpty());

    // A path that does not exist also ends as a single error rather than an exception.
    const MailParseResult missing = parse_mail(fixture("missing.msg"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errors.size(), 1);

    if (!corpus_present())
        GTEST_SKIP() << "mail corpus not present";
    // Cut a real message at several points: whatever comes out, nothing crashes or stays behind.
    QFile source(corpus_msg("html-inline-image-cid.msg"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The cut points run from an empty file to 1000 bytes short of the whole, so both header
    // damage and late damage are tried; the last point assumes the source is longer than 1000
    // bytes.
    for (const qsizetype cut : {qsizetype(0), qsizetype(512), qsizetype(4096), whole.size() / 2, whole.size() - 1000}) {
        SCOPED_TRACE(cut);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("cut_%1.msg").arg(cut));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(whole.left(cut));
        out.close();
        MailParseResult r = parse_mail(path);
        // Either outcome is allowed, but a failure must say why: ok false together with an empty
        // error list fails here.
        EXPECT_TRUE(r.ok || !r.errors.isEmpty());
        // tmp_dir is read before cleanup because cleanup is expected to delete it; an empty path
        // means nothing was extracted.
        const QString tmp = r.tmp_dir();
        r.cleanup();
        EXPECT_TRUE(tmp.isEmpty() || !QFileInfo::exists(tmp));
    }
}

TEST(MsgCorpus, EveryMsgParsesWithItsFieldsDecoded)
{
    if (!corpus_present())
        GTEST_SKIP() << "mail corpus not present";
    using Check = std::function<void(const MailParseResult&)>;
    // Each factory returns a Check that captures its expectation by value, so the lambda stays
    // valid inside the map after the factory has returned.
    const auto subject = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_EQ(r.subject, s); }; };
    const auto body = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_TRUE(r.body_text.contains(s)) << r.body_text.toStdString(); }; };
    const auto atts = [](QStringList n) -> Check { return [n](const MailParseResult& r) { EXPECT_EQ(filenames(r), n); }; };
    const auto from = [](QString n, QString a) -> Check {
        return [n, a](const MailParseResult& r) { EXPECT_EQ(r.from_name, n); EXPECT_EQ(r.from_email, a); };
    };
    // Compares in UTC so the offset stored in r.date does not matter; 19:08:54+01:00 and 18:08:54Z
    // both become 2016-12-03T18:08:54Z.
    const auto utc = [](QString s) -> Check {
        return [s](const MailParseResult& r) {
            EXPECT_EQ(QDateTime::fromString(r.date, Qt::ISODate).toUTC().toString(Qt::ISODate), s) << r.date.toStdString();
        };
    };

    // Keyed by corpus file name. Files missing from the map still get the generic checks in the
    // loop, and an entry whose file is absent makes the final count fail.
    const std::map<QString, std::vector<Check>> expected = {
        {"ja-ansi-cp932-subject.msg", {subject("日本語 Non Unicode タイトル"), body("日本語 Non Unicode 本文")}},
        {"ansi-ascii-subject.msg", {subject("Non Unicode mail subject"), body("Non Unicode mail body!")}},
        {"ja-unicode-html-newoutlook.msg", {[](const MailParseResult& r) {
                                                EXPECT_TRUE(r.subject.startsWith(QStringLiteral("Microsoft Outlook テスト メッセージ")));
                                                EXPECT_FALSE(r.body_html.isEmpty());
                                                // An HTML-only message keeps body_text empty, yet
                                                // to_prefill must still produce a non-empty
                                                // body_text from it.
                                                EXPECT_TRUE(r.body_text.isEmpty());
                                                EXPECT_FALSE(r.to_prefill()["body_text"].isEmpty());
                                            },
                                            from("Microsoft Outlook", "ku@digitaldolphins.jp")}},
        {"cjk-hello.msg", {body("你好"), body("こんにちは"), body("안녕하세요"), from("", "")}},
        {"embedded-msg-plus-png.msg", {atts({"Microsoft Outlook テスト メッセージ.msg", "green.png"})}},
        {"embedded-msg-nested-twice.msg", {atts({"I have attachments!.msg", "blue.png"})}},
        {"attach-plus-inline-cid.msg", {atts({"attach.png", "image001.png"})}},
        {"attach-three-images.msg", {atts({"jpg.jpg", "png.png", "tif.tif"}), from("hmailuser", "hmailuser@hmailserver.test"),
                                     [](const MailParseResult& r) {
                                         // An ASSERT here returns only from this lambda, so the
                                         // index checks after it are skipped while the loop goes
                                         // on to other files.
                                         ASSERT_EQ(r.attachments.size(), 3);
                                         EXPECT_EQ(r.attachments[0].content_type, QStringLiteral("image/jpeg"));
                                         EXPECT_EQ(r.attachments[2].content_type, QStringLiteral("image/tiff"));
                                     }}},
        {"attach-order-four-docx.msg", {atts({"A.docx", "B.docx", "C.docx", "D.docx"})}},
        {"empty-subject-txt-attachment.msg", {subject(""), atts({"A.txt"})}},
        {"eml-converted-embedded.msg", {[](const MailParseResult& r) {
             ASSERT_EQ(r.attachments.size(), 1);
             EXPECT_TRUE(r.attachments[0].filename.endsWith(".msg"));
         }}},
        {"html-inline-image-cid.msg", {subject("This is the subject"), body("Hello Neverland text"), from("Kees", "peterpan@neverland.com"),
                                       atts({"peterpan.jpg", "tinkerbell.jpg"}), utc("2016-12-03T18:08:54Z"),
                                       [](const MailParseResult& r) {
                                           EXPECT_EQ(r.cc, QStringLiteral("tinkerbel@neverland.com"));
                                           EXPECT_FALSE(r.body_html.isEmpty());
                                       }}},
        {"embedded-msg-no-longname.msg", {subject("FW: Msg Attachment Test"), atts({"Msg Attachment Test.msg"})}},
        {"ansi-cp1252-subject.msg", {subject("Un sujet bien défini Àéroport mañana être ouïe électricité così próxima à Ô"),
                                     from("Julie Clarebots", "Julie.Clarebots@qbere.com")}},
        {"rtf-only-russian-empty-subject.msg", {subject(""), body("Имя пользователя")}},
        {"poi-example_received_unicode.msg", {subject("This is a test message please ignore"), atts({"alfresco.gif"}),
                                              from("Mike Farman", "mike.farman@alfresco.com"), utc("2010-01-11T16:25:07Z"),
                                              [](const MailParseResult& r) {
                                                  EXPECT_TRUE(r.to.contains("ashutosh.dandavate@alfresco.com"));
                                                  EXPECT_TRUE(r.cc.contains("roy.wetherall@alfresco.com"));
                                                  EXPECT_EQ(r.attachments[0].size_bytes, 16174);
                                              }}},
        {"poi-attachment_msg_pdf.msg", {atts({"Test Attachment.msg", "smbprn.00009008.KdcPjl.pdf"}),
                                        [](const MailParseResult& r) { EXPECT_EQ(r.attachments[1].size_bytes, 13539); }}},
        {"poi-chinese-traditional.msg", {subject("Alfresco MSG format testing ( MSG 格式測試 )"), body("中文測試"),
                                         [](const MailParseResult& r) {
                                             EXPECT_TRUE(r.from_name.contains(QStringLiteral("張毓倫")));
                                             EXPECT_TRUE(r.body_html.contains(QStringLiteral("格式測試")));
                                         }}},
    };
    const QDir corpus(QStringLiteral(TESSARY_CORPUS_DIR "/msg"));
    // Sorting by name keeps the trace order the same on every file system.
    const QStringList files = corpus.entryList({"*.msg"}, QDir::Files, QDir::Name);
    int checked = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        MailParseResult r = parse_mail(corpus.filePath(name));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.errors.isEmpty());
        // Every corpus file must parse without a warning, not only the ones listed in expected.
        EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(" | ").toStdString();
        if (const auto it = expected.find(name); it != expected.end()) {
            ++checked;
            for (const Check& check : it->second)
                check(r);
        }
        // Extracted files must sit directly in the result's temp directory, not in a subfolder of
        // it.
        for (const auto& a : r.attachments)
            EXPECT_EQ(QFileInfo(a.temp_path).absolutePath(), QFileInfo(r.tmp_dir()).absoluteFilePath());
        const QString tmp = r.tmp_dir();
        r.cleanup();
        EXPECT_TRUE(tmp.isEmpty() || !QFileInfo::exists(tmp));
    }
    // File names in the listing are unique, so this fails when an expected entry has no matching
    // file in the corpus.
    EXPECT_EQ(checked, int(expected.size()));
}

TEST(MsgEmbedded, AForwardedMailIsWrittenAsAStandaloneMsgThatReadsBack)
{
    if (!corpus_present())
        GTEST_SKIP() << "mail corpus not present";
    MailParseResult outer = parse_mail(corpus_msg("poi-attachment_msg_pdf.msg"));
    ASSERT_GE(outer.attachments.size(), 1);
    // This is a reference into outer.attachments, so outer must outlive it. Its temp_path is the
    // embedded message written out as a file of its own.
    const MailAttachment& inner = outer.attachments.first();
    EXPECT_EQ(inner.content_type, QStringLiteral("application/vnd.ms-outlook"));
    // Parsing the extracted file again shows that it stands alone as a .msg that parse_mail
    // accepts.
    MailParseResult back = parse_mail(inner.temp_path);
    ASSERT_TRUE(back.ok) << back.errors.join(" ").toStdString();
    EXPECT_EQ(back.subject, QStringLiteral("Test Attachment"));
    EXPECT_EQ(back.from_email, QStringLiteral("nick.booth@pof.com.au"));
    EXPECT_TRUE(back.body_text.contains("Blah blah blah"));

    // Two levels deep: the inner .msg carries its own embedded message along.
    MailParseResult nested = parse_mail(corpus_msg("embedded-msg-nested-twice.msg"));
    ASSERT_FALSE(nested.attachments.isEmpty());
    // The first attachment of the twice-nested file is itself a .msg whose own attachments still
    // include a further embedded .msg.
    MailParseResult level2 = parse_mail(nested.attachments.first().temp_path);
    ASSERT_TRUE(level2.ok);
    EXPECT_EQ(level2.subject, QStringLiteral("I have attachments!"));
    EXPECT_EQ(filenames(level2), QStringList({"Microsoft Outlook テスト メッセージ.msg", "green.png"}));
}

#endif
