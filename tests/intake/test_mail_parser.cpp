/*
 * Tests the mail intake parser from outside. parse_mail picks a reader by file extension and
 * returns a MailParseResult with the decoded headers, the bodies, the warnings, the errors and the
 * attachments. Attachments are written into a temporary folder that belongs to that result. Every
 * test that gets attachments checks that they lie flat in that folder and match their recorded
 * sizes, and several then call cleanup() and check that the folder is gone. The helpers
 * decode_header, format_date, split_sender and sanitize_filename are each run against a table of
 * inputs and expected outputs, and a corpus test parses every .eml in a directory when that
 * directory is present.
 */
#include "tessary/intake/mail_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;
using namespace tessary::detail;

namespace {

QString fixture(const char* name)
{
    // The build macro is joined to a literal by adjacent-literal concatenation, so it must expand
    // to a narrow string literal; the file name is appended as UTF-8.
    return QStringLiteral(TESSARY_TEST_DATA_DIR "/mail/") + QString::fromUtf8(name);
}

QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, so a missing temp file fails the content
    // comparison instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects the recorded names in result order; these can differ from the names on disk, where a
// duplicate gets a suffix.
QStringList filenames(const MailParseResult& r)
{
    QStringList names;
    for (const auto& a : r.attachments)
        names << a.filename;
    return names;
}

/// Every attachment lies directly in the result's own folder.
void expect_inside_tmp(const MailParseResult& r)
{
    for (const auto& a : r.attachments) {
        // The parent of each temp file must be the result's folder itself, so a name that still
        // held a separator, or a nested folder, fails here.
        EXPECT_EQ(QFileInfo(a.temp_path).absolutePath(), QFileInfo(r.tmp_dir()).absoluteFilePath()) << a.temp_path.toStdString();
        EXPECT_TRUE(a.exists());
        // The size stored in the result must equal what was actually written.
        EXPECT_EQ(QFileInfo(a.temp_path).size(), a.size_bytes);
    }
}

} // namespace

