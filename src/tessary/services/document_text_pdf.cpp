// PDF text through poppler-utils' pdftotext, run as a program of its own: a page that takes
// minutes or gigabytes ends with the process, killed at the bounds, and never holds the reader.
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcPdf, "tessary.services.documents")

/// What pdftotext's error stream says of a file it could not read (its messages are not
/// translated).
ExtractResult refused(const QByteArray& errors, int exit_code)
{
    if (errors.contains("Incorrect password") || exit_code == 3)
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_ENCRYPTED, {}};
    // A page count of 0, negative or past the file's objects (2^31-1) leaves no page to read.
    if (errors.contains("Invalid page count") || errors.contains("larger than number of objects")
        || errors.contains("Wrong page range"))
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_NO_PAGES, {}};
    return {FileTextState::FAILED, S::DOC_TEXT_PDF_BROKEN, {}};
}

/// The last complete UTF-8 sequence's end: output cut at a bound may end inside a character.
qsizetype whole_utf8(const QByteArray& bytes)
{
    qsizetype end = bytes.size();
    qsizetype k = end;
    while (k > 0 && k > end - 4 && (uchar(bytes.at(k - 1)) & 0xC0) == 0x80)
        --k;
    if (k == 0)
        return end;
    const uchar lead = uchar(bytes.at(k - 1));
    const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return end - (k - 1) >= need ? end : k - 1;
}

} // namespace

QString DocumentTextService::detail::pdftotext_path()
{
    // Beside the program first (the Windows folder ships it), then the system's search path.
    const QString name = QStringLiteral("pdftotext");
    const QString beside = QStandardPaths::findExecutable(name, {platform::program_dir()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(name) : beside;
}

bool DocumentTextService::detail::has_pdf()
{
    return !pdftotext_path().isEmpty();
}

ExtractResult DocumentTextService::detail::extract_pdf(const QString& path, const ExtractLimits& limits)
{
    const QString program = pdftotext_path();
    if (program.isEmpty())
        return {FileTextState::SKIPPED, S::DOC_TEXT_PDF_NO_READER, {}};
    platform::BoundedRun run;
    run.program = program;
    // The default layout (reading order, not the page's physical layout) is the one the index
    // has always held; "-" writes to the standard output.
    run.arguments = {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-eol"), QStringLiteral("unix"),
                     QDir::toNativeSeparators(path), QStringLiteral("-")};
    // A few bytes past the text bound tell the sink that the text went on.
    run.max_output_bytes = limits.max_text_bytes + 4;
    run.max_milliseconds = limits.max_seconds * 1000;
    run.max_memory_bytes = limits.max_reader_memory_bytes;
    run.cancelled = limits.cancelled;
    platform::BoundedResult r = platform::run_bounded(run);

    using End = platform::BoundedResult::End;
    if (r.end == End::NotStarted) {
        logging::warning(lcPdf(), QStringLiteral("pdftotext を起動できません: %1 (%2)").arg(r.start_error, program));
        return {FileTextState::SKIPPED, S::DOC_TEXT_PDF_NO_READER, {}};
    }
    if (r.end == End::Exited && r.exit_code != 0)
        return refused(r.errors, r.exit_code);
    if (r.end == End::Crashed && r.output.isEmpty())
        return {FileTextState::FAILED,
                S::fill(S::DOC_TEXT_PDF_STOPPED, {{"code", QString::number(r.exit_code)}}), {}};

    // The time bound was the process's; the sink's own clock starts now, so that text read just
    // inside the bound is kept.
    TextSink sink(limits);
    r.output.truncate(whole_utf8(r.output));
    // Pages end with a form feed; the index keeps a line break between pages instead.
    r.output.replace('\f', '\n');
    sink.append(QString::fromUtf8(r.output));
    ExtractResult result = sink.result();
    switch (r.end) {
    case End::TimeLimit:
    case End::Cancelled:
        result.state = FileTextState::PARTIAL;
        result.reason = S::fill(S::DOC_TEXT_TIME_LIMIT, {{"seconds", QString::number(limits.max_seconds)}});
        break;
    case End::OutputLimit:
        result.state = FileTextState::PARTIAL;
        if (result.reason.isEmpty())
            result.reason = S::fill(S::DOC_TEXT_SIZE_LIMIT,
                                    {{"mb", QString::number(limits.max_text_bytes / (1024.0 * 1024.0))}});
        break;
    case End::Crashed:
        // Text up to a stop (its memory bound among the causes) is kept, with why it ends there.
        result.state = FileTextState::PARTIAL;
        result.reason = S::fill(S::DOC_TEXT_PDF_STOPPED, {{"code", QString::number(r.exit_code)}});
        break;
    default:
        break;
    }
    return result;
}

} // namespace tessary
