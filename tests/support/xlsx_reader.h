#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tessary::test {

/// Why exported files cannot be read back here (no python3 or openpyxl), or empty when they can.
QString export_reader_missing();

/// Reads an exported CSV file with Python's csv module: "bom", "terminators_ok", "records".
QJsonObject read_csv_export(const QString& path);

/// Reads a workbook with openpyxl: "sheets", each with "title", "freeze", "widths" (column letter
/// to the stored width), "rows" (cell values, numbers as numbers), "header_style",
/// "data_styled", "auto_filter"; and "raw_strings", the cell texts as stored in the file.
QJsonObject read_xlsx_export(const QString& path);

/// The width a user sees in the spreadsheet for a stored column width (the writer adds the
/// cell padding of 5 pixels at 7 pixels per character).
double displayed_width(double stored);

} // namespace tessary::test
