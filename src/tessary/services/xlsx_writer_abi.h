#pragma once

// The plain C table between the program and its quorin-inbox-xlsx module (libxlsxwriter): the
// workbook is written through it, so the writer's library is loaded only when a workbook is.

#include <cstddef>
#include <cstdint>

extern "C" {

/// What the module offers. Texts are UTF-8 and NUL-terminated; a workbook handle is the module's.
struct TessaryXlsxWriter
{
    int abi; // TESSARY_XLSX_WRITER_ABI
    const char* version; // e.g. "libxlsxwriter 1.1.5"
    /// A new workbook at path that writes rows out as they come, or null when none can be made.
    void* (*open)(const char* path);
    /// A new current sheet with its header row (bold white on 263A58, vertically centred) and
    /// the view frozen below it: 0, or -1 when the sheet cannot be made.
    int (*add_sheet)(void* book, const char* name, const char* const* headers, size_t count);
    void (*text)(void* book, uint32_t row, uint16_t column, const char* utf8);
    void (*number)(void* book, uint32_t row, uint16_t column, double value);
    /// One column's width in character-width units.
    void (*width)(void* book, uint16_t column, double width);
    /// Saves the file and frees the workbook whatever happens: 0, or the writer's error with its
    /// text in error (cut to fit, always terminated) and the errno it left in saved_errno.
    int (*close)(void* book, char* error, size_t error_size, int* saved_errno);
    /// Frees the workbook without saving it.
    void (*discard)(void* book);
};

}

inline constexpr int TESSARY_XLSX_WRITER_ABI = 1;
inline constexpr const char* TESSARY_XLSX_WRITER_ENTRY = "tessary_xlsx_writer";
