/*
 * Builds small PDFs in memory for tests and finds pdftotext processes that the test process
 * started and that are still running. make_pdf lays out a fixed five-object document around the
 * given page content and writes a cross-reference table holding each object's byte offset.
 * shuffled_glyphs_pdf feeds it a content stream of many tiny glyphs in scrambled order.
 * pdf_reader_children scans /proc for matching child processes.
 */
#include "support/pdf_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <random>
#include <vector>

namespace tessary::test {

QByteArray make_pdf(const QByteArray& content, qint64 count)
{
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count " + QByteArray::number(count) + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, so it points at that object's "N 0
        // obj" line; the first is 9, the length of the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray shuffled_glyphs_pdf(int side)
{
    std::vector<std::pair<int, int>> at;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            at.emplace_back(x, y);
    // A fixed seed keeps the glyph order the same on every run.
    std::shuffle(at.begin(), at.end(), std::mt19937(1));
    QByteArray content = "BT /F1 2 Tf\n";
    for (const auto& [x, y] : at)
        content += "1 0 0 1 " + QByteArray::number(3 * x % 600 + 5) + ' ' + QByteArray::number(3 * y % 780 + 5) + " Tm ("
                 + char('A' + (x * 7 + y) % 26) + ") Tj\n";
    return make_pdf(content + "ET\n");
}

QStringList pdf_reader_children()
{
    QStringList out;
    const QString me = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read from its closing bracket.
        const QString line = QString::fromUtf8(stat.readAll());
        // Skipping the bracket and the blank after it leaves the state first and the parent pid
        // second.
        const QStringList rest = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (line.contains(QLatin1String("(pdftotext)")) && rest.size() > 1 && rest.at(1) == me)
            out << pid;
    }
    return out;
}

} // namespace tessary::test
