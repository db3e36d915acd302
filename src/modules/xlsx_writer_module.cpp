// The quorin-inbox-xlsx module: workbooks through libxlsxwriter, behind the plain C table of
// tessary/services/xlsx_writer_abi.h. Only the table's entry is exported.
#include "module_export.h"
#include "tessary/services/xlsx_writer_abi.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// One open workbook: its header format, made once in open(), and the worksheet that text(),
// number() and width() write to, which each add_sheet() call replaces.
struct Book
{
    lxw_workbook* workbook = nullptr;
    lxw_format* header = nullptr;
    lxw_worksheet* sheet = nullptr;
};

void* open(const char* path)
{
    // Rows go out as they are written rather than piling up in memory.
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter writes each row out when a later row is started, so
    // cells should be written row by row, top to bottom.
    options.constant_memory = LXW_TRUE;
    auto* book = new (std::nothrow) Book;
    // Null comes back when the Book cannot be allocated or the workbook cannot be created for
    // `path`.
    if (!book)
        return nullptr;
    book->workbook = workbook_new_opt(path, &options);
    if (!book->workbook) {
        delete book;
        return nullptr;
    }
    // The format belongs to the workbook and is freed with it; every sheet's header row uses it.
    book->header = workbook_add_format(book->workbook);
    format_set_bold(book->header);
    format_set_font_color(book->header, 0xFFFFFF);
    format_set_pattern(book->header, LXW_PATTERN_SOLID);
    format_set_bg_color(book->header, 0x263A58);
    format_set_align(book->header, LXW_ALIGN_VERTICAL_CENTER);
    return book;
}

// `headers` must hold `count` strings; they fill row 0, and freezing one row keeps them in view
// while scrolling. A name libxlsxwriter refuses gives -1 and leaves `sheet` null.
int add_sheet(void* handle, const char* name, const char* const* headers, size_t count)
{
    auto* book = static_cast<Book*>(handle);
    book->sheet = workbook_add_worksheet(book->workbook, name);
    if (!book->sheet)
        return -1;
    for (size_t c = 0; c < count; ++c)
        worksheet_write_string(book->sheet, 0, static_cast<lxw_col_t>(c), headers[c], book->header);
    worksheet_freeze_panes(book->sheet, 1, 0);
    return 0;
}

void text(void* handle, uint32_t row, uint16_t column, const char* utf8)
{
    // Row and column are zero-based, so after add_sheet row 0 already holds the headers and data
    // starts at row 1.
    worksheet_write_string(static_cast<Book*>(handle)->sheet, row, column, utf8, nullptr);
}

void number(void* handle, uint32_t row, uint16_t column, double value)
{
    worksheet_write_number(static_cast<Book*>(handle)->sheet, row, column, value, nullptr);
}

void width(void* handle, uint16_t column, double value)
{
    // First and last column are the same, so only that one column gets the width.
    worksheet_set_column(static_cast<Book*>(handle)->sheet, column, column, value, nullptr);
}

// The Book is freed in every case, so the handle must not be used again after close(); the result
// is 0 or libxlsxwriter's error code.
int close(void* handle, char* error, size_t error_size, int* saved_errno)
{
    auto* book = static_cast<Book*>(handle);
    // Cleared first so a value left by an earlier call is not reported as this close's cause.
    errno = 0;
    const lxw_error err = workbook_close(book->workbook); // frees the workbook whatever happens
    const int errno_after = errno;
    delete book;
    // errno is handed back only when the close failed; a success always reports 0.
    if (saved_errno)
        *saved_errno = err == LXW_NO_ERROR ? 0 : errno_after;
    if (err != LXW_NO_ERROR && error && error_size > 0) {
        const char* reason = lxw_strerror(err);
        const size_t n = std::min(std::strlen(reason), error_size - 1);
        std::memcpy(error, reason, n);
        error[n] = '\0';
    }
    return err == LXW_NO_ERROR ? 0 : static_cast<int>(err);
}

// For a workbook that will not be closed: frees it without writing the file. The handle must not
// be used afterwards.
void discard(void* handle)
{
    auto* book = static_cast<Book*>(handle);
    lxw_workbook_free(book->workbook);
    delete book;
}

const TessaryXlsxWriter TABLE{TESSARY_XLSX_WRITER_ABI, "libxlsxwriter " LXW_VERSION, open, add_sheet, text, number,
                              width, close, discard};

} // namespace

TESSARY_MODULE_EXPORT const TessaryXlsxWriter* tessary_xlsx_writer()
{
    return &TABLE;
}
