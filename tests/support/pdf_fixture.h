#pragma once

// PDF files written at test time: small, and hostile where a test needs it.

#include <QByteArray>
#include <QStringList>

namespace tessary::test {

/// A one-page PDF drawing content in Helvetica, whose page tree claims count pages.
QByteArray make_pdf(const QByteArray& content, qint64 count = 1);

/// One page of side × side one-letter glyphs placed in shuffled order. Putting them back in
/// reading order costs pdftotext more than linear time: 40,000 glyphs take about 0.6 s and 70 MB
/// on a quiet machine, 160,000 about 10 s, so that one outlasts a 1 s bound on any machine.
QByteArray shuffled_glyphs_pdf(int side = 200);

/// The pdftotext processes this process started that are still there, by process id (read from
/// /proc on Linux; always empty elsewhere).
QStringList pdf_reader_children();

} // namespace tessary::test
