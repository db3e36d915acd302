/*
 * Turns a stored file into searchable text. Mail (by kind or extension) goes to the mail parser,
 * PDF and Office files to their readers, RTF and plain text are read here. Missing, oversized,
 * unsupported and unreadable files are refused before any text is kept. Each reader feeds a
 * TextSink, which counts kept text in UTF-8 bytes, watches elapsed time and turns into a result:
 * DONE when no limit was met, PARTIAL with the first limit's reason.
 */
#include "tessary/services/document_text.h"

#include "tessary/core/models.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/rtf_decoder.h"
#include "tessary/repositories/file_text_repository.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace tessary {

namespace {

const QStringList TEXT_EXTS = {QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("tsv"),
                               QStringLiteral("text"), QStringLiteral("md"), QStringLiteral("log")};
const QStringList OOXML_EXTS = {QStringLiteral("docx"), QStringLiteral("docm"), QStringLiteral("dotx"),
                                QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xltx"),
                                QStringLiteral("pptx"), QStringLiteral("pptm"), QStringLiteral("potx")};
const QStringList MAIL_EXTS = {QStringLiteral("eml"), QStringLiteral("msg")};

/// UTF-8 bytes of a piece, without encoding it.
qint64 utf8_size(QStringView piece)
{
    qint64 n = 0;
    for (const QChar ch : piece) {
        const char16_t u = ch.unicode();
        // A surrogate counts 2 per unit, so a pair counts 4 as in UTF-8: "é" is 2, "あ" is 3, an
        // emoji pair is 2+2.
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : ch.isSurrogate() ? 2 : 3;
    }
    return n;
}

ExtractResult failed(const QString& reason)
{
    return ExtractResult{FileTextState::FAILED, reason, {}};
}

ExtractResult extract_mail(const QString& path, const ExtractLimits& limits)
{
    // The file bound passes in whole megabytes, rounded down: 256 MB gives 256.
    MailParseResult mail = parse_mail(path, int(limits.max_file_bytes / (1024 * 1024)));
    if (!mail.ok) {
        mail.cleanup();
        return failed(S::DOC_TEXT_MAIL_BROKEN);
    }
    TextSink sink(limits);
    sink.append(mail.subject);
    sink.append(u"\n");
    // The plain-text body wins; the HTML body is stripped of its markup only when there is none.
    sink.append(mail.body_text.isEmpty() ? _strip_html(mail.body_html) : mail.body_text);
    for (const MailAttachment& a : mail.attachments) {
        sink.append(u"\n");
        sink.append(a.filename);
    }
    // The parsed mail is cleaned up on both the failing and the succeeding path.
    mail.cleanup();
    return sink.result();
}

} // namespace

ExtractLimits ExtractLimits::from(const InboxConfig& cfg)
{
    ExtractLimits limits;
    limits.max_seconds = cfg.extract_max_seconds;
    limits.max_text_bytes = qint64(cfg.extract_max_text_mb) * 1024 * 1024;
    return limits;
}

TextSink::TextSink(const ExtractLimits& limits) : m_limits(limits)
{
    m_timer.start();
}

bool TextSink::within_time()
{
    if (stopped())
        return false;
    // The bound is in seconds and the timer in milliseconds: 10 seconds allows 10000 ms.
    if (m_timer.elapsed() > qint64(m_limits.max_seconds) * 1000) {
        m_limit = S::fill(S::DOC_TEXT_TIME_LIMIT, {{"seconds", QString::number(m_limits.max_seconds)}});
        return false;
    }
    return true;
}

void TextSink::stop(const QString& reason)
{
    // Only the first limit met is kept as the reason.
    if (!stopped())
        m_limit = reason;
}

