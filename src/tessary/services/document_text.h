#pragma once

// Reading the text of a stored file for search: PDF, Office Open XML (Word, Excel, PowerPoint),
// plain text and CSV, RTF, and the source mail. Reads only: a stored file is never changed.

#include "tessary/core/config.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace tessary {

/// The bounds of one file's reading.
struct ExtractLimits
{
    int max_seconds = 10;
    qint64 max_text_bytes = 4LL * 1024 * 1024; // as UTF-8
    qint64 max_file_bytes = 256LL * 1024 * 1024; // larger files are skipped unread
    // A zip container (Office files) is refused beyond these: a small file that would inflate
    // to gigabytes, or one of countless entries.
    qint64 max_zip_entries = 10000;
    qint64 max_zip_entry_bytes = 64LL * 1024 * 1024;
    qint64 max_zip_total_bytes = 256LL * 1024 * 1024;
    qint64 max_zip_ratio = 200; // uncompressed ÷ compressed, for entries over 1 MB
    // A reader run as a process of its own (pdftotext) gets this much memory.
    qint64 max_reader_memory_bytes = 1024LL * 1024 * 1024;
    /// Asked while a reader process runs; true ends it at once (the program is closing).
    std::function<bool()> cancelled;

    static ExtractLimits from(const InboxConfig& cfg);
};

/// The outcome: state as in FileTextState, the reason in Japanese (empty when done), the text.
struct ExtractResult
{
    QString state;
    QString reason;
    QString text;
};

/// Collects extracted text up to the limits of size and time; once either is reached it takes
/// no more and says which.
class TextSink
{
public:
    explicit TextSink(const ExtractLimits& limits);
    /// Appends; false once a limit is reached (the text then ends at the limit).
    bool append(QStringView piece);
    bool stopped() const { return !m_limit.isEmpty(); }
    /// False, with the time limit as the reason, once the time is up: for readers that spend
    /// long between appends.
    bool within_time();
    /// Takes no more, for the given reason (a bound of the file's structure).
    void stop(const QString& reason);
    /// The limit reached, in Japanese; empty while none is.
    const QString& limit_reason() const { return m_limit; }
    QString take() { return std::move(m_text); }
    /// done or partial with the limit's reason.
    ExtractResult result();

private:
    const ExtractLimits& m_limits;
    QElapsedTimer m_timer;
    QString m_text;
    qint64 m_bytes = 0;
    QString m_limit;
};

namespace DocumentTextService {
/// The text of the file at path; ext lower case without the dot. file_kind source_email reads a
/// mail: its body and its attachments' names. Never throws.
ExtractResult extract(const QString& path, const QString& ext, const QString& file_kind, const ExtractLimits& limits);

/// Whether ext is one whose text is read.
bool reads(const QString& ext);

namespace detail {
/// Plain text in UTF-8 (with or without its mark), UTF-16 with its byte-order mark, or else
/// cp932 (Shift_JIS as Windows writes it).
QString decode_text(const QByteArray& bytes);
/// An Office Open XML file (docx, xlsx, pptx and their kin) from its bytes.
ExtractResult extract_ooxml(const QByteArray& data, const QString& ext, const ExtractLimits& limits);
/// A PDF file, through pdftotext; skipped with the reason when there is none.
ExtractResult extract_pdf(const QString& path, const ExtractLimits& limits);
/// pdftotext beside the program, else on the search path; empty when there is none.
QString pdftotext_path();
/// Whether PDF files (pdftotext found) and Office files (the module loaded) are read.
bool has_pdf();
bool has_ooxml();
} // namespace detail
} // namespace DocumentTextService

} // namespace tessary
