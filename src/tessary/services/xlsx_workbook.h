#pragma once

// The .xlsx writing behind the export service, through the quorin-inbox-xlsx module
// (libxlsxwriter), loaded on the first call; without the module the writer is unavailable.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tessary::xlsx {

/// Whether the writer's module loads (the first call loads it, from any thread).
bool writer_available();
/// Why the writer cannot be used (empty when it can).
QString unavailable_reason();
/// The writer library's version text.
QString writer_version();

/// Writes one workbook, sheet after sheet and row after row, to a path (replacing whatever is
/// there). Each sheet gets its header row bold white on 263A58, vertically centred, the view
/// frozen below it, and the column widths given; nothing else is styled. Texts come as UTF-8;
/// a text one cell cannot hold is cut to what fits.
class Writer
{
public:
    /// Throws ExcelNotAvailable without a writer.
    explicit Writer(const QString& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add_sheet(const QString& title, const QStringList& headers);
    /// Data cells of the current sheet; rows count from 1 (row 0 holds the headers).
    void text(int row, int column, QByteArrayView utf8);
    void number(int row, int column, qint64 value);
    void real(int row, int column, double value);
    /// Column widths of the current sheet, in character-width units.
    void set_widths(const std::vector<double>& widths);
    /// Saves the file. Throws FileSystemError when it cannot be written.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tessary::xlsx
