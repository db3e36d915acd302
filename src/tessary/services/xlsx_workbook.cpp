// The management report's workbook, written through the quorin-inbox-xlsx module
// (libxlsxwriter), which is loaded the first time a workbook is asked for.
#include "tessary/services/xlsx_workbook.h"

#include "tessary/core/errors.h"
#include "tessary/core/modules.h"
#include "tessary/core/strings.h"
#include "tessary/services/export_service.h"
#include "tessary/services/xlsx_writer_abi.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessary::xlsx {

namespace {

// What one cell of the format can hold (counted here in UTF-16 units, which is never fewer than
// the code points the writer counts); the writer refuses a longer string outright.
constexpr int MAX_CELL_UNITS = 32767;

const modules::Loaded& loaded()
{
    static const modules::Loaded once =
        modules::load("quorin-inbox-xlsx", TESSARY_XLSX_WRITER_ENTRY, TESSARY_XLSX_WRITER_ABI);
    return once;
}

const TessaryXlsxWriter* module()
{
    return static_cast<const TessaryXlsxWriter*>(loaded().table);
}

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

[[noreturn]] void fail_write(const QString& path, const char* error, int saved_errno)
{
    QString reason = QString::fromUtf8(error);
    if (saved_errno != 0)
        reason = QString::fromLocal8Bit(std::strerror(saved_errno)) + QStringLiteral(" (") + reason +
                 QStringLiteral(")");
    throw FileSystemError(QStringLiteral("Excel ファイルを書き込めません: %1: %2").arg(path, reason),
                          std::error_code(saved_errno, std::generic_category()));
}

uint32_t row_index(int row)
{
    return static_cast<uint32_t>(row);
}

uint16_t column_index(int column)
{
    return static_cast<uint16_t>(column);
}

} // namespace

struct Writer::Impl
{
    const TessaryXlsxWriter* writer = nullptr;
    void* book = nullptr; // null once closed
    QString path;
    std::string buffer;

    ~Impl()
    {
        if (book)
            writer->discard(book);
    }
};

bool writer_available()
{
    return module() != nullptr;
}

QString unavailable_reason()
{
    return module() ? QString() : QStringLiteral("Excel 書き出しモジュール (quorin-inbox-xlsx) を読み込めません。");
}

QString writer_version()
{
    if (!module())
        throw ExcelNotAvailable(unavailable_reason());
    return QString::fromUtf8(module()->version);
}

Writer::Writer(const QString& path) : d(std::make_unique<Impl>())
{
    d->writer = module();
    if (!d->writer)
        throw ExcelNotAvailable(unavailable_reason());
    d->path = path;
    d->book = d->writer->open(QFile::encodeName(path).constData());
    if (!d->book)
        throw std::bad_alloc();
}

Writer::~Writer() = default;

void Writer::add_sheet(const QString& title, const QStringList& headers)
{
    std::vector<std::string> texts(size_t(headers.size()));
    std::vector<const char*> pointers;
    for (qsizetype c = 0; c < headers.size(); ++c) {
        cell_text(headers.at(c).toUtf8(), texts[size_t(c)]);
        pointers.push_back(texts[size_t(c)].c_str());
    }
    if (d->writer->add_sheet(d->book, title.toUtf8().constData(), pointers.data(), pointers.size()) != 0)
        throw Error(QStringLiteral("シート「%1」を作成できません。").arg(title));
}

void Writer::text(int row, int column, QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return; // an empty text is an empty cell
    cell_text(utf8, d->buffer);
    d->writer->text(d->book, row_index(row), column_index(column), d->buffer.c_str());
}

void Writer::number(int row, int column, qint64 value)
{
    d->writer->number(d->book, row_index(row), column_index(column), static_cast<double>(value));
}

void Writer::real(int row, int column, double value)
{
    d->writer->number(d->book, row_index(row), column_index(column), value);
}

void Writer::set_widths(const std::vector<double>& widths)
{
    for (size_t c = 0; c < widths.size(); ++c)
        d->writer->width(d->book, column_index(int(c)), widths[c]);
}

void Writer::close()
{
    char error[256] = {};
    int saved_errno = 0;
    // The module frees the workbook whatever happens.
    const int err = d->writer->close(std::exchange(d->book, nullptr), error, sizeof error, &saved_errno);
    if (err != 0)
        fail_write(d->path, error, saved_errno);
}

} // namespace tessary::xlsx
