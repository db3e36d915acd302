// Hostile Office files, made here at test time: the XML reader keeps to its bounds of shape,
// time and memory, and says which one it met.
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtEndian>

#include <QFile>

#include <array>
#include <cstring>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

quint32 crc32_of(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ uchar(ch)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QByteArray le(quint32 v, int bytes)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b.left(bytes);
}

/// A zip of deflated entries, as Word writes them (zlib's stream without its header and trailer).
QByteArray zip_of(const QList<std::pair<QByteArray, QByteArray>>& entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto& [name, data] : entries) {
        const QByteArray zlib = qCompress(data, 9);
        const QByteArray deflated = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
        const quint32 crc = crc32_of(data);
        const QByteArray common = le(20, 2) + le(0, 2) + le(8, 2) + le(0, 2) + le(0, 2) + le(crc, 4)
            + le(quint32(deflated.size()), 4) + le(quint32(data.size()), 4) + le(quint32(name.size()), 2) + le(0, 2);
        directory += le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4)
            + le(quint32(out.size()), 4) + name;
        out += le(0x04034b50, 4) + common + name + deflated;
    }
    const quint32 at = quint32(out.size());
    out += directory + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(quint32(entries.size()), 2)
        + le(quint32(entries.size()), 2) + le(quint32(directory.size()), 4) + le(at, 4) + le(0, 2);
    return out;
}

QByteArray docx(const QByteArray& body)
{
    return zip_of({{"word/document.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    "<w:p><w:r><w:t>前文</w:t></w:r></w:p>"
                        + body + "</w:body></w:document>"}});
}

/// A line of /proc/self/status in megabytes: VmRSS (now) or VmHWM (the peak since the last reset).
qint64 status_mb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key)) + 1).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}

/// Starts measuring the peak anew (Linux: writing 5 to clear_refs resets VmHWM).
void reset_peak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace

// One element of 200,000 attributes took a minute, 21 million nested elements took 3.7 GB, and
// markup without text was never timed. Each now ends as partial, with the text before it and
// the bound it met as the reason.
TEST(OfficeBounds, HostileXmlEndsAtItsBoundWithTheTextBeforeIt)
{
    QByteArray attributes = "<w:p";
    for (int i = 0; i < 200000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    attributes += "/>";

    // Mostly <a>, now and then <b>: a file of about 0.6 MB that inflates to 63 MB, below the
    // ratio that marks a zip bomb, so the XML reader is what meets it.
    QByteArray nested;
    nested.reserve(21'000'000 * 3);
    QRandomGenerator rng(33);
    for (int i = 0; i < 21'000'000; ++i)
        nested += rng.bounded(32) == 0 ? "<b>" : "<a>";

    // Elements with varied names, so that the file compresses like a real one.
    QByteArray markup;
    for (int i = 0; i < 1'000'000; ++i)
        markup += "<x" + QByteArray::number(rng.bounded(1'000'000)) + "/>";

    const struct
    {
        const char* what;
        QByteArray file;
        int max_seconds;
        const char* reason;
    } cases[] = {
        {"200,000 attributes", docx(attributes), 10, "属性が 256 個の上限"},
        {"21 million deep", docx(nested), 10, "入れ子が 256 段の上限"},
        {"markup without text past the time", docx(markup), 0, "0 秒の上限"},
    };
    nested.clear();
    nested.squeeze();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractLimits limits;
        limits.max_seconds = c.max_seconds;
        reset_peak();
        const qint64 before = status_mb("VmRSS");
        QElapsedTimer timer;
        timer.start();
        const ExtractResult r = DocumentTextService::detail::extract_ooxml(c.file, QStringLiteral("docx"), limits);
        EXPECT_LT(timer.elapsed(), 30'000);
        EXPECT_EQ(r.state, FileTextState::PARTIAL) << r.reason.toStdString();
        EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.reason))) << r.reason.toStdString();
        EXPECT_TRUE(r.text.startsWith(QStringLiteral("前文"))) << r.text.left(40).toStdString();
        // In proportion to the 4 MB text cap, not to the file's shape.
        EXPECT_LT(status_mb("VmHWM") - before, 256);
    }
}

// A part of ordinary shape still reads whole after the shape checks: comments, CDATA, quoted
// '>' and '=' and a processing instruction do not count as elements or attributes.
TEST(OfficeBounds, OrdinaryMarkupPassesTheShapeChecks)
{
    QByteArray body = "<!-- a > b = c --><?mso-x y=\"1\"?>";
    for (int i = 0; i < 300; ++i)
        body += "<w:p w:rsidR=\"00A1\" w:x=\"a>b=c\"><w:r><w:t xml:space=\"preserve\">" + QByteArray::number(i)
            + "</w:t></w:r></w:p>";
    body += "<w:p><w:r><w:t><![CDATA[<not><an><element>]]></w:t></w:r></w:p>";
    const ExtractResult r = DocumentTextService::detail::extract_ooxml(docx(body), QStringLiteral("docx"), ExtractLimits());
    EXPECT_EQ(r.state, FileTextState::DONE) << r.reason.toStdString();
    EXPECT_TRUE(r.text.contains(QStringLiteral("\n299\n<not><an><element>\n"))) << r.text.right(60).toStdString();
}
