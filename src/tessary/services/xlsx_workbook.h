#pragma once

// The .xlsx writing behind the export service: xlsx_workbook_xlsx.cpp with libxlsxwriter, or
// xlsx_workbook_stub.cpp when the build has no writer.

#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace tessary::xlsx {

/// An absent value (no cell), a text, or an integer (stays a number in the workbook).
using Cell = std::variant<std::monostate, QString, qint64>;

struct Sheet
{
    QString title;
    QStringList headers;
    std::vector<std::vector<Cell>> rows;
    std::vector<double> widths; // one per column, in character-width units
};

/// Whether this build carries a writer.
bool writer_available();
/// Why the writer cannot be used (empty when it can).
QString unavailable_reason();
/// The writer library's version text.
QString writer_version();

/// Writes the sheets in order to path (replacing whatever is there): header row bold white on
/// 263A58, vertically centred, frozen below row 1, the given column widths, nothing else styled.
/// Throws FileSystemError when the file cannot be written, ExcelNotAvailable without a writer.
void write_workbook(const QString& path, const std::vector<Sheet>& sheets);

} // namespace tessary::xlsx
