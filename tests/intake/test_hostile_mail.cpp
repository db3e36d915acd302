// Mails built to break the intake: each case is generated here at run time (the large ones
// would be megabytes as files) and must parse without crash, hang or lost attachment.
#include "tessary/buildconfig.h"
#include "tessary/intake/mail_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#if TESSARY_WITH_MSG
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#endif

using namespace tessary;
using namespace tessary::detail;

namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so files written with the
// default name never outlive one test.
class HostileMail : public ::testing::Test
{
protected:
    // Writes bytes under name in the fixture's folder and returns the path. EXPECT is used because
    // an ASSERT cannot appear in a function that returns a value, so a failed open lets the test
    // go on and fail at the parse.
    QString write(const QByteArray& bytes, const char* name = "hostile.eml")
    {
        const QString path = QDir(m_dir.path()).filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Returns n copies of piece; reserving first avoids repeated regrowth for the megabyte-sized
    // inputs.
    static QByteArray repeat(const QByteArray& piece, int n)
    {
        QByteArray out;
        out.reserve(piece.size() * n);
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    }

    // True when any warning contains part as a substring, so a test can match a warning's fixed
    // opening and ignore its variable tail.
    static bool has_warning(const MailParseResult& r, const QString& part)
    {
        for (const QString& w : r.warnings) {
            if (w.contains(part))
                return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
};

} // namespace

// "g:" repeated 80,000 times gives a 160,000-byte From header, past the 64 KB cut that the next
// test shows. The mail must still parse whole, and a warning must name the from header.
TEST_F(HostileMail, NestedAddressGroupsInFromNeitherCrashNorLoseTheMail)
{
    // 80,000 nested groups overflowed the stack inside the address parser.
    const QString path = write("From: " + repeat("g:", 80000) + "a@example.com\r\nSubject: groups\r\n\r\nbody\r\n");
    const MailParseResult r = parse_mail(path);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.subject, QStringLiteral("groups"));
    EXPECT_EQ(r.body_text, QStringLiteral("body"));
    EXPECT_TRUE(has_warning(r, QStringLiteral("ヘッダー「from」が長すぎる"))) << r.warnings.join(u'\n').toStdString();

    // Within the size bound, and hidden inside an encoded word, the nesting is flattened too.
    EXPECT_EQ(flatten_address_groups("a:b:c:x@y;"), QByteArray("a:b c x@y;"));
    // Colons inside a quoted name, inside angle brackets and in sibling groups separated by ";,"
    // are left untouched.
    EXPECT_EQ(flatten_address_groups("\"a:b\" <r:x@y>, g: x@y;, h: z@y;"), QByteArray("\"a:b\" <r:x@y>, g: x@y;, h: z@y;"));
    // Here the nesting hides inside an encoded word; only the shape of the result is checked:
    // either no address or one containing an @.
    const auto [name, address] = split_sender("=?utf-8?Q?" + QString::fromLatin1(repeat("g:", 20000)) + "?= <a@example.com>x");
    EXPECT_TRUE(address.isEmpty() || address.contains(u'@'));
}

// The Subject never closes any of its encoded words, and To lists 150,000 entries. Both must be
// cut to their first 64 KB with a warning naming the header, while Cc, which follows them, is
// still read whole.
TEST_F(HostileMail, HugeHeadersAreCutBeforeParsingWithAWarning)
{
    // Each took minutes: 1 MB of unterminated encoded words, and 150,000 words in To.
    QByteArray to;
    for (int i = 0; i < 150000; ++i)
        to += (i ? ", w" : "w") + QByteArray::number(i);
    // 1024 * 1024 / 7 copies of the 7-byte piece make just under 1 MB.
    const QString path = write("From: a@example.com\r\nSubject: " + repeat("=?a?B?x", 1024 * 1024 / 7) + "\r\nTo: " + to
                               + "\r\nCc: kept@example.com\r\n\r\nbody\r\n");
    const MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(has_warning(r, QStringLiteral("ヘッダー「subject」が長すぎるため、先頭の 64 KB")));
    EXPECT_TRUE(has_warning(r, QStringLiteral("ヘッダー「to」が長すぎる")));
    // None of the words ever closes, so the cut subject keeps the raw encoded-word text rather
    // than a decoded form.
    EXPECT_TRUE(r.subject.startsWith(QStringLiteral("=?a?B?x=?a?B?x")));
    EXPECT_LE(r.subject.size(), 64 * 1024);
    EXPECT_TRUE(r.to.startsWith(QStringLiteral("w0, w1, w2")));
    EXPECT_EQ(r.cc, QStringLiteral("kept@example.com"));
    EXPECT_EQ(r.body_text, QStringLiteral("body"));
}

// The headers after the 4 MB line and the body must be found as usual, and the cut line's header
// is named in a warning.
TEST_F(HostileMail, AHugeHeaderLineIsCutAndTheBodyStillFound)
{
    // One 4 MB line (the same path as 200 MB: the line is never held whole).
    const QString path = write("From: a@example.com\r\nX-Long: " + QByteArray(4 * 1024 * 1024, 'a')
                               + "\r\nSubject: after\r\n\r\nthe body\r\n");
    const MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.subject, QStringLiteral("after"));
    EXPECT_EQ(r.body_text, QStringLiteral("the body"));
    EXPECT_TRUE(has_warning(r, QStringLiteral("ヘッダー「x-long」")));
}

