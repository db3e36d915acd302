/*
 * Tests the intake of TNEF winmail.dat streams, compressed RTF, RTF decoding and the shared
 * code-page table. Helpers build TNEF bytes from scratch: attr frames one attribute, prop and
 * props form a MAPI property block, attachment groups the attributes of one file, and tnef_stream
 * adds the header. wrap_in_mail base64-encodes a stream as the winmail.dat part of a multipart
 * mail. The TnefMail fixture writes that mail into a temporary directory and runs parse_mail on
 * it. Corpus tests skip when their folder is missing, and the last test, built only with
 * TESSARY_WITH_MSG, writes a .msg through libgsf.
 */
#include "tessary/buildconfig.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/rtf_decoder.h"
#include "tessary/intake/tnef_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#if TESSARY_WITH_MSG
#include <gsf/gsf.h>
#endif

using namespace tessary;

namespace {

// Returns an empty array when the file can't be opened, so a missing fixture shows up as a failed
// comparison rather than a crash.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray rtf_fixture(const char* name)
{
    return read_bytes(QStringLiteral(TESSARY_TEST_DATA_DIR "/rtf/") + QString::fromUtf8(name));
}

QString tnef_corpus()
{
    // A set, non-empty environment variable overrides the default folder next to the mail corpus.
    const QByteArray env = qgetenv("TESSARY_TNEF_CORPUS");
    return env.isEmpty() ? QStringLiteral(TESSARY_CORPUS_DIR "/../tnef") : QString::fromLocal8Bit(env);
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

/// One TNEF attribute with its checksum.
QByteArray attr(quint8 level, quint32 id, const QByteArray& data)
{
    // The checksum is the byte sum cut to 16 bits by the cast; for data "22" it is 0x32 + 0x32 =
    // 100. The frame is the level byte, a 32-bit id, a 32-bit length, the data and that checksum,
    // all little-endian.
    quint32 sum = 0;
    for (char c : data)
        sum += uchar(c);
    return QByteArray(1, char(level)) + le32(id) + le32(quint32(data.size())) + data + le16(quint16(sum));
}

QByteArray tnef_stream(const QList<QByteArray>& attrs)
{
    // Six header bytes, a 32-bit signature and a 16-bit key, come before the attributes, which are
    // appended as given.
    QByteArray b = le32(0x223E9F78) + le16(0x0001);
    for (const QByteArray& a : attrs)
        b += a;
    return b;
}

QByteArray padded(QByteArray b)
{
    // Pads to a multiple of four: a 5-byte value gets 3 zero bytes, and an empty one stays empty.
    while (b.size() % 4)
        b += '\0';
    return b;
}

/// A variable-length MAPI property (count 1, length, value padded to four bytes).
QByteArray prop(quint16 type, quint16 id, const QByteArray& value)
{
    // The 16-bit type comes before the 16-bit id. The length field holds the unpadded size, so a
    // 5-byte value is written as length 5 followed by 8 bytes.
    return le16(type) + le16(id) + le32(1) + le32(quint32(value.size())) + padded(value);
}

QByteArray unicode(const QString& s)
{
    // Takes the UTF-16 code units plus the terminating null that utf16() provides, in host byte
    // order; a 3-character string gives 8 bytes.
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), (s.size() + 1) * 2);
}

QByteArray props(const QList<QByteArray>& entries)
{
    // A 32-bit entry count leads the block.
    QByteArray b = le32(quint32(entries.size()));
    for (const QByteArray& e : entries)
        b += e;
    return b;
}

constexpr quint8 MSG = 1;
constexpr quint8 ATT = 2;
constexpr quint32 attOemCodepage = 0x00069007;
constexpr quint32 attMsgProps = 0x00069003;
constexpr quint32 attAttachRendData = 0x00069002;
constexpr quint32 attAttachTitle = 0x00018010;
constexpr quint32 attAttachData = 0x0006800F;
constexpr quint32 attAttachment = 0x00069005;