TEST(MailDispatch, PicksTheParserByLastExtensionInAnyCase)
{
    EXPECT_TRUE(is_mail_file("C:/in/Request.EML"));
    EXPECT_TRUE(is_mail_file("/in/fw.Msg"));
    // Only the last suffix counts, so a trailing .txt rejects the file.
    EXPECT_FALSE(is_mail_file("/in/mail.eml.txt"));
    // A name that is only the extension is not taken as mail.
    EXPECT_FALSE(is_mail_file("/in/.eml"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The copy has an upper-case name, so the dispatch inside parse_mail is tested and not only
    // is_mail_file.
    const QString upper = QDir(dir.path()).filePath("REQUEST.EML");
    ASSERT_TRUE(QFile::copy(fixture("html_only.eml"), upper));
    MailParseResult r = parse_mail(upper);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.source_type, QStringLiteral("eml"));
    EXPECT_EQ(r.subject, QStringLiteral("html"));

    // The path does not exist, yet the expected result is one format error and no read failure, so
    // the extension is judged before the file is touched.
    const MailParseResult txt = parse_mail(QStringLiteral("/in/notes.txt"));
    EXPECT_FALSE(txt.ok);
    EXPECT_EQ(txt.source_type, QStringLiteral("unknown"));
    EXPECT_EQ(txt.source_path, QStringLiteral("/in/notes.txt"));
    EXPECT_EQ(txt.errors, QStringList{QStringLiteral("対応外の形式です。")});
    EXPECT_TRUE(txt.warnings.isEmpty());
}

TEST(EmlAttachments, FilterNameAndNumberAsTheUserExpects)
{
    MailParseResult r = parse_mail(fixture("filtered_attachments.eml"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.subject, QStringLiteral("添付のテスト"));
    EXPECT_EQ(r.from_name, QStringLiteral("佐藤 太郎"));
    EXPECT_EQ(r.from_email, QStringLiteral("taro.sato@example.co.jp"));
    // A text attachment and an unnamed inline image never reach the body.
    EXPECT_EQ(r.body_text, QStringLiteral("本文です。"));
    // The whole list is compared, so order matters and no other warning may appear. run.JS is
    // filtered although its extension is upper case, notes.exe.tmp gets the same message as
    // ~$draft.docx rather than the one setup.exe gets, and the empty PDF is skipped with its own
    // message.
    EXPECT_EQ(r.warnings, QStringList({
                              QStringLiteral("実行ファイル添付を除外しました：setup.exe"),
                              QStringLiteral("実行ファイル添付を除外しました：run.JS"),
                              QStringLiteral("一時ファイル添付を除外しました：~$draft.docx"),
                              QStringLiteral("一時ファイル添付を除外しました：notes.exe.tmp"),
                              QStringLiteral("0 バイト添付をスキップしました：empty.pdf"),
                          }));
    EXPECT_TRUE(r.errors.isEmpty());
    // Both memo.txt entries keep the same recorded name, and an attachment with no usable name
    // gets a numbered placeholder.
    EXPECT_EQ(filenames(r), QStringList({"memo.txt", "attachment_002.pdf", "memo.txt"}));
    ASSERT_EQ(r.attachments.size(), 3);
    EXPECT_EQ(QFileInfo(r.attachments[0].temp_path).fileName(), QStringLiteral("memo.txt"));
    // On disk the second memo.txt gets __1 before its extension, so the first file is not
    // overwritten; the reads below check that the contents were not swapped.
    EXPECT_EQ(QFileInfo(r.attachments[2].temp_path).fileName(), QStringLiteral("memo__1.txt"));
    EXPECT_EQ(read_bytes(r.attachments[0].temp_path), QByteArray("first memo"));
    EXPECT_EQ(read_bytes(r.attachments[2].temp_path), QByteArray("second memo"));
    EXPECT_EQ(read_bytes(r.attachments[1].temp_path), QByteArray("%PDF-1.4\n%%EOF\n"));
    EXPECT_EQ(r.attachments[1].content_type, QStringLiteral("application/pdf"));
    expect_inside_tmp(r);

    // The folder path is taken before cleanup so that its removal can be checked afterwards.
    const QString dir = r.tmp_dir();
    r.cleanup();
    EXPECT_FALSE(QFileInfo::exists(dir));
    // The attachment entries stay in the result after cleanup, but each one reports that its file
    // is gone.
    for (const auto& a : r.attachments)
        EXPECT_FALSE(a.exists());
}

TEST(EmlAttachments, HostileNamesStayFlatInsideTheTemporaryFolder)
{
    MailParseResult r = parse_mail(fixture("hostile_names.eml"));
    ASSERT_TRUE(r.ok);
    // Separators and the drive colon become underscores while inner dots stay, so no name climbs
    // out of the folder. Leading dots are dropped, and a name that sanitizes to nothing falls back
    // to attachment.bin.
    EXPECT_EQ(filenames(r), QStringList({"_.._.._.._tmp_escape.txt", "C_Windows_System32_evil_name.txt", "hidden.txt",
                                         "attachment.bin", QStringLiteral("_.._契約.txt")}));
    expect_inside_tmp(r);
    // Renaming a hostile name raises no warning.
    EXPECT_TRUE(r.warnings.isEmpty());
    // "-0000" is an unknown local zone: no offset.
    EXPECT_EQ(r.date, QStringLiteral("2026-04-14T09:30:00"));
}

TEST(EmlBody, AlternativeTakesTextFromThePlainPartAndKeepsTheHtml)
{
    const MailParseResult r = parse_mail(fixture("alternative.eml"));
    ASSERT_TRUE(r.ok);
    // Shift_JIS is read as code page 932: NEC circled digits decode.
    EXPECT_EQ(r.body_text, QStringLiteral("①②あい"));
    EXPECT_EQ(r.body_html, QStringLiteral("<p>HTML only</p>"));
    EXPECT_EQ(r.from_name, QStringLiteral("Suzuki, Ichiro"));
    // Cc is kept as one display string with its name decoded; it is not split into name and
    // address.
    EXPECT_EQ(r.cc, QStringLiteral("法務部 <legal-cc@example.co.jp>"));
    // "JST" is no zone that RFC 5322 names: no offset is invented.
    EXPECT_EQ(r.date, QStringLiteral("2026-04-14T09:30:00"));
    // With nothing to write, no folder is made and tmp_dir stays empty.
    EXPECT_TRUE(r.tmp_dir().isEmpty());  // no attachment, nothing on disk
}

TEST(EmlBody, HtmlOnlyMailGetsATextBodyAndForwardedMailJoinsIn)
{
    const MailParseResult html = parse_mail(fixture("html_only.eml"));
    // Text is derived from the HTML part, with a line break between the two block contents.
    EXPECT_EQ(html.body_text, QStringLiteral("Hello\nWorld"));
    EXPECT_TRUE(html.body_html.startsWith("<html>"));

    const MailParseResult fwd = parse_mail(fixture("forwarded.eml"));
    // The forwarded message's text follows the outer text after a newline, and its attachment
    // joins the outer list.
    EXPECT_EQ(fwd.body_text, QStringLiteral("See below.\nOriginal text."));
    EXPECT_EQ(filenames(fwd), QStringList{"contract.pdf"});
}

TEST(EmlBadInput, ReportsInTheResultAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folderNamedEml = QDir(dir.path()).filePath("folder.eml");
    // A directory with an .eml name passes the extension check but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(folderNamedEml));

    struct Case
    {
        QString path;
        bool ok;
        // An empty function means the case has no extra checks.
        std::function<void(const MailParseResult&)> check;
    };
    // Empty, missing and folder inputs fail; a truncated mail and one without a boundary still
    // succeed with what could be read.
    const Case cases[] = {
        {fixture("empty.eml"), false, {}},
        {fixture("missing.eml"), false, {}},
        {folderNamedEml, false, {}},
        {fixture("truncated.eml"), true,
         [](const MailParseResult& r) {
             EXPECT_EQ(r.body_text, QStringLiteral("Text in an unknown charset."));
             // A truncated attachment is still extracted under its own name.
             EXPECT_EQ(filenames(r), QStringList{"half.pdf"});
         }},
        {fixture("no_boundary.eml"), true,
         [](const MailParseResult& r) { EXPECT_EQ(r.body_text, QStringLiteral("Just text without any boundary.")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MailParseResult r = parse_mail(c.path);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.source_path, c.path);
        if (!c.ok) {
            // Every failure gives exactly one error with the common prefix and no warnings.
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_TRUE(r.errors.first().startsWith(QStringLiteral(".eml のパースに失敗しました: ")));
            EXPECT_TRUE(r.warnings.isEmpty());
        }
        if (c.check)
            c.check(r);
        const QString tmp = r.tmp_dir();
        r.cleanup();
        // cleanup runs on failed results too, where tmp_dir may be empty; either no folder was
        // made or it is gone now.
        EXPECT_TRUE(tmp.isEmpty() || !QFileInfo::exists(tmp));
    }
}

TEST(EmlBadInput, AFolderThatCannotBeMadeEndsTheWalkWithOneWarning)
{
#ifdef _WIN32
    GTEST_SKIP() << "the temporary folder is not taken from TMPDIR here";
#endif
    // A plain file as the temporary directory: no folder can be made below it, even as root.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty regular file is made to stand where the temporary directory should be.
    const QString notAFolder = QDir(dir.path()).filePath("file");
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // qgetenv returns a null array when the variable is unset, which lets the restore below tell
    // unset from empty.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    MailParseResult r = parse_mail(fixture("filtered_attachments.eml"));
    // The environment is restored before any ASSERT can return early, so later tests see the
    // original TMPDIR.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    // Parsing still succeeds: the headers are decoded, but the body and attachment walk ends at
    // the first folder failure and leaves an empty body.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.attachments.isEmpty());
    EXPECT_TRUE(r.body_text.isEmpty());
    ASSERT_FALSE(r.warnings.isEmpty());
    EXPECT_TRUE(r.warnings.last().startsWith(QStringLiteral("本文/添付の抽出に一部失敗しました: ")));
    EXPECT_EQ(r.subject, QStringLiteral("添付のテスト"));
}

TEST(DecodeHeader, DecodesWordsByCharsetAndJoinsSplitCharacters)
{
    // Outer spaces are trimmed. Adjacent encoded words are joined without the space between them,
    // even when one UTF-8 or ISO-2022-JP character is split across them. Q encoding turns
    // underscore into a space, a *ja language suffix is ignored, an invalid byte becomes U+FFFD
    // and an unterminated word stays literal.
    const std::pair<const char*, QString> cases[] = {
        {"", ""},
        {"  plain text  ", "plain text"},
        {"=?UTF-8?B?5pel5pys6Kqe?=", QStringLiteral("日本語")},
        {"=?utf-8?Q?=E6=97=A5=E6?= =?utf-8?Q?=9C=AC?=", QStringLiteral("日本")},  // split inside a character
        {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=", QStringLiteral("日本語")},
        {"=?shift_jis?B?h0CCoA==?=", QStringLiteral("①あ")},
        {"=?iso-8859-1?q?caf=E9_au_lait?= ok", QStringLiteral("café au lait ok")},
        {"=?NONE?B?VEVTVA=?=", "TEST"},
        {"=?utf-8?B?/w==?=", QString(QChar(QChar::ReplacementCharacter))},
        {"a =?utf-8*ja?B?44GC?= b", QStringLiteral("a あ b")},
        {"=?broken", "=?broken"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decode_header(QString::fromUtf8(in)), out);
    }
    // Raw bytes: the valid UTF-8 is kept and the stray 0xFF byte becomes the replacement
    // character.
    EXPECT_EQ(decode_header(QByteArray("caf\xc3\xa9 \xff")), QStringLiteral("café \uFFFD"));
}

TEST(FormatDate, GivesIsoFormAndOnlyKnownZones)
{
    // Numeric offsets print as ±hh:mm and named zones such as GMT or EDT map to offsets, while
    // -0000, a missing zone or an unknown name give no offset. A trailing comment and comments or
    // spaces inside the time are skipped, and input that cannot be read, including hour 27, is
    // returned trimmed but otherwise unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Tue, 14 Apr 2026 09:30:00 +0900", "2026-04-14T09:30:00+09:00"},
        {"  14 Apr 2026 09:30:00 -0430  ", "2026-04-14T09:30:00-04:30"},
        {"Tue, 14 Apr 2026 09:30:00 -0000", "2026-04-14T09:30:00"},
        {"Tue, 14 Apr 2026 09:30:00", "2026-04-14T09:30:00"},
        {"Tue, 14 Apr 2026 09:30:00 JST", "2026-04-14T09:30:00"},
        {"Tue, 14 Apr 2026 09:30:00 GMT", "2026-04-14T09:30:00+00:00"},
        {"Tue, 14 Apr 2026 09:30:00 EDT", "2026-04-14T09:30:00-04:00"},
        {"Tue, 14 Apr 2026 09:30:00 +0900 (JST)", "2026-04-14T09:30:00+09:00"},
        {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", "1997-11-21T09:55:06-06:00"},
        {"not a date at all ", "not a date at all"},
        {"Tue, 06 Jun 2017 27:39:33 +0600", "Tue, 06 Jun 2017 27:39:33 +0600"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(format_date(QString::fromUtf8(in)), QString::fromUtf8(out));
    }
}

TEST(SplitSender, ParsesOneMailbox)
{
    // A bare address gives an empty name; a quoted name loses its quotes and keeps its comma. A
    // trailing comment becomes the name when there is no phrase, and comments inside the address,
    // escaped parenthesis included, are removed.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "", ""},
        {"hanako@example.co.jp", "", "hanako@example.co.jp"},
        {"=?UTF-8?B?5bGx55SwIOiKseWtkA==?= <hanako@example.co.jp>", "山田 花子", "hanako@example.co.jp"},
        {"\"Suzuki, Ichiro\" <ichiro@example.com>", "Suzuki, Ichiro", "ichiro@example.com"},
        {"jdoe@example.com (John Doe)", "John Doe", "jdoe@example.com"},
        {"Pete(A \\) chap) <pete(his account)@silly.test(his host)>", "Pete", "pete@silly.test"},
        {"  <only@example.com>  ", "", "only@example.com"},
    };
    for (const auto& [in, name, address] : cases) {
        SCOPED_TRACE(in);
        const auto [n, a] = split_sender(QString::fromUtf8(in));
        EXPECT_EQ(n, QString::fromUtf8(name));
        EXPECT_EQ(a, QString::fromUtf8(address));
    }
}

TEST(SanitizeFilename, FlattensTrimsAndShortens)
{
    const std::pair<QString, QString> cases[] = {
        {"", "attachment.bin"},
        {"  ", "attachment.bin"},
        {"a/b\\c:d*e?f\"g<h>i|j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
        {"dir//:\\\\name.pdf", "dir_name.pdf"},
        {"line\r\nbreak\tname.doc", "line_break_name.doc"},
        {" ...hidden.txt ", "hidden.txt"},
        {"...", "attachment.bin"},
        {QStringLiteral("nul\u0000in.txt"), "nul_in.txt"},
        {QStringLiteral("\u3000契約書.pdf\u3000"), QStringLiteral("契約書.pdf")},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.toStdString());
        EXPECT_EQ(sanitize_filename(in), out);
    }
    // Over 200 characters a name keeps 180 of its stem; then it must fit 255 bytes, cut at a
    // whole character with the extension kept: 201 emoji keep 62 (248 bytes) plus ".pdf".
    QString emoji;
    for (int i = 0; i < 201; ++i)
        emoji += QStringLiteral("😀");
    const QString longName = sanitize_filename(emoji + QStringLiteral(".pdf"));
    EXPECT_EQ(longName.toUcs4().size(), 66);
    EXPECT_TRUE(longName.endsWith(".pdf"));
    // 196 plus 4 is exactly 200 characters, so neither cut applies and the name stays whole.
    EXPECT_EQ(sanitize_filename(QString(196, u'a') + QStringLiteral(".pdf")), QString(196, u'a') + QStringLiteral(".pdf"));
    // Still 200 characters, but 196 three-byte characters plus .pdf make 592 bytes. The byte cut
    // keeps 83 of them, 249 + 4 = 253 bytes, since 84 would make 256.
    EXPECT_EQ(sanitize_filename(QString(196, u'あ') + QStringLiteral(".pdf")), QString(83, u'あ') + QStringLiteral(".pdf"));
    // Without an extension, 250 characters are cut to 180, which also fits in 255 bytes.
    EXPECT_EQ(sanitize_filename(QString(250, u'x')), QString(180, u'x'));
}

TEST(SampleMail, ShipsBesideTheProgramAndParses)
{
    // The path comes from the build output folder, so this test needs the sample to have been
    // copied there.
    const QString path = QStringLiteral(TESSARY_BIN_DIR "/sample/sample_request.eml");
    ASSERT_TRUE(QFileInfo::exists(path));
    MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.subject, QStringLiteral("【契約審査依頼】業務委託契約書（株式会社サンプル商事）"));
    EXPECT_EQ(r.from_name, QStringLiteral("山田 花子"));
    EXPECT_TRUE(r.body_text.contains(QStringLiteral("契約審査をお願いいたします")));
    ASSERT_EQ(filenames(r), QStringList{QStringLiteral("業務委託契約書_案.pdf")});
    EXPECT_TRUE(read_bytes(r.attachments.first().temp_path).startsWith("%PDF-1.4"));
    EXPECT_TRUE(r.warnings.isEmpty());
}

// The public corpus: every file parses, the fields each one exercises come out right, and no
// temporary folder stays behind.
TEST(MailCorpus, EveryEmlParsesWithItsFieldsDecoded)
{
    const QDir corpus(QStringLiteral(TESSARY_CORPUS_DIR "/eml"));
    // The corpus is optional; without it the test is skipped, not failed.
    if (!corpus.exists())
        GTEST_SKIP() << "mail corpus not present";
    using Check = std::function<void(const MailParseResult&)>;
    // Each factory returns a closure that copies the expected value, so the checks outlive the
    // call and can be kept per file in the vector.
    const auto subject = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_EQ(r.subject, s); }; };
    // Body checks look for a substring and print the full body on failure.
    const auto body = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_TRUE(r.body_text.contains(s)) << r.body_text.toStdString(); }; };
    const auto atts = [](QStringList n) -> Check { return [n](const MailParseResult& r) { EXPECT_EQ(filenames(r), n); }; };
    const auto date = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_EQ(r.date, s); }; };
    const auto from = [](QString n, QString a) -> Check {
        return [n, a](const MailParseResult& r) { EXPECT_EQ(r.from_name, n); EXPECT_EQ(r.from_email, a); };
    };
    const auto to = [](QString s) -> Check { return [s](const MailParseResult& r) { EXPECT_TRUE(r.to.contains(s)) << r.to.toStdString(); }; };
    const auto html = [](const MailParseResult& r) { EXPECT_FALSE(r.body_html.isEmpty()); };

    // Files missing from this map are still parsed and must succeed and clean up; an empty list
    // such as atts({}) asserts that no attachment was extracted.
    const std::map<QString, std::vector<Check>> expected = {
        {"ja-utf8-subject-b64-body.eml", {subject("まみむめも"), to("みける"), body("かきくえこ"), date("")}},
        {"ja-iso2022jp-7bit-body.eml", {subject("まみむめも"), body("すみません。")}},
        {"ja-shiftjis-8bit-body.eml", {body("このメールはテスト用のメールです。"), date("2014-05-28T17:18:19+09:00"),
                                        from("xxxxxxx@docomo.ne.jp", "xxxxxxx@docomo.ne.jp")}},
        {"ja-utf8-encoded-word-in-filename.eml", {atts({"てすと.txt"})}},
        {"ja-rfc2231-continued-filename.eml", {subject(QString("まみむめも").repeated(10)), date("2009-10-30T19:11:02+11:00"),
                                               atts({QString("かきくけこ").repeated(5) + ".txt"})}},
        {"ja-iso2022jp-subject-split-midword.eml", {subject("日本語メールテスト (testing Japanese emails)"), body("正常に")}},
        {"ja-utf8-split-multibyte-words.eml", {from("設備予約systemシステム", "system@example.com"),
                                               subject("【要確認】●普通自転車（ノーパンクタイヤ） 再予約通知 2023/11/29 12:00 - 13:00"),
                                               body("通常通りパースされることを確認済みです。")}},
        {"ja-iso2022jp-carrier-emoji-jpeg.eml", {body("カレンダー"), atts({"20098calendar01.jpg"})}},
        {"ja-iso2022jp-qp-html-alternative.eml", {subject("Fwd: 【NurseryMail】日日"), body("iPhoneから送信"), html}},
        {"ja-iso2022jp-related-inline-gif.eml", {subject("テスト"), body("テストです"), html, atts({"ao_hatena.gif"})}},
        {"ja-sjis-subject-emoji-8bit-body.eml", {body("テストです"), html}},
        {"ja-sjis-emoji-mbox-fromline.eml", {from("ogawa.jpmobile@docomo.ne.jp", "ogawa.jpmobile@docomo.ne.jp"), body("本文")}},
        {"ja-iso2022jp-nec-circled-numbers.eml", {subject("テスト①"), body("丸数字のテストです②ⅱ")}},
        {"ja-cp932-charset-base64.eml", {subject("Re: 【NKSC】test"), body("テストです。㈱")}},
        {"ja-iso2022jp-no-subject.eml", {subject(""), body("(=ﾟωﾟ)ﾉ")}},
        {"ja-utf8-emoji-subject.eml", {subject("絵文字🎅"), body("🎄")}},
        {"ja-fwd-rfc822-long-subject.eml", {subject("タイトルの長いメールの場合の対処を実装するためのテストケースとしてのメールに含まれている件名であるサブジェクト部分"),
                                            body("本文です\n\n\n本文です"), atts({})}},
        {"ja-empty-subject-gif-attachment.eml", {subject(""), body("本文です"), atts({"Transparent.gif"})}},
        {"ja-iso2022jp-qp-plus-utf8-html.eml", {body("とりあえずＨＴＭＬの本文で"), html}},
        {"ja-iso2022jp-symbol-rows.eml", {body("、。，．・：？！")}},
        {"no-from-header.eml", {from("", "")}},
        {"ko-ks_c_5601-1987-alias.eml", {body("스티해")}},
        {"euckr-subject-8bit-date-comment.eml", {subject("NOTE: 한국말로 하는 것"), body("제 이름은 Jamis입니다.")}},
        {"fwd-message-rfc822-attachment.eml", {body("This is the first part."), body("Just attaching another PDF"), atts({"broken.pdf"})}},
        {"toplevel-message-rfc822.eml", {subject("GroupwiseForwardingTest"), body("Testing email forwarding")}},
        {"signed-mixed-inline-image.eml", {atts({"truncated.png", "smime.p7s"})}},
        {"html-only-related-inline-image.eml", {body("Test of HTML section"), html, atts({"favicon.png"})}},
        {"alt-html-related-inline-image.eml", {body("Test of text section"), html}},
        {"alt-related-unknown-charset.eml", {body("Test of text section"), html}},
        {"html-only-non-mime.eml", {body("Document Title"), html}},
        {"mixed-text-html-attachment.eml", {body("A text section"), atts({"test.html"})}},
        {"attachment-only-no-disposition.eml", {atts({"favicon.jpg"}), body("")}},
        {"attach-same-name-twice.eml", {atts({"msg.txt", "msg.txt"})}},
        {"attach-pdf-base64.eml", {subject("Another PDF with 🎉 Unicode chars in it 🍿"), atts({"broken.pdf"})}},
        {"attach-raw-8bit-filename.eml", {atts({"ciële.txt"})}},
        {"attach-raw-utf8-filename-unquoted.eml", {atts({"管理.doc"})}},
        {"attach-duplicate-name-param.eml", {atts({"Invoice_302232133150612.pdf"})}},
        {"attach-unquoted-tspecials.eml", {atts({"Invoice_(302232133150612).pdf"})}},
        {"disposition-unknown-param.eml", {atts({"test.txt"})}},
        {"qp-header-mixed-charsets.eml", {subject("MIME UTF8 Test ¢ More Text"), to("Mirosław Marczak")}},
        {"qp-body-soft-breaks.eml", {body("Nullam venenatis ante fermentum justo varius hendrerit."), html}},
        {"base64-extra-char.eml", {body("Hello World!")}},
        {"charset-mislabelled-8bit.eml", {body("∮ E⋅da = Q")}},
        {"subject-unknown-charset-bad-b64.eml", {subject("TEST"), body("TEST")}},
        {"date-unparsable-garbage.eml", {date("Pn, 29 paX 2007 21:13:00 +0100")}},
        {"date-hour-27.eml", {date("Tue, 06 Jun 2017 27:39:33 +0600")}},
        {"date-2digit-year-obs.eml", {date("1997-11-21T09:55:06+00:00")}},
        {"date-comments-ws-obs.eml", {date("1997-11-21T09:55:06-06:00"), from("John Doe", "jdoe@machine.example"), subject("Saying Hello")}},
        {"date-no-weekday-folded-subject.eml", {date("2025-10-02T10:45:48-04:00"),
                                                subject("One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve Thirteen Fourteen Fifteen")}},
        {"addr-comments-group.eml", {from("Pete", "pete@silly.test"), date("1969-02-13T23:32:00-03:30")}},
        {"addr-raw-utf8-rfc6532.eml", {from("Jöhn Doe", "jdöe@mächine.example"), subject("Säying Hello")}},
        {"addr-latin1-trailing-quote.eml", {from("Some ßtring", "some@example.com")}},
        {"to-header-blank-continuation.eml", {to("leads@sg.dc.com"), to("cc@c-l-example.com")}},
        {"truncated-final-boundary.eml", {atts({"foo_9E5D72.zip"})}},
        {"multipart-no-closing-boundary.eml", {body("Hello,")}},
        {"multipart-no-boundary-param.eml", {body("multipart message without boundary")}},
        {"header-starts-with-space.eml", {subject("plain text"), from("James Hillyerd", "james@makita.skynet")}},
        {"cte-unknown-base9000.eml", {atts({"foo_9E5D72.zip"})}},
        {"cte-x-uuencode.eml", {body("Attached are the comments")}},
    };
    // Only regular files, sorted by name, so runs go in a fixed order.
    const QStringList files = corpus.entryList({"*.eml"}, QDir::Files, QDir::Name);
    // An empty corpus fails, so the loop cannot pass without testing anything.
    ASSERT_FALSE(files.isEmpty());
    int checked = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        MailParseResult r = parse_mail(corpus.filePath(name));
        EXPECT_EQ(r.source_path, corpus.filePath(name));
        EXPECT_EQ(r.source_type, QStringLiteral("eml"));
        // This one file is expected to fail, with the same single error form as other bad input.
        if (name == u"garbage-26-bytes.eml") {
            EXPECT_FALSE(r.ok);
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_TRUE(r.errors.first().startsWith(QStringLiteral(".eml のパースに失敗しました: ")));
        } else {
            EXPECT_TRUE(r.ok);
        }
        const auto it = expected.find(name);
        if (it != expected.end()) {
            ++checked;
            for (const Check& check : it->second)
                check(r);
        }
        // The folder check also runs on the failed result, where the attachment list is expected
        // to be empty.
        expect_inside_tmp(r);
        const QString tmp = r.tmp_dir();
        r.cleanup();
        EXPECT_TRUE(tmp.isEmpty() || !QFileInfo::exists(tmp));
    }
    // Every key in the map must name a real corpus file, so a renamed file cannot silently drop
    // its checks.
    EXPECT_EQ(checked, int(expected.size()));
}