// 2000 parts share the name same.txt. The copies on disk get __N before the extension, numbered in
// order of appearance, while filename keeps the name as sent.
TEST_F(HostileMail, ManyAttachmentsOfOneNameAreNumberedInOrder)
{
    // The free-name search restarted at "__1" for each one: quadratic in the count.
    QByteArray mail = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    mail += repeat("--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"same.txt\"\r\n\r\nx\r\n", 2000);
    mail += "--b--\r\n";
    MailParseResult r = parse_mail(write(mail));
    ASSERT_EQ(r.attachments.size(), 2000);
    EXPECT_EQ(QFileInfo(r.attachments[0].temp_path).fileName(), QStringLiteral("same.txt"));
    EXPECT_EQ(QFileInfo(r.attachments[1].temp_path).fileName(), QStringLiteral("same__1.txt"));
    EXPECT_EQ(QFileInfo(r.attachments[1999].temp_path).fileName(), QStringLiteral("same__1999.txt"));
    EXPECT_EQ(r.attachments[1999].filename, QStringLiteral("same.txt"));
}

// About 5 MB of HTML body. The HTML is cut to about 4 MB with a warning, and body_text is still
// filled from it although no plain part exists.
TEST_F(HostileMail, ABodyOverTheLimitIsCutWithAWarning)
{
    const QByteArray line = "\xe5\xa5\x91\xe7\xb4\x84 line of text\r\n";
    const QString path = write("From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                               + repeat(line, 5 * 1024 * 1024 / line.size()));
    const MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(has_warning(r, QStringLiteral("本文が大きすぎるため")));
    EXPECT_LE(r.body_html.toUtf8().size(), 4 * 1024 * 1024 + 8);
    EXPECT_TRUE(r.body_text.startsWith(QStringLiteral("契約 line of text")));
}

// A single attachment sits under 100 nested multiparts and must still be found, so nesting past 64
// levels is walked.
TEST_F(HostileMail, AttachmentsDeeperThanSixtyFourLevelsAreKept)
{
    QByteArray mail = "From: a@example.com\r\n";
    for (int i = 0; i < 100; ++i)
        mail += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
                + QByteArray::number(i) + "\r\n";
    mail += "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"deep.pdf\"\r\n\r\n%PDF\r\n";
    for (int i = 99; i >= 0; --i)
        mail += "--b" + QByteArray::number(i) + "--\r\n";
    const MailParseResult r = parse_mail(write(mail));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.attachments.size(), 1);
    EXPECT_EQ(r.attachments[0].filename, QStringLiteral("deep.pdf"));
}