bool TextSink::append(QStringView piece)
{
    if (!within_time())
        return false;
    const qint64 bytes = utf8_size(piece);
    if (m_bytes + bytes <= m_limits.max_text_bytes) {
        m_text += piece;
        m_bytes += bytes;
        return true;
    }
    // The part that fits, never half a surrogate pair.
    qsizetype k = 0;
    while (k < piece.size()) {
        // A high surrogate steps together with its low partner; a lone one at the end steps alone.
        // With 4 bytes allowed, 2 kept and "あい" appended, "あ" needs 5, so nothing is added.
        const qsizetype step = piece.at(k).isHighSurrogate() && k + 1 < piece.size() ? 2 : 1;
        const qint64 b = utf8_size(piece.mid(k, step));
        if (m_bytes + b > m_limits.max_text_bytes)
            break;
        m_bytes += b;
        k += step;
    }
    m_text += piece.first(k);
    // The size reason gives the bound in megabytes: 4194304 bytes reads as 4.
    m_limit = S::fill(S::DOC_TEXT_SIZE_LIMIT, {{"mb", QString::number(m_limits.max_text_bytes / (1024.0 * 1024.0))}});
    return false;
}

ExtractResult TextSink::result()
{
    const bool partial = stopped();
    return ExtractResult{partial ? FileTextState::PARTIAL : FileTextState::DONE, m_limit, take()};
}

bool DocumentTextService::reads(const QString& ext)
{
    // Office and PDF count only when their reader is there at run time.
    return TEXT_EXTS.contains(ext) || MAIL_EXTS.contains(ext) || ext == QLatin1String("rtf")
        || (OOXML_EXTS.contains(ext) && detail::has_ooxml())
        || (ext == QLatin1String("pdf") && detail::has_pdf());
}

QString DocumentTextService::detail::decode_text(const QByteArray& bytes)
{
    // A UTF-8 mark is dropped before decoding.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return utf16(bytes.mid(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    // Only text that is valid UTF-8 throughout is taken as UTF-8.
    if (!utf8.hasError())
        return text;
    // Not UTF-8: what a Japanese Windows program writes. Undecodable bytes become U+FFFD.
    QStringDecoder cp932("windows-31j");
    // Some Qt builds know cp932 only as Shift_JIS.
    if (!cp932.isValid())
        cp932 = QStringDecoder("Shift_JIS");
    if (cp932.isValid())
        return cp932(bytes);
    // With neither codec available, the UTF-8 decoding with its replacement characters is
    // returned.
    return text;
}

ExtractResult DocumentTextService::extract(const QString& path, const QString& ext, const QString& file_kind,
                                           const ExtractLimits& limits)
{
    try {
        // A mail kind wins over the extension, so a source mail is never read as a PDF.
        const bool mail = file_kind == FileKind::SOURCE_EMAIL || MAIL_EXTS.contains(ext);
        const bool pdf = !mail && ext == QLatin1String("pdf");
        // Mail and PDF bypass reads(): a missing pdftotext is reported as skipped by extract_pdf.
        if (!mail && !pdf && !reads(ext))
            return {FileTextState::SKIPPED, S::DOC_TEXT_UNSUPPORTED, {}};
        const QFileInfo info(path);
        if (!info.isFile())
            return failed(S::DOC_TEXT_MISSING);
        // The size is judged before the file is opened, so an oversized file is never read.
        if (info.size() > limits.max_file_bytes)
            return {FileTextState::SKIPPED, S::DOC_TEXT_TOO_LARGE, {}};
        if (mail)
            return extract_mail(path, limits);
        if (pdf)
            return detail::extract_pdf(path, limits);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return failed(S::fill(S::DOC_TEXT_READ_FAILED, {{"detail", file.errorString()}}));
        // Plain text needs no more bytes than the text it may keep (UTF-16 takes two per unit).
        const bool plain = TEXT_EXTS.contains(ext);
        // With 4 MB of text allowed, a plain file reads at most 8 MB plus 4 bytes, room for its
        // mark.
        const QByteArray data = file.read(plain ? limits.max_text_bytes * 2 + 4 : limits.max_file_bytes);
        file.close();
        if (OOXML_EXTS.contains(ext))
            return detail::extract_ooxml(data, ext, limits);
        TextSink sink(limits);
        if (ext == QLatin1String("rtf"))
            // One character more than the limit's bytes can hold, so that the sink sees the cut.
            sink.append(rtf::rtf_to_text(data, limits.max_text_bytes + 1));
        else
            sink.append(detail::decode_text(data));
        return sink.result();
    } catch (const std::exception& e) {
        return failed(S::fill(S::DOC_TEXT_READ_FAILED, {{"detail", QString::fromLocal8Bit(e.what())}}));
    }
}

} // namespace tessary
