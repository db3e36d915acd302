#pragma once

#include <QByteArray>
#include <QString>

// Outlook's compressed RTF and the readable body inside RTF: the HTML or plain text that Outlook
// wrapped in RTF comes back out as it was, any other RTF becomes plain text. Pure functions over
// bytes, linear in their input and bounded in their output.
namespace tessary::rtf {

/// The readable body of one RTF document.
struct RtfBody
{
    bool html = false; ///< text is HTML: the RTF wrapped an HTML body (\fromhtml1)
    QString text;
    bool cut = false;  ///< text reached the limit and the rest was left out
};

/// The RTF held in a compressed-RTF value (the "LZFu" form, CRC checked, or the uncompressed
/// "MELA" form). Throws Error with a Japanese message when the value is damaged. At most
/// max_bytes come out; *cut tells whether more was there.
QByteArray decompress_rtf(const QByteArray& value, qsizetype max_bytes, bool* cut = nullptr);

/// The body an RTF document carries: the HTML of \fromhtml1, the text of \fromtext, or the text
/// of any other RTF. At most max_chars characters.
RtfBody decode_rtf(const QByteArray& rtf, qsizetype max_chars);

/// The readable text of an RTF document (a wrapped HTML body reduced to its text), for stored
/// .rtf files. At most max_chars characters.
QString rtf_to_text(const QByteArray& rtf, qsizetype max_chars);

} // namespace tessary::rtf