/// One attachment: rendering data, title, data and (optionally) a property block.
QList<QByteArray> attachment(const QByteArray& title, const QByteArray& data, const QByteArray& properties = {})
{
    // Each attachment opens with a rendering record of 14 bytes set to 0x01, and its title carries
    // a trailing null byte.
    QList<QByteArray> a = {attr(ATT, attAttachRendData, QByteArray(14, '\x01')), attr(ATT, attAttachTitle, title + '\0'),
                           attr(ATT, attAttachData, data)};
    // An empty properties argument means no attachment-property attribute at all, not an empty
    // one.
    if (!properties.isEmpty())
        a << attr(ATT, attAttachment, properties);
    return a;
}

quint32 rtf_crc(const QByteArray& data)
{
    // A bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from 0 with no final
    // inversion; lzfu_literal applies it to the data after the 16-byte header only.
    quint32 crc = 0;
    for (char ch : data) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

/// A valid compressed-RTF value that holds only literals, then the end reference.
QByteArray lzfu_literal(const QByteArray& rtf)
{
    QByteArray data;
    qsizetype i = 0;
    for (bool done = false; !done;) {
        // Output comes in groups of one control byte and up to eight items. Control bit n set
        // means item n is a two-byte reference; clear means a literal byte. When the input length
        // is a multiple of eight, the marker opens a new group whose control byte is 0x01.
        const qsizetype control = data.size();
        data += '\0';
        uchar bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (i < rtf.size()) {
                data += rtf.at(i++);
                continue;
            }
            bits |= uchar(1u << bit);
            // The end marker is a reference to the current write position, which starts at 207 in
            // the 4096-byte dictionary. For a 10-byte input, wp is 217 = 0xD9, written as 0x0D
            // 0x90 with a zero length nibble.
            const int wp = int((207 + rtf.size()) & 4095);
            data += char(wp >> 4);
            data += char((wp << 4) & 0xF0);
            done = true;
            break;
        }
        // The control byte is written back only after its group is complete, because its bits
        // depend on the items that followed.
        data[control] = char(bits);
    }
    // The header is a compressed size that counts everything after that field (12 header bytes
    // plus data), then the raw size, the LZFu magic, and the CRC of the data alone.
    return le32(quint32(data.size() + 12)) + le32(quint32(rtf.size())) + QByteArray("LZFu") + le32(rtf_crc(data)) + data;
}

QByteArray base64_lines(const QByteArray& bytes)
{
    QByteArray b64 = bytes.toBase64();
    QByteArray out;
    // Splits the base64 text into 76-character lines ending in CRLF.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

/// A mail with an optional text part and the stream as its winmail.dat part.
QByteArray wrap_in_mail(const QByteArray& tnef, const QByteArray& textPart = {})
{
    QByteArray m = "From: Sender <sender@example.com>\r\nTo: legal@example.com\r\nSubject: wrapped\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    // The default argument is null and adds no text part, while an empty but non-null array would
    // add an empty one.
    if (!textPart.isNull())
        m += "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + textPart + "\r\n";
    m += "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n"
         + base64_lines(tnef) + "--b1--\r\n";
    return m;
}

QString sha16(const QString& path)
{
    // Keeps the first 16 hex digits of SHA-256, the form listed in the corpus's EXPECTED.tsv.
    return QString::fromLatin1(QCryptographicHash::hash(read_bytes(path), QCryptographicHash::Sha256).toHex().left(16));
}

class TnefMail : public ::testing::Test
{
protected:
    MailParseResult parse(const QByteArray& mail, const char* name = "wrapped.eml")
    {
        // Calls without a name all write wrapped.eml, so each one overwrites the previous mail in
        // this test's directory.
        const QString path = QDir(m_dir.path()).filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mail);
        f.close();
        return parse_mail(path);
    }

    // Each test gets its own directory, which is removed when the fixture is destroyed.
    QTemporaryDir m_dir;
};