// Five names are tested. Three of them are executables once trailing dots and blanks are dropped
// or the right-to-left override mark is replaced, and each is excluded with a warning. The RFC
// 2231 one is decoded once, its question marks become underscores, and it is kept. CON gets a
// leading underscore.
TEST_F(HostileMail, AttachmentNamesAreSafeOnWindowsAndDecodedOnce)
{
    // RFC 2231 names: GMime decodes them; a second decoding turned a literal encoded word
    // ("=?utf-8?B?ZXZpbC5leGU=?=" is "evil.exe") into another name.
    const QByteArray part = "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; ";
    QByteArray mail = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const QByteArray& name : {QByteArray("filename=\"evil.exe.\""), QByteArray("filename=\"evil.exe .\""),
                                  QByteArray("filename*=utf-8''%3D%3Futf-8%3FB%3FZXZpbC5leGU%3D%3F%3D"),
                                  QByteArray("filename=\"CON\""), QByteArray("filename*=utf-8''a%E2%80%AEtxt.exe")})
        mail += part + name + "\r\n\r\ndata\r\n";
    mail += "--b--\r\n";
    const MailParseResult r = parse_mail(write(mail));
    ASSERT_TRUE(r.ok);
    QStringList names;
    for (const auto& a : r.attachments)
        names << a.filename;
    EXPECT_EQ(names, QStringList({QStringLiteral("=_utf-8_B_ZXZpbC5leGU=_="), QStringLiteral("_CON")}));
    // Warnings follow part order and show the cleaned name, not the raw one.
    EXPECT_EQ(r.warnings, QStringList({QStringLiteral("実行ファイル添付を除外しました：evil.exe"),
                                       QStringLiteral("実行ファイル添付を除外しました：evil.exe"),
                                       QStringLiteral("実行ファイル添付を除外しました：a_txt.exe")}));
}

TEST_F(HostileMail, LongNamesAreCutToTheBytesAFileSystemAllows)
{
    // 90 × あ is 270 bytes and 70 emoji 280: the file system refused them. With a collision
    // number the name still fits and keeps both the number and the extension.
    const QByteArray part = "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''";
    // Percent-encoding lets the long UTF-8 names travel as RFC 2231 filename* values.
    const QByteArray a90 = QString(90, QChar(0x3042)).toUtf8().toPercentEncoding() + ".pdf";
    const QByteArray emoji = repeat(QStringLiteral("😀").toUtf8(), 70).toPercentEncoding() + ".pdf";
    const QByteArray longExt = "a." + QByteArray(300, 'x');
    QByteArray mail = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const QByteArray& name : {a90, a90, emoji, longExt})
        mail += part + name + "\r\n\r\n%PDF\r\n";
    mail += "--b--\r\n";
    const MailParseResult r = parse_mail(write(mail));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.attachments.size(), 4) << r.warnings.join(u'\n').toStdString();
    for (const auto& a : r.attachments) {
        const QString onDisk = QFileInfo(a.temp_path).fileName();
        // Every name on disk must fit 255 bytes, and the copy must really exist.
        EXPECT_LE(onDisk.toUtf8().size(), 255) << onDisk.toStdString();
        EXPECT_TRUE(a.exists());
    }
    // Each あ takes 3 UTF-8 bytes: 83 × 3 + 4 for ".pdf" is 253 bytes, and one more character would
    // make 256.
    EXPECT_EQ(r.attachments[0].filename, QString(83, QChar(0x3042)) + QStringLiteral(".pdf"));
    // With "__1" added, 82 × 3 + 3 + 4 is 253, so one character gives way for the number while
    // both the number and the extension are kept.
    EXPECT_EQ(QFileInfo(r.attachments[1].temp_path).fileName(), QString(82, QChar(0x3042)) + QStringLiteral("__1.pdf"));
    // Each emoji takes 4 bytes: 62 × 4 + 4 is 252, while 63 would reach 256.
    EXPECT_EQ(r.attachments[2].filename, QString::fromUtf8(QByteArray(repeat(QStringLiteral("😀").toUtf8(), 62) + ".pdf")));
    // When the extension alone is too long, the tail is cut: "a." plus 253 x's is exactly 255
    // bytes.
    EXPECT_EQ(r.attachments[3].filename.toUtf8(), QByteArray("a." + QByteArray(253, 'x')));
}

