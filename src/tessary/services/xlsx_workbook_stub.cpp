// Built without an .xlsx writer: the workbook export reports itself unavailable.
#include "tessary/services/export_service.h"
#include "tessary/services/xlsx_workbook.h"

namespace tessary::xlsx {

// Empty, but complete so the defaulted destructor can destroy the unique_ptr member.
struct Writer::Impl
{
};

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

// Every construction throws, so no Writer exists and the empty methods below are never reached on
// an object.
Writer::Writer(const QString&)
{
    throw ExcelNotAvailable(unavailable_reason());
}

Writer::~Writer() = default;

void Writer::add_sheet(const QString&, const QStringList&) {}
void Writer::text(int, int, QByteArrayView) {}
void Writer::number(int, int, qint64) {}
void Writer::real(int, int, double) {}
void Writer::set_widths(const std::vector<double>&) {}
void Writer::close() {}

} // namespace tessary::xlsx
