// The management report's workbook through libxlsxwriter.
#include "tessary/services/xlsx_workbook.h"

#include "tessary/core/errors.h"
#include "tessary/core/strings.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace tessary::xlsx {

namespace {

// What one cell of the format can hold (counted here in UTF-16 units, which is never fewer than
// the code points the writer counts); the writer refuses a longer string outright.
constexpr int MAX_CELL_UNITS = 32767;

struct WorkbookDeleter
{
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// A literal "_xHHHH_" would be read back as an escaped character; the writer passes it
/// through, so it is protected the way the format defines ("_x005F" escapes the underscore).
bool starts_escape(QByteArrayView s, qsizetype i)
{
    return s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_' &&
           is_hex(s[i + 2]) && is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]);
}

/// Appends the text with literal escapes protected.
void append_escaped(QByteArrayView utf8, std::string& out)
{
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (starts_escape(utf8, i))
            out += "_x005F";
        out += utf8[i];
    }
}

bool starts_escape(const QString& s, qsizetype i)
{
    if (s[i] != u'_' || i + 6 >= s.size() || s[i + 1] != u'x' || s[i + 6] != u'_')
        return false;
    for (qsizetype k = 2; k <= 5; ++k)
        if (s[i + k].unicode() > 0x7F || !is_hex(char(s[i + k].unicode())))
            return false;
    return true;
}

/// The cell's text, NUL-terminated, escapes protected. Text longer than a cell can take is cut
/// between two user-perceived characters (an emoji or a letter with its combining marks stays
/// whole) and ends with the marker, all within the cell's limit.
void cell_text(QByteArrayView utf8, std::string& out)
{
    out.clear();
    const qsizetype n = utf8.size();
    const bool may_escape = utf8.indexOf(QByteArrayView("_x")) >= 0;
    if (!may_escape && n <= MAX_CELL_UNITS) { // every unit is at least one byte
        out.assign(utf8.data(), static_cast<size_t>(n));
        return;
    }
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        units += (c >= 0xF0 ? 2 : 1) + (may_escape && starts_escape(utf8, i) ? 6 : 0);
    }
    out.reserve(static_cast<size_t>(n) + 16);
    if (units <= MAX_CELL_UNITS) {
        append_escaped(utf8, out);
        return;
    }
    const QString text = QString::fromUtf8(utf8);
    const QString& marker = S::EXPORT_CELL_CUT_MARKER;
    const qsizetype budget = MAX_CELL_UNITS - marker.size();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    qsizetype used = 0;
    for (qsizetype b = graphemes.toNextBoundary(); b != -1; b = graphemes.toNextBoundary()) {
        for (qsizetype j = cut; j < b; ++j)
            used += 1 + (may_escape && starts_escape(text, j) ? 6 : 0);
        if (used > budget)
            break;
        cut = b;
    }
    append_escaped(text.left(cut).toUtf8(), out);
    out += marker.toStdString();
}

[[noreturn]] void fail_write(const QString& path, lxw_error err, int saved_errno)
{
    QString reason = QString::fromUtf8(lxw_strerror(err));
    if (saved_errno != 0)
        reason = QString::fromLocal8Bit(std::strerror(saved_errno)) + QStringLiteral(" (") + reason +
                 QStringLiteral(")");
    throw FileSystemError(QStringLiteral("Excel ファイルを書き込めません: %1: %2").arg(path, reason),
                          std::error_code(saved_errno, std::generic_category()));
}

} // namespace

struct Writer::Impl
{
    QString path;
    WorkbookPtr wb;
    lxw_format* header = nullptr;
    lxw_worksheet* sheet = nullptr;
    std::string buffer;
};

bool writer_available()
{
    return true;
}

QString unavailable_reason()
{
    return {};
}

QString writer_version()
{
    return QStringLiteral("libxlsxwriter " LXW_VERSION);
}

Writer::Writer(const QString& path) : d(std::make_unique<Impl>())
{
    d->path = path;
    const QByteArray file_name = QFile::encodeName(path);
    // Rows go out as they are written rather than piling up in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    d->wb.reset(workbook_new_opt(file_name.constData(), &options));
    if (!d->wb)
        throw std::bad_alloc();
    d->header = workbook_add_format(d->wb.get());
    format_set_bold(d->header);
    format_set_font_color(d->header, 0xFFFFFF);
    format_set_pattern(d->header, LXW_PATTERN_SOLID);
    format_set_bg_color(d->header, 0x263A58);
    format_set_align(d->header, LXW_ALIGN_VERTICAL_CENTER);
}

Writer::~Writer() = default;

void Writer::add_sheet(const QString& title, const QStringList& headers)
{
    d->sheet = workbook_add_worksheet(d->wb.get(), title.toUtf8().constData());
    if (!d->sheet)
        throw Error(QStringLiteral("シート「%1」を作成できません。").arg(title));
    for (int c = 0; c < headers.size(); ++c) {
        cell_text(headers.at(c).toUtf8(), d->buffer);
        worksheet_write_string(d->sheet, 0, static_cast<lxw_col_t>(c), d->buffer.c_str(), d->header);
    }
    worksheet_freeze_panes(d->sheet, 1, 0);
}

void Writer::text(int row, int column, QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return; // an empty text is an empty cell
    cell_text(utf8, d->buffer);
    worksheet_write_string(d->sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                           d->buffer.c_str(), nullptr);
}

void Writer::number(int row, int column, qint64 value)
{
    worksheet_write_number(d->sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                           static_cast<double>(value), nullptr);
}

void Writer::set_widths(const std::vector<double>& widths)
{
    for (size_t c = 0; c < widths.size(); ++c)
        worksheet_set_column(d->sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                             widths[c], nullptr);
}

void Writer::close()
{
    errno = 0;
    const lxw_error err = workbook_close(d->wb.release()); // frees the workbook whatever happens
    const int saved_errno = errno;
    if (err != LXW_NO_ERROR)
        fail_write(d->path, err, saved_errno);
}

} // namespace tessary::xlsx
