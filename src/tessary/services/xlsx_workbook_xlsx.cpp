// The management report's workbook through libxlsxwriter.
#include "tessary/services/xlsx_workbook.h"

#include "tessary/errors.h"

#include <QFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessary::xlsx {

namespace {

// What one cell of the format can hold; libxlsxwriter refuses a longer string outright.
constexpr qsizetype MAX_CELL_CHARS = 32767;

struct WorkbookDeleter
{
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

qsizetype code_points(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate())
            ++n;
    return n;
}

/// Cuts to at most n UTF-16 units without splitting a surrogate pair.
QString cut(const QString& s, qsizetype n)
{
    if (s.size() <= n)
        return s;
    if (n > 0 && s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(n);
}

bool is_hex_digit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

/// The format reads "_xHHHH_" as an escaped character; the writer passes it through, so a
/// literal one is protected the way the format defines ("_x005F" escapes the underscore).
QString escape_literal_escapes(const QString& s)
{
    if (!s.contains(QLatin1String("_x")))
        return s;
    QString out;
    out.reserve(s.size() + 12);
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s.at(i) == u'_' && i + 6 < n && s.at(i + 1) == u'x' && s.at(i + 6) == u'_') {
            bool hex = true;
            for (qsizetype k = i + 2; k < i + 6; ++k)
                hex = hex && is_hex_digit(s.at(k).unicode());
            if (hex)
                out += QLatin1String("_x005F");
        }
        out += s.at(i);
    }
    return out;
}

/// The text as the cell will hold it: escapes protected, cut to what one cell can take.
QByteArray cell_text(const QString& text)
{
    QString raw = cut(text, MAX_CELL_CHARS);
    QString escaped = escape_literal_escapes(raw);
    while (code_points(escaped) > MAX_CELL_CHARS) {
        raw = cut(raw, raw.size() - (code_points(escaped) - MAX_CELL_CHARS));
        escaped = escape_literal_escapes(raw);
    }
    return escaped.toUtf8(); // always valid UTF-8: the writer copies bytes unchecked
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

void write_workbook(const QString& path, const std::vector<Sheet>& sheets)
{
    const QByteArray file_name = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    WorkbookPtr wb(workbook_new_opt(file_name.constData(), &options));
    if (!wb)
        throw std::bad_alloc();

    lxw_format* header = workbook_add_format(wb.get());
    format_set_bold(header);
    format_set_font_color(header, 0xFFFFFF);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x263A58);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);

    for (const Sheet& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb.get(), sheet.title.toUtf8().constData());
        if (!ws)
            throw Error(QStringLiteral("シート「%1」を作成できません。").arg(sheet.title));
        for (int c = 0; c < sheet.headers.size(); ++c)
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                                   cell_text(sheet.headers.at(c)).constData(), header);
        worksheet_freeze_panes(ws, 1, 0);
        for (size_t c = 0; c < sheet.widths.size(); ++c)
            worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 sheet.widths[c], nullptr);

        lxw_row_t row = 1;
        for (const std::vector<Cell>& cells : sheet.rows) {
            for (size_t c = 0; c < cells.size(); ++c) {
                const Cell& cell = cells[c];
                const auto col = static_cast<lxw_col_t>(c);
                if (const auto* text = std::get_if<QString>(&cell)) {
                    if (!text->isEmpty())
                        worksheet_write_string(ws, row, col, cell_text(*text).constData(), nullptr);
                } else if (const auto* number = std::get_if<qint64>(&cell)) {
                    worksheet_write_number(ws, row, col, static_cast<double>(*number), nullptr);
                }
            }
            ++row;
        }
    }

    errno = 0;
    const lxw_error err = workbook_close(wb.release()); // frees the workbook whatever happens
    const int saved_errno = errno;
    if (err != LXW_NO_ERROR)
        fail_write(path, err, saved_errno);
}

} // namespace tessary::xlsx