QStringList names(const MailParseResult& r)
{
    QStringList out;
    for (const auto& a : r.attachments)
        out << a.filename;
    return out;
}

} // namespace

// The real streams give exactly the files Debian's tnef extracts from them, byte for byte, and
// the winmail.dat itself is not listed.
TEST_F(TnefMail, CorpusStreamsGiveTheFilesTnefExtracts)
{
    const QDir corpus(tnef_corpus());
    QFile expected(corpus.filePath("EXPECTED.tsv"));
    if (!corpus.exists() || !expected.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "tnef corpus not present";
    // The first line is a header and is dropped. Each row is a stream file name, a tab, then
    // '|'-separated name:hash pairs, which may be empty.
    const QStringList lines = QString::fromUtf8(expected.readAll()).split(u'\n', Qt::SkipEmptyParts);
    int checked = 0;
    for (const QString& line : lines.mid(1)) {
        const QStringList cols = line.split(u'\t');
        SCOPED_TRACE(cols[0].toStdString());
        MailParseResult r = parse(wrap_in_mail(read_bytes(corpus.filePath(cols[0]))));
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'\n').toStdString();
        QStringList got;
        for (const auto& a : r.attachments)
            got << a.filename + u':' + sha16(a.temp_path);
        // Both lists are sorted, so only the set of extracted files matters and not their order.
        QStringList want = cols.value(1).split(u'|', Qt::SkipEmptyParts);
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
        ++checked;
    }
    // Pins the row count, so a shortened EXPECTED.tsv fails here.
    EXPECT_EQ(checked, 6);
}

// The body of the stream fills the mail's body only when the mail has none of its own.
TEST_F(TnefMail, StreamBodyFillsOnlyAnEmptyMailBody)
{
    const QDir corpus(tnef_corpus());
    if (!corpus.exists())
        GTEST_SKIP() << "tnef corpus not present";
    {
        // With no text part in the mail, the stream fills both body_html and a text version of it.
        MailParseResult r = parse(wrap_in_mail(read_bytes(corpus.filePath("body.tnef"))));
        EXPECT_TRUE(r.body_html.contains(QStringLiteral("THE BILL OF RIGHTS"))) << r.body_html.left(200).toStdString();
        EXPECT_TRUE(r.body_text.startsWith(QStringLiteral("THE BILL OF RIGHTS\nAmendments 1-10")));
    }
    {
        // With a text part of its own, the mail keeps that text and the stream body is ignored.
        MailParseResult r = parse(wrap_in_mail(read_bytes(corpus.filePath("body.tnef")), "own text"));
        EXPECT_EQ(r.body_text, QStringLiteral("own text"));
        EXPECT_TRUE(r.body_html.isEmpty());
    }
    {
        // Compressed RTF: plain RTF becomes its text.
        MailParseResult r = parse(wrap_in_mail(read_bytes(corpus.filePath("rtf.tnef")), "  \r\n"));
        // A whitespace-only text part counts as no body, so the stream's RTF text takes its place;
        // plain RTF yields text and no HTML.
        EXPECT_TRUE(r.body_html.isEmpty());
        EXPECT_TRUE(r.body_text.startsWith(QStringLiteral("aafgag'alga'kgk\n\nagka;kgag"))) << r.body_text.toStdString();
        EXPECT_TRUE(r.body_text.contains(QStringLiteral("\n\\hge\nrgtad\n")));
        EXPECT_TRUE(r.body_text.contains(QStringLiteral("gallen@numega.com\n978-287-4494 (Office)")));
    }
}