TEST(EmlAttachments, EveryNameIsDecodedExactlyOnceOnEveryPath)
{
    // Each name below decodes once to the literal text of an encoded word ("=?utf-8?Q?a=2Epdf?="
    // and the like); decoded a second time it would become another name ("a.pdf").
    struct Case
    {
        const char* path;
        QByteArray header;
        QString name;
    };
    const QByteArray word = "PT91dGYtOD9RP2E9MkVwZGY/PQ=="; // base64 of =?utf-8?Q?a=2Epdf?=
    // In the expected names the question marks of the decoded literal have become underscores
    // while the equals signs stay. Only the last case holds a real encoded word and decodes to
    // e.pdf.
    const Case cases[] = {
        {"filename, RFC 2047", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?utf-8?B?" + word + "?=\"",
         QStringLiteral("=_utf-8_Q_a=2Epdf_=")},
        {"name only, RFC 2047", "Content-Type: application/pdf; name=\"=?utf-8?B?" + word + "?=\"",
         QStringLiteral("=_utf-8_Q_a=2Epdf_=")},
        {"RFC 2231", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''%3D%3Futf-8%3FQ%3Fb%3D2Epdf%3F%3D",
         QStringLiteral("=_utf-8_Q_b=2Epdf_=")},
        {"RFC 2231 continuations",
         "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=utf-8''%3D%3Futf-8%3FQ%3Fc;\r\n filename*1*=%3D2Epdf%3F%3D",
         QStringLiteral("=_utf-8_Q_c=2Epdf_=")},
        {"name, RFC 2231 continuations",
         "Content-Type: application/pdf;\r\n name*0*=utf-8''%3D%3Futf-8%3FQ%3Fd;\r\n name*1*=%3D2Epdf%3F%3D",
         QStringLiteral("=_utf-8_Q_d=2Epdf_=")},
        {"one honest encoded word", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?utf-8?Q?e=2Epdf?=\"",
         QStringLiteral("e.pdf")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The first part is plain text and becomes the body, so the part with the case's headers
        // is the only attachment.
        const QByteArray mail = "From: a@example.com\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\n"
                                + c.header + "\r\n\r\n%PDF\r\n--b--\r\n";
        // The same file is rewritten with Truncate for each case, so no bytes from a longer
        // earlier mail remain.
        const QString file = QDir(dir.path()).filePath(QStringLiteral("m.eml"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mail);
        f.close();
        const MailParseResult r = parse_mail(file);
        // On failure the warnings are printed, since a rejected attachment shows up there.
        ASSERT_EQ(r.attachments.size(), 1) << r.warnings.join(u'\n').toStdString();
        EXPECT_EQ(r.attachments[0].filename, c.name);
        // With only one attachment there is no duplicate suffix, so the name on disk must match
        // the recorded name exactly.
        EXPECT_EQ(QFileInfo(r.attachments[0].temp_path).fileName(), c.name);
    }
}