// Trailing dots and blanks are dropped, and reserved device names get a leading underscore
// whatever their case or extension. Control characters and bidirectional marks each become an
// underscore. Names that only begin like a device name, such as console or com10, stay as they
// are.
TEST(HostileNames, SanitizeRenamesWhatWindowsWouldMisread)
{
    const std::pair<QString, QString> cases[] = {
        {"evil.exe.", "evil.exe"},
        {"evil.exe . .", "evil.exe"},
        {"CON", "_CON"},
        {"NUL.txt", "_NUL.txt"},
        {"com1", "_com1"},
        {"lpt9.tar.gz", "_lpt9.tar.gz"},
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {QStringLiteral("bell\u0007and\u001bescape.txt"), "bell_and_escape.txt"},
        {QStringLiteral("invoice\u202Efdp.exe"), "invoice_fdp.exe"},
        {QStringLiteral("a\u200Fb\u2066c.txt"), "a_b_c.txt"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.toStdString());
        EXPECT_EQ(sanitize_filename(in), out);
    }
}

// A Q-encoded "=" counts as an escape only when two hex digits follow. "+1", "-1" and a tab before
// 4 all fail that check and are kept literally, while "=3D" decodes.
TEST(HostileDecoding, QEscapesNeedTwoHexDigitsAndCutCharactersShow)
{
    EXPECT_EQ(decode_header(QStringLiteral("=?utf-8?Q?a=+1b?=")), QStringLiteral("a=+1b"));
    EXPECT_EQ(decode_header(QStringLiteral("=?utf-8?Q?a=-1b?=")), QStringLiteral("a=-1b"));
    EXPECT_EQ(decode_header(QStringLiteral("=?utf-8?Q?a=\t4b?=")), QStringLiteral("a=\t4b"));
    EXPECT_EQ(decode_header(QStringLiteral("=?utf-8?Q?a=3Db?=")), QStringLiteral("a=b"));

    // A multibyte character cut off at the end is shown, not silently dropped.
    const QByteArray cut = QStringLiteral("契約").toUtf8().chopped(1);
    // The missing bytes show as U+FFFD, both for cut UTF-8 and for the Shift_JIS lead byte 0x82
    // left without its trail byte.
    const QString shown = decode_charset(cut, QStringLiteral("utf-8"));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("契\uFFFD"))) << shown.toStdString();
    EXPECT_EQ(decode_charset(QByteArray("ab\x82"), QStringLiteral("shift_jis")), QStringLiteral("ab\uFFFD"));
}

