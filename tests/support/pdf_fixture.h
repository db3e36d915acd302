#pragma once

// PDF files written at test time: small, and hostile where a test needs it.

#include <QByteArray>
#include <QStringList>

namespace tessary::test {

/// A one-page PDF drawing content in Helvetica, whose page tree claims count pages.
QByteArray make_pdf(const QByteArray& content, qint64 count = 1);

/// One page of 40,000 one-letter glyphs placed in shuffled order: putting them back in reading
/// order takes pdftotext seconds and most of 100 MB.
QByteArray shuffled_glyphs_pdf();

/// The pdftotext processes this process started that are still there, by process id (read from
/// /proc on Linux; always empty elsewhere).
QStringList pdf_reader_children();

} // namespace tessary::test