// Names: the long name wins over the title, 8-bit names are in the stream's code page, and the
// usual checks, numbering and refusals apply as to any attachment.
TEST_F(TnefMail, AttachmentsAreNamedCheckedAndNumberedLikeAnyOther)
{
    const QByteArray cp932Title("\x8c\xa9\x90\xcf\x8f\x91\x87\x40.pdf"); // 見積書①.pdf
    // The message-level code page attribute holds 932 and then a zero word; 8-bit titles that
    // follow are decoded with that code page.
    QList<QByteArray> attrs = {attr(MSG, attOemCodepage, le32(932) + le32(0))};
    attrs << attachment(cp932Title, "%PDF-1.4 one");
    // The Unicode long-name property overrides the 8.3 title, and the string property sets the
    // content type, as the later checks on index 1 show.
    attrs << attachment("KEIYAK~1.DOC", "docx bytes",
                        props({prop(0x001F, 0x3707, unicode(QStringLiteral("契約書（最終版）.docx"))),
                               prop(0x001E, 0x370E, "application/msword")}));
    // The executable is dropped with a warning, the second a.txt is kept, and the empty file is
    // skipped, so four of the six attachments remain.
    attrs << attachment("setup.exe", "MZ");
    attrs << attachment("a.txt", "first") << attachment("a.txt", "second");
    attrs << attachment("empty.txt", "");
    MailParseResult r = parse(wrap_in_mail(tnef_stream(attrs)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(names(r), (QStringList{QStringLiteral("見積書①.pdf"), QStringLiteral("契約書（最終版）.docx"), "a.txt", "a.txt"}));
    ASSERT_EQ(r.attachments.size(), 4);
    EXPECT_EQ(r.attachments[1].content_type, QStringLiteral("application/msword"));
    EXPECT_EQ(read_bytes(r.attachments[1].temp_path), QByteArray("docx bytes"));
    // The duplicate keeps its display name a.txt; only its temp file is renamed to a__1.txt so the
    // two files don't collide on disk.
    EXPECT_EQ(QFileInfo(r.attachments[3].temp_path).fileName(), QStringLiteral("a__1.txt"));
    EXPECT_EQ(read_bytes(r.attachments[3].temp_path), QByteArray("second"));
    EXPECT_TRUE(r.warnings.contains(QStringLiteral("実行ファイル添付を除外しました：setup.exe")));
    EXPECT_TRUE(r.warnings.contains(QStringLiteral("0 バイト/空添付をスキップしました：empty.txt")));
}

// A damaged stream keeps what came before the damage and says so; one that is no TNEF at all
// stays the attachment it was.
TEST_F(TnefMail, DamagedStreamsKeepWhatWasReadAndWarn)
{
    const QByteArray good = tnef_stream(attachment("one.txt", "1") + attachment("two.txt", "22"));
    struct Case
    {
        const char* what;
        QByteArray stream;
        QStringList files;
        const char* warning;
    };
    QByteArray badSum = tnef_stream(attachment("one.txt", "1") + attachment("two.txt", "22"));
    // Bumps the high byte of the final checksum, which belongs to the data attribute of two.txt,
    // so only one.txt survives.
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) + 1);
    QByteArray lying = good;
    // The last attribute claims a gigabyte.
    lying.replace(lying.size() - 2 - 2 - 4, 4, le32(1u << 30));
    // Trailing junk after a whole stream still yields both files. A cut 5 bytes from the end loses
    // the data of two.txt. Bytes without the signature stay as the winmail.dat attachment itself.
    const QList<Case> cases = {
        {"garbage after the last attribute", good + "\r\n-- trailing --\r\n", {"one.txt", "two.txt"}, "バイト目以降は読み取れなかった"},
        {"cut inside the second attachment", good.left(good.size() - 5), {"one.txt"}, "バイト目以降は読み取れなかった"},
        {"a length beyond the stream", lying, {"one.txt"}, "バイト目以降は読み取れなかった"},
        {"a wrong checksum", badSum, {"one.txt"}, "チェックサム"},
        {"no TNEF signature", QByteArray("PK\x03\x04 not tnef at all"), {"winmail.dat"}, "winmail.dat を読み取れなかった"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailParseResult r = parse(wrap_in_mail(c.stream));
        // Damage never fails the parse: ok stays true and the loss is reported only through
        // warnings.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(names(r), c.files);
        EXPECT_TRUE(r.warnings.join(u'\n').contains(QString::fromUtf8(c.warning))) << r.warnings.join(u'\n').toStdString();
    }
}

// A lost rendering record no longer merges its attachment into the one before: a new one
// begins at the next record, or where a record the current one already holds comes again. The
// stream comes from bench/gen_tnef.py --lost-records.
TEST_F(TnefMail, LostRecordsKeepAttachmentsApartAndAreNamed)
{
    MailParseResult r = parse(wrap_in_mail(read_bytes(QStringLiteral(TESSARY_TEST_DATA_DIR "/mail/winmail_lost_records.dat"))));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(names(r), (QStringList{QStringLiteral("一つ目.txt"), QStringLiteral("二つ目.txt"), QStringLiteral("三つ目.txt"),
                                     QStringLiteral("FOUR.TXT")}));
    QList<QByteArray> data;
    for (const auto& a : r.attachments)
        data << read_bytes(a.temp_path);
    EXPECT_EQ(data, (QList<QByteArray>{"first", "second", "third", "fourth"}));
    const QString tail = QStringLiteral("はチェックサムが合わなかったため読み飛ばしました");
    // Each skipped record is named by its attachment number and the file name taken from the
    // records that survived, followed by the shared tail.
    for (const QString& lost : {QStringLiteral("添付 2 件目（二つ目.txt）の表示情報"), QStringLiteral("添付 3 件目（三つ目.txt）のファイル名"),
                                QStringLiteral("添付 4 件目（FOUR.TXT）の表示情報")})
        EXPECT_TRUE(r.warnings.contains(QStringLiteral("winmail.dat の") + lost + tail)) << r.warnings.join(u'\n').toStdString();

    // A title again with no rendering record between: the second attachment of a stream whose
    // rendering record is missing whole, not only damaged.
    QList<QByteArray> attrs = attachment("a.txt", "A");
    // The second title opens b.txt even though no rendering record comes before it, because a.txt
    // already holds a title.
    attrs << attr(ATT, attAttachTitle, "b.txt" + QByteArray(1, '\0')) << attr(ATT, attAttachData, "B");
    // A separate file name leaves the first mail of this test in place on disk.
    MailParseResult titles = parse(wrap_in_mail(tnef_stream(attrs)), "titles.eml");
    EXPECT_EQ(names(titles), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(TnefMail, CompressedRtfBodyOfAStreamIsItsJapaneseText)
{
    // The stream holds only a message-level property block with compressed RTF, so the body must
    // come from decompressing and decoding that cp932 RTF.
    const QByteArray stream = tnef_stream({attr(MSG, attMsgProps, props({prop(0x0102, 0x1009, lzfu_literal(rtf_fixture("fromtext_cp932.rtf")))}))});
    MailParseResult r = parse(wrap_in_mail(stream));
    EXPECT_TRUE(r.attachments.isEmpty());
    EXPECT_EQ(r.body_text, QStringLiteral("お世話になっております。\n納期は\t３月末①\n\n以上、よろしくお願いいたします。"));
}

// Compressed RTF: the two forms, the CRC, and a damaged header.
TEST(CompressedRtf, DecompressesBothFormsAndRefusesDamage)
{
    // A reference back into the dictionary's initial text and into the output itself.
    const QByteArray withRefs = QByteArray::fromHex("2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c090020627705b06c647d0a800fa0");
    // The second argument caps the decompressed size; 1 << 20 is far above what these inputs need.
    EXPECT_EQ(rtf::decompress_rtf(withRefs, 1 << 20), QByteArray("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"));
    const QByteArray repeated = QByteArray::fromHex("1a0000001c0000004c5a4675e2d44b51410004205758595a0d6e7d010eb0");
    EXPECT_EQ(rtf::decompress_rtf(repeated, 1 << 20), QByteArray("{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"));

    const QByteArray doc = rtf_fixture("unicode.rtf");
    // A literal-only stream from lzfu_literal must round-trip byte for byte.
    EXPECT_EQ(rtf::decompress_rtf(lzfu_literal(doc), 1 << 20), doc);
    const QByteArray mela = le32(quint32(doc.size() + 12)) + le32(quint32(doc.size())) + QByteArray("MELA") + le32(0) + doc;
    // The MELA form stores the RTF uncompressed, and a zero CRC is accepted for it.
    EXPECT_EQ(rtf::decompress_rtf(mela, 1 << 20), doc);
    bool cut = false;
    // A cap of 10 returns the first 10 bytes and sets cut instead of throwing.
    EXPECT_EQ(rtf::decompress_rtf(lzfu_literal(doc), 10, &cut), doc.left(10));
    EXPECT_TRUE(cut);

    QByteArray flipped = lzfu_literal(doc);
    // Byte 40 is 24 bytes into the data, which is a literal once the document has at least 22
    // bytes, so the CRC no longer matches.
    flipped[40] = char(flipped.at(40) ^ 0x20);
    EXPECT_THROW(rtf::decompress_rtf(flipped, 1 << 20), Error);
    // A truncated stream, input shorter than a header, and an unknown magic each throw Error.
    EXPECT_THROW(rtf::decompress_rtf(lzfu_literal(doc).left(30), 1 << 20), Error);
    EXPECT_THROW(rtf::decompress_rtf("short", 1 << 20), Error);
    EXPECT_THROW(rtf::decompress_rtf(QByteArray(12, '\0') + "ZZZZ" + doc, 1 << 20), Error);
}

// A wrapped HTML body comes back as its HTML: tags from htmltag groups, no RTF-only text, the
// cp932 characters that plain Shift_JIS lacks (① ㎜) intact.
// One code-page table serves RTF, TNEF and .msg text; 932 must be Windows-31J (① and ㎜).
TEST(CodePage, EachReaderDecodesItsCodePage)
{
    const struct {
        int cp;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {932, QByteArray("\x87\x40\x87\x6f\x8c\x5f", 6), QStringLiteral("①㎜契")},
        {936, QByteArray("\xba\xcf", 2), QStringLiteral("合")},
        {949, QByteArray("\xb0\xa1", 2), QStringLiteral("가")},
        {1200, QByteArray("\x51\x59", 2), QStringLiteral("契")},
        {1251, QByteArray("\xc4", 1), QStringLiteral("Д")},
        {10000, QByteArray("\x8a", 1), QStringLiteral("ä")},
        {50220, QByteArray("\x1b$B%F\x1b(B", 8), QStringLiteral("テ")},
        {65001, QByteArray("\xe5\x90\x88", 3), QStringLiteral("合")},
        {12345, QByteArray("\xe9", 1), QStringLiteral("é")},
    };
    // Every reader takes its charset from codepage_charset, so one table checks them all; an
    // unlisted number such as 12345 must still decode 0xE9 as é instead of failing.
    for (const auto& c : cases)
        EXPECT_EQ(detail::decode_charset(c.bytes, detail::codepage_charset(c.cp)), c.text) << c.cp;
}

TEST(RtfDecoder, FromHtmlGivesTheHtmlWithoutRtfOnlyRegions)
{
    const rtf::RtfBody body = rtf::decode_rtf(rtf_fixture("fromhtml_cp932.rtf"), 1 << 20);
    // The HTML-derived fixture is flagged as HTML, fits under the cap, and decodes to the markup
    // itself.
    EXPECT_TRUE(body.html);
    EXPECT_FALSE(body.cut);
    const QString expected = QStringLiteral(
        "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">\n</head>\n"
        "<body lang=\"JA\"><p class=\"MsoNormal\">法務部御中　契約書①の確認をお願いします。</p>\n"
        "<table border=\"1\"><tr><td>品名</td><td>寸法 10㎜ &amp; 20㎜</td></tr><tr><td>費用</td><td>一式</td></tr></table>"
        "<p>&nbsp;</p></body></html>");
    EXPECT_EQ(body.text, expected);
    // rtf_to_text on the same input gives the plain form instead: cells of a row run together, and
    // rows sit on separate lines.
    EXPECT_EQ(rtf::rtf_to_text(rtf_fixture("fromhtml_cp932.rtf"), 1 << 20),
              QStringLiteral("法務部御中　契約書①の確認をお願いします。\n\n品名寸法 10㎜ & 20㎜\n費用一式"));
}

TEST(RtfDecoder, PlainRtfBecomesText)
{
    const rtf::RtfBody body = rtf::decode_rtf(rtf_fixture("unicode.rtf"), 1 << 20);
    EXPECT_FALSE(body.html);
    EXPECT_EQ(body.text, QStringLiteral("Café €\n日本 \U0001F60A done\tend\n日本語①\n{braces}\\ back\u00A0nbsp\nlink text\n"));
    const rtf::RtfBody fromText = rtf::decode_rtf(rtf_fixture("fromtext_cp932.rtf"), 1 << 20);
    EXPECT_FALSE(fromText.html);
    EXPECT_TRUE(fromText.text.startsWith(QStringLiteral("お世話になっております。\n納期は\t３月末①\n")));

    // A cap of 5 stops after five characters, "Café ", and sets cut.
    const rtf::RtfBody cut = rtf::decode_rtf(rtf_fixture("unicode.rtf"), 5);
    EXPECT_EQ(cut.text, QStringLiteral("Café "));
    EXPECT_TRUE(cut.cut);
}

// Hostile shapes stay bounded: deep nesting, a \bin longer than the document, an endless
// skip count, a lone backslash at the end.
TEST(RtfDecoder, HostileShapesStayBounded)
{
    // 200000 nested groups must not exhaust the stack or memory, and the text on both sides of
    // them survives.
    const QByteArray deep = QByteArray(200000, '{') + "x" + QByteArray(200000, '}') + "y";
    EXPECT_EQ(rtf::decode_rtf("{\\rtf1 " + deep + "}", 100).text, QStringLiteral("xy"));
    // A \bin count past the end consumes the rest of the input, leaving only "a".
    EXPECT_EQ(rtf::decode_rtf("{\\rtf1 a\\bin999999999 bc}", 100).text, QStringLiteral("a"));
    EXPECT_EQ(rtf::decode_rtf("{\\rtf1 \\uc99999999 \\u26085 abc}", 100).text, QStringLiteral("日"));
    // An escape cut off mid-hex, or a trailing backslash, ends decoding without adding a
    // character.
    EXPECT_EQ(rtf::decode_rtf("{\\rtf1 \\'8", 100).text, QString());
    EXPECT_EQ(rtf::decode_rtf("{\\rtf1 a\\", 100).text, QStringLiteral("a"));
}

// Past the 512 kept levels groups are only counted: a destination skipped there ends with
// its own group, and the text after it is kept, wherever around the boundary it opens.
TEST(RtfDecoder, SkipsOpenedPastTheKeptDepthEndWithTheirGroup)
{
    // Wraps inner in depth extra groups inside the \rtf1 group and adds z at the outer level, so
    // the z checks that every group closed.
    const auto nest = [](int depth, const QByteArray& inner) -> QByteArray {
        return "{\\rtf1 " + QByteArray(depth, '{') + inner + QByteArray(depth, '}') + "z}";
    };
    const struct
    {
        int depth;
        const char* inner;
        const char* text;
    } cases[] = {
        {509, "a{\\*\\dest hidden}b", "abz"}, {510, "a{\\*\\dest hidden}b", "abz"},
        {511, "a{\\*\\dest hidden}b", "abz"}, {512, "a{\\*\\dest hidden}b", "abz"},
        {600, "a{\\*\\dest hidden}b", "abz"}, {600, "a{{\\*\\dest h}b}c{\\info x}d", "abcdz"},
        {600, "a{\\fonttbl{\\f0 MS Gothic;}}b", "abz"}, {600, "a{\\*\\x {{deeper}} h}b", "abz"},
        // A skip opened at a kept level covers the counted groups inside it, and ends with it.
        {505, "a{\\*\\dest {{{{{{{{{{hidden}}}}}}}}}} h}b", "abz"},
    };
    // Depths 509 to 512 place the skipped destination on each side of the kept-depth boundary,
    // with the outer \rtf1 group counted as well.
    for (const auto& c : cases)
        EXPECT_EQ(rtf::decode_rtf(nest(c.depth, c.inner), 100).text, QString::fromUtf8(c.text)) << c.depth << " " << c.inner;
}

#if TESSARY_WITH_MSG
namespace {

void add_stream(GsfOutfile* dir, const char* name, const QByteArray& bytes)
{
    // Each stream is a non-directory child; its writer is closed and released before the next
    // stream is added.
    GsfOutput* out = gsf_outfile_new_child(dir, name, FALSE);
    gsf_output_write(out, size_t(bytes.size()), reinterpret_cast<const guint8*>(bytes.constData()));
    gsf_output_close(out);
    g_object_unref(out);
}

} // namespace

// A .msg whose only body is compressed RTF shows it; its winmail.dat gives its files instead of
// itself.
TEST_F(TnefMail, MsgWithCompressedRtfBodyAndWinmailDat)
{
    const QString path = QDir(m_dir.path()).filePath("rtf.msg");
    // libgsf must be initialized before any output is created.
    gsf_init();
    GsfOutput* file = gsf_output_stdio_new(QFile::encodeName(path).constData(), nullptr);
    GsfOutfile* root = gsf_outfile_msole_new(file);
    add_stream(root, "__properties_version1.0", QByteArray(32, '\0'));
    // Stream names carry the property id and then its type in hex; this one holds 16 bytes, eight
    // UTF-16 characters with no terminator.
    add_stream(root, "__substg1.0_0037001F", QByteArray(reinterpret_cast<const char*>(u"rtf only"), 16));
    // The id 0x1009 with type 0x0102 is the same tag the TNEF body test uses, and here it holds
    // the compressed HTML-derived RTF.
    add_stream(root, "__substg1.0_10090102", lzfu_literal(rtf_fixture("fromhtml_cp932.rtf")));
    GsfOutput* sub = gsf_outfile_new_child(root, "__attach_version1.0_#00000000", TRUE);
    // The attachment's property stream is an 8-byte header followed by one 16-byte fixed-size
    // entry.
    QByteArray attProps(8, '\0');
    attProps += le32(0x37050003) + le32(0) + le32(1) + le32(0);
    add_stream(GSF_OUTFILE(sub), "__properties_version1.0", attProps);
    add_stream(GSF_OUTFILE(sub), "__substg1.0_3707001E", "winmail.dat");
    // The attachment data is a TNEF stream, so the parser must list its inner.txt in its place.
    add_stream(GSF_OUTFILE(sub), "__substg1.0_37010102", tnef_stream(attachment("inner.txt", "inside")));
    // Children are closed before their parent, and the parent before the file is released, so the
    // compound file is complete when parse_mail opens it.
    gsf_output_close(sub);
    g_object_unref(sub);
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(file);

    MailParseResult r = parse_mail(path);
    ASSERT_TRUE(r.ok) << (r.errors + r.warnings).join(u'\n').toStdString();
    EXPECT_TRUE(r.body_html.contains(QStringLiteral("<td>寸法 10㎜ &amp; 20㎜</td>")));
    // to_prefill must give text that starts with the first words of the RTF, even though the body
    // comes from HTML-derived RTF.
    EXPECT_TRUE(r.to_prefill().value("body_text").startsWith(QStringLiteral("法務部御中　契約書①")));
    // Only inner.txt is listed; the winmail.dat that carried it is not.
    EXPECT_EQ(names(r), QStringList{"inner.txt"});
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'\n').toStdString();
}
#endif