// The last character takes 3 bytes, so chopping 2 leaves one stray byte, which must show as U+FFFD
// after the fourth character.
TEST_F(HostileMail, ABodyEndingInACutCharacterShowsTheReplacement)
{
    const QString path = write("From: a@example.com\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                               + QStringLiteral("本文の最後").toUtf8().chopped(2));
    const MailParseResult r = parse_mail(path);
    EXPECT_TRUE(r.body_text.startsWith(QStringLiteral("本文の最\uFFFD"))) << r.body_text.toStdString();
}

#if TESSARY_WITH_MSG
namespace {

// Writes bytes as a stream named name under the storage dir; FALSE makes the child a stream rather
// than a storage. The child is closed and released before the next one is made.
void add_stream(GsfOutfile* dir, const char* name, const QByteArray& bytes)
{
    GsfOutput* out = gsf_outfile_new_child(dir, name, FALSE);
    gsf_output_write(out, size_t(bytes.size()), reinterpret_cast<const guint8*>(bytes.constData()));
    gsf_output_close(out);
    g_object_unref(out);
}

// Copies the UTF-16 code units in host byte order, which matches the little-endian text of the
// 001F string streams on little-endian hosts.
QByteArray utf16(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

/// A property stream whose fixed part holds one 32-bit property (or none).
QByteArray properties(int header, quint32 tag = 0, quint32 value = 0)
{
    // The fixed header's size depends on the storage: 32 bytes at the top of the message, 8 in
    // recipient and attachment storages.
    QByteArray b(header, '\0');
    if (tag) {
        // Each fixed property entry is 16 bytes, with the tag at offset 0 and the 32-bit value at
        // offset 8, both little-endian.
        QByteArray entry(16, '\0');
        qToLittleEndian<quint32>(tag, entry.data());
        qToLittleEndian<quint32>(value, entry.data() + 8);
        b += entry;
    }
    return b;
}

/// An Outlook message with the given numbers of recipients (all To) and attachments.
void write_msg(const QString& path, int recipients, int attachments)
{
    gsf_init();
    GsfOutput* file = gsf_output_stdio_new(QFile::encodeName(path).constData(), nullptr);
    GsfOutfile* root = gsf_outfile_msole_new(file);
    // The top properties stream holds only its header; the subject comes from the 0037 string
    // stream that follows.
    add_stream(root, "__properties_version1.0", properties(32));
    add_stream(root, "__substg1.0_0037001F", utf16(QStringLiteral("many")));
    for (int i = 0; i < recipients; ++i) {
        // Storage names carry the index as eight upper-case hex digits, so 10 becomes #0000000A.
        const QByteArray name = "__recip_version1.0_#" + QByteArray::number(i, 16).rightJustified(8, '0').toUpper();
        GsfOutput* sub = gsf_outfile_new_child(root, name.constData(), TRUE);
        // Tag 0C15 is the recipient type, and 1 marks a To recipient.
        add_stream(GSF_OUTFILE(sub), "__properties_version1.0", properties(8, 0x0C150003, 1));
        add_stream(GSF_OUTFILE(sub), "__substg1.0_39FE001F", utf16(QStringLiteral("r%1@example.com").arg(i)));
        gsf_output_close(sub);
        g_object_unref(sub);
    }
    for (int i = 0; i < attachments; ++i) {
        const QByteArray name = "__attach_version1.0_#" + QByteArray::number(i, 16).rightJustified(8, '0').toUpper();
        GsfOutput* sub = gsf_outfile_new_child(root, name.constData(), TRUE);
        // Tag 3705 with value 1 is the attach method; the 3707 stream gives the long file name and
        // the 3701 stream the data.
        add_stream(GSF_OUTFILE(sub), "__properties_version1.0", properties(8, 0x37050003, 1));
        add_stream(GSF_OUTFILE(sub), "__substg1.0_3707001F", utf16(QStringLiteral("a.txt")));
        add_stream(GSF_OUTFILE(sub), "__substg1.0_37010102", "x");
        gsf_output_close(sub);
        g_object_unref(sub);
    }
    // The compound file is written when the root is closed, and only then is the stdio output
    // released.
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(file);
}

} // namespace

// 3000 recipients and 1000 attachments all named a.txt. Every address must reach to, in order, and
// the last copy on disk is a__999.txt, the same numbering as in MIME mail.
TEST_F(HostileMail, MsgWithThousandsOfRecipientsAndAttachmentsReadsWhole)
{
    // Each child look-up walked the storage by index: cubic in the number of children.
    const QString path = QDir(m_dir.path()).filePath("many.msg");
    write_msg(path, 3000, 1000);
    MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok) << r.errors.join(u'\n').toStdString();
    EXPECT_EQ(r.subject, QStringLiteral("many"));
    EXPECT_EQ(r.to.count(u'@'), 3000);
    EXPECT_TRUE(r.to.endsWith(QStringLiteral("r2999@example.com")));
    ASSERT_EQ(r.attachments.size(), 1000);
    EXPECT_EQ(QFileInfo(r.attachments[999].temp_path).fileName(), QStringLiteral("a__999.txt"));
}
#endif
