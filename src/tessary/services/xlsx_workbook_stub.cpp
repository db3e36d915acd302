// Built without an .xlsx writer: the workbook export reports itself unavailable.
#include "tessary/services/export_service.h"
#include "tessary/services/xlsx_workbook.h"

namespace tessary::xlsx {

bool writer_available()
{
    return false;
}

QString unavailable_reason()
{
    return QStringLiteral("Excel 書き出しライブラリ (libxlsxwriter) が組み込まれていません。");
}

QString writer_version()
{
    throw ExcelNotAvailable(unavailable_reason());
}

void write_workbook(const QString&, const std::vector<Sheet>&)
{
    throw ExcelNotAvailable(unavailable_reason());
}

} // namespace tessary::xlsx
