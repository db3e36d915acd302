#include "tessary/services/export_service.h"

#include "tessary/clock.h"
#include "tessary/logging.h"
#include "tessary/models.h"
#include "tessary/services/dashboard_service.h"
#include "tessary/services/xlsx_workbook.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcExport, "tessary.services.export_service")

const QString CSV_LABEL = QStringLiteral("受付一覧");
const QString XLSX_LABEL = QStringLiteral("管理レポート");

std::optional<bool>& availability_override()
{
    static std::optional<bool> value;
    return value;
}

// --- Output names -------------------------------------------------------------------------

/// stem + "__N" + extension for the first N from 1 whose file does not exist; the name itself
/// when it is free.
QString _next_available(const QString& path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QString dir = info.path();
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    const QString ext = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    for (int n = 1;; ++n) {
        const QString candidate = QDir(dir).filePath(stem + QStringLiteral("__%1").arg(n) + ext);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString _resolve_output_path(const QString& dir, const QString& label, const QString& ext)
{
    const QString stamp = clock::now().toString(QStringLiteral("yyyyMMdd_HHmm"));
    return _next_available(
        QDir(dir).filePath(QStringLiteral("Quorin_Inbox_%1_%2.%3").arg(label, stamp, ext)));
}

std::filesystem::path fs_path(const QString& p)
{
    const QByteArray utf8 = p.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                               static_cast<size_t>(utf8.size())));
}

/// Creates a folder with its parents; the system's reason when that fails.
void ensure_dir(const QString& dir)
{
    std::error_code ec;
    const auto p = fs_path(dir);
    std::filesystem::create_directories(p, ec);
    if (!ec && !std::filesystem::is_directory(p, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        throw FileSystemError(QStringLiteral("出力先フォルダを作成できません: %1: %2")
                                  .arg(QDir::toNativeSeparators(dir),
                                       QString::fromLocal8Bit(ec.message())),
                              ec);
}

QString output_dir(const InboxConfig& cfg, const QString& out_dir)
{
    if (out_dir.isEmpty())
        return get_export_dir(cfg);
    ensure_dir(out_dir);
    return out_dir;
}

[[noreturn]] void raise_file_error(const QString& path, const QFileDevice& f)
{
    throw FileSystemError(QStringLiteral("ファイルを書き込めません: %1: %2")
                              .arg(QDir::toNativeSeparators(path), f.errorString()));
}

/// Writes a new file: fill() writes a temporary file in the target's folder, which is then
/// renamed into place without replacing anything. Nothing partial is left behind on failure; if
/// another instance took the name meanwhile, the next free name is used. Returns the final path.
template <typename Fill>
QString publish_new_file(const QString& target, Fill&& fill)
{
    QTemporaryFile tmp(QDir(QFileInfo(target).path()).filePath(QStringLiteral(".Quorin_Inbox_XXXXXX.part")));
    if (!tmp.open())
        raise_file_error(target, tmp);
    fill(tmp);
    QString final_path = target;
    for (int attempt = 0;; ++attempt) {
        if (tmp.rename(final_path)) {
            tmp.setAutoRemove(false);
            return final_path;
        }
        if (!QFileInfo::exists(final_path) || attempt >= 100)
            raise_file_error(final_path, tmp);
        final_path = _next_available(final_path);
    }
}

// --- Cells ----------------------------------------------------------------------------------

QString label_and_code(const QString& label, const QString& code)
{
    return label + QStringLiteral("（") + code + QStringLiteral("）");
}

/// One cell of the incident list: NULL as empty text, the code columns as label and code,
/// integers stay integers, everything else as stored.
xlsx::Cell _format_cell(ExportRow::Column key, const QVariant& value)
{
    if (value.isNull())
        return QString();
    switch (key) {
    case ExportRow::Status:
        return label_and_code(IncidentStatus::label(value.toString()), value.toString());
    case ExportRow::WaitingOn:
        return label_and_code(WaitingOn::label(value.toString()), value.toString());
    case ExportRow::SourceType:
        return label_and_code(SourceType::label(value.toString()), value.toString());
    case ExportRow::Priority:
        return label_and_code(Priority::label(value.toString()), value.toString());
    default:
        break;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return value.toString();
    }
}

/// The row key of each INCIDENT_COLUMNS entry as an ExportRow column.
std::vector<ExportRow::Column> incident_column_keys()
{
    std::vector<ExportRow::Column> keys;
    for (const auto& column : INCIDENT_COLUMNS)
        keys.push_back(static_cast<ExportRow::Column>(ExportRow::KEYS.indexOf(column.first)));
    return keys;
}

QStringList incident_headers()
{
    QStringList headers;
    for (const auto& column : INCIDENT_COLUMNS)
        headers << column.second;
    return headers;
}

bool is_removed_control(char16_t c)
{
    return c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
}

/// Drops the control characters the workbook format cannot hold; tab, LF and CR stay.
QString strip_controls(const QString& text)
{
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    const QChar* p = begin;
    while (p != end && !is_removed_control(p->unicode()))
        ++p;
    if (p == end)
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar* q = begin; q != end; ++q)
        if (!is_removed_control(q->unicode()))
            out += *q;
    return out;
}

xlsx::Cell workbook_cell(xlsx::Cell cell)
{
    if (auto* text = std::get_if<QString>(&cell))
        *text = strip_controls(*text);
    return cell;
}

xlsx::Cell optional_int(const std::optional<int>& v)
{
    return v ? xlsx::Cell(qint64(*v)) : xlsx::Cell();
}

// --- Column widths --------------------------------------------------------------------------

double value_width(const xlsx::Cell& cell)
{
    if (const auto* number = std::get_if<qint64>(&cell))
        return QString::number(*number).size();
    const QString& text = std::get<QString>(cell);
    double width = 0;
    int chars = 0;
    for (qsizetype i = 0; i < text.size() && chars < 80; ++i, ++chars) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character in two code units
        width += c > 0x7F ? 1.8 : 1.0;
    }
    return width;
}

/// Per column: 1.5 per header character but at least 8, widened to the widest value's estimate
/// (first 80 characters, 1.8 per non-ASCII character), plus 2, at most 60.
std::vector<double> _autosize(const QStringList& headers,
                              const std::vector<std::vector<xlsx::Cell>>& rows)
{
    std::vector<double> widths;
    for (const QString& h : headers)
        widths.push_back(std::max(8.0, 1.5 * static_cast<double>(h.toUcs4().size())));
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            if (!std::holds_alternative<std::monostate>(row[c]))
                widths[c] = std::max(widths[c], value_width(row[c]));
    for (double& w : widths)
        w = std::min(w + 2.0, 60.0);
    return widths;
}

xlsx::Sheet make_sheet(const QString& title, const QStringList& headers,
                       std::vector<std::vector<xlsx::Cell>> rows)
{
    xlsx::Sheet sheet;
    sheet.title = title;
    sheet.headers = headers;
    sheet.widths = _autosize(headers, rows);
    sheet.rows = std::move(rows);
    return sheet;
}

// --- Sheets ---------------------------------------------------------------------------------

xlsx::Sheet incident_sheet(const QList<ExportRow>& export_rows)
{
    const auto keys = incident_column_keys();
    std::vector<std::vector<xlsx::Cell>> rows;
    rows.reserve(static_cast<size_t>(export_rows.size()));
    for (const ExportRow& r : export_rows) {
        std::vector<xlsx::Cell> cells;
        cells.reserve(keys.size());
        for (ExportRow::Column k : keys)
            cells.push_back(workbook_cell(_format_cell(k, r[k])));
        rows.push_back(std::move(cells));
    }
    return make_sheet(CSV_LABEL, incident_headers(), std::move(rows));
}

xlsx::Sheet brief_sheet(const QString& title, const QStringList& headers,
                        const QList<IncidentBriefRow>& brief, bool overdue)
{
    std::vector<std::vector<xlsx::Cell>> rows;
    rows.reserve(static_cast<size_t>(brief.size()));
    for (const IncidentBriefRow& b : brief) {
        std::vector<xlsx::Cell> cells{
            b.incident_no,
            b.title,
            b.requester_name,
            b.assigned_to,
            label_and_code(IncidentStatus::label(b.status), b.status),
            label_and_code(WaitingOn::label(b.waiting_on), b.waiting_on),
        };
        if (overdue) {
            cells.push_back(b.due_date);
            cells.push_back(optional_int(b.days_since_received));
            cells.push_back(optional_int(b.days_overdue));
        } else {
            cells.push_back(b.received_at);
            cells.push_back(optional_int(b.days_since_received));
            cells.push_back(optional_int(b.days_since_updated));
        }
        cells.push_back(b.updated_at);
        for (auto& cell : cells)
            cell = workbook_cell(std::move(cell));
        rows.push_back(std::move(cells));
    }
    return make_sheet(title, headers, std::move(rows));
}

xlsx::Sheet assignee_sheet(const QList<AssigneeRow>& summary)
{
    std::vector<std::vector<xlsx::Cell>> rows;
    for (const AssigneeRow& a : summary)
        rows.push_back({workbook_cell(a.assignee_label), qint64(a.new_count),
                        qint64(a.legal_working_count), qint64(a.requester_waiting_count),
                        qint64(a.external_waiting_count), qint64(a.internal_waiting_count),
                        qint64(a.on_hold_count), qint64(a.overdue_count), qint64(a.total_open),
                        qint64(a.completed_count)});
    return make_sheet(QStringLiteral("担当者別"), ASSIGNEE_COLUMNS, std::move(rows));
}

xlsx::Sheet group_sheet(const QString& title, const QStringList& headers,
                        const QList<CategoryRow>& groups)
{
    std::vector<std::vector<xlsx::Cell>> rows;
    for (const CategoryRow& g : groups)
        rows.push_back({workbook_cell(g.label), qint64(g.open_count), qint64(g.completed_count),
                        qint64(g.total_count)});
    return make_sheet(title, headers, std::move(rows));
}

// --- CSV ------------------------------------------------------------------------------------

/// Appends one field: quoted only when it holds a comma, a double quote, CR or LF.
void append_csv_field(QByteArray& out, const QByteArray& utf8)
{
    bool quote = false;
    for (const char ch : utf8) {
        if (ch == ',' || ch == '"' || ch == '\r' || ch == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char ch : utf8) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}

void append_csv_cell(QByteArray& out, const xlsx::Cell& cell)
{
    if (const auto* number = std::get_if<qint64>(&cell))
        out += QByteArray::number(*number);
    else if (const auto* text = std::get_if<QString>(&cell))
        append_csv_field(out, text->toUtf8());
}

void write_chunk(QFileDevice& f, QByteArray& buffer, const QString& target)
{
    if (f.write(buffer) != buffer.size())
        raise_file_error(target, f);
    buffer.clear();
}

} // namespace

const QList<QPair<QString, QString>> INCIDENT_COLUMNS = {
    {QStringLiteral("incident_no"), QStringLiteral("受付番号")},
    {QStringLiteral("received_at"), QStringLiteral("受付日時")},
    {QStringLiteral("title"), QStringLiteral("件名")},
    {QStringLiteral("category"), QStringLiteral("種別")},
    {QStringLiteral("priority"), QStringLiteral("重要度")},
    {QStringLiteral("requester_name"), QStringLiteral("依頼者")},
    {QStringLiteral("requester_email"), QStringLiteral("依頼者メール")},
    {QStringLiteral("requester_department"), QStringLiteral("依頼者部署")},
    {QStringLiteral("source_type"), QStringLiteral("依頼元")},
    {QStringLiteral("assigned_to"), QStringLiteral("担当者")},
    {QStringLiteral("status"), QStringLiteral("ステータス")},
    {QStringLiteral("waiting_on"), QStringLiteral("現在の待ち先")},
    {QStringLiteral("due_date"), QStringLiteral("期限")},
    {QStringLiteral("updated_at"), QStringLiteral("最終更新")},
    {QStringLiteral("completed_at"), QStringLiteral("完了日時")},
    {QStringLiteral("file_count"), QStringLiteral("添付数")},
    {QStringLiteral("source_subject"), QStringLiteral("元メール件名")},
    {QStringLiteral("source_sender"), QStringLiteral("元メール送信者")},
    {QStringLiteral("source_received_at"), QStringLiteral("元メール受信日時")},
    {QStringLiteral("body_text"), QStringLiteral("本文")},
};

const QStringList OVERDUE_COLUMNS = {
    QStringLiteral("受付番号"), QStringLiteral("件名"),         QStringLiteral("依頼者"),
    QStringLiteral("担当者"),   QStringLiteral("ステータス"),   QStringLiteral("現在の待ち先"),
    QStringLiteral("期限"),     QStringLiteral("経過日数"),     QStringLiteral("超過日数"),
    QStringLiteral("最終更新"),
};

const QStringList STALE_COLUMNS = {
    QStringLiteral("受付番号"), QStringLiteral("件名"),       QStringLiteral("依頼者"),
    QStringLiteral("担当者"),   QStringLiteral("ステータス"), QStringLiteral("現在の待ち先"),
    QStringLiteral("受付日時"), QStringLiteral("経過日数"),   QStringLiteral("更新からの経過日数"),
    QStringLiteral("最終更新"),
};

const QStringList ASSIGNEE_COLUMNS = {
    QStringLiteral("担当者"),   QStringLiteral("未着手"),   QStringLiteral("法務対応中"),
    QStringLiteral("依頼者待ち"), QStringLiteral("外部待ち"), QStringLiteral("社内待ち"),
    QStringLiteral("保留"),     QStringLiteral("期限超過"), QStringLiteral("active 合計"),
    QStringLiteral("完了"),
};

const QStringList SOURCE_COLUMNS = {
    QStringLiteral("依頼元"), QStringLiteral("active"), QStringLiteral("完了"), QStringLiteral("累計")};

const QStringList CATEGORY_COLUMNS = {
    QStringLiteral("種別"), QStringLiteral("active"), QStringLiteral("完了"), QStringLiteral("累計")};

QString get_export_dir(const InboxConfig& cfg)
{
    const QString dir = QDir(cfg.resolved_data_root()).filePath(QStringLiteral("exports"));
    ensure_dir(dir);
    return dir;
}

bool is_excel_available()
{
    if (availability_override())
        return *availability_override();
    return xlsx::writer_available();
}

QString xlsx_writer_version()
{
    if (!is_excel_available())
        throw ExcelNotAvailable(xlsx::writer_available()
                                    ? QStringLiteral("Excel 書き出しライブラリは無効にされています。")
                                    : xlsx::unavailable_reason());
    return xlsx::writer_version();
}

void set_excel_available_override(std::optional<bool> available)
{
    availability_override() = available;
}

QString export_incidents_csv(const InboxConfig& cfg, bool include_completed, const QString& out_dir)
{
    const QList<ExportRow> rows = DashboardService::list_export_rows(cfg, include_completed);
    const QString target = _resolve_output_path(output_dir(cfg, out_dir), CSV_LABEL,
                                                QStringLiteral("csv"));
    const auto keys = incident_column_keys();

    const QString path = publish_new_file(target, [&](QTemporaryFile& f) {
        constexpr qsizetype CHUNK = 1 << 20;
        QByteArray buffer;
        buffer.reserve(CHUNK + 64 * 1024);
        buffer += "\xEF\xBB\xBF";
        const QStringList headers = incident_headers();
        for (qsizetype c = 0; c < headers.size(); ++c) {
            if (c)
                buffer += ',';
            append_csv_field(buffer, headers.at(c).toUtf8());
        }
        buffer += "\r\n";
        for (const ExportRow& r : rows) {
            bool first = true;
            for (ExportRow::Column k : keys) {
                if (!first)
                    buffer += ',';
                first = false;
                append_csv_cell(buffer, _format_cell(k, r[k]));
            }
            buffer += "\r\n";
            if (buffer.size() >= CHUNK)
                write_chunk(f, buffer, target);
        }
        write_chunk(f, buffer, target);
        if (!f.flush())
            raise_file_error(target, f);
    });
    logging::info(lcExport(), QStringLiteral("CSV exported: %1 (%2 rows)").arg(path).arg(rows.size()));
    return path;
}

QString export_management_excel(const InboxConfig& cfg, bool include_completed,
                                const QString& out_dir)
{
    // Refused before a folder or file is touched.
    if (!is_excel_available())
        throw ExcelNotAvailable(xlsx::writer_available()
                                    ? QStringLiteral("Excel 書き出しライブラリは無効にされています。")
                                    : xlsx::unavailable_reason());

    const QString target = _resolve_output_path(output_dir(cfg, out_dir), XLSX_LABEL,
                                                QStringLiteral("xlsx"));

    std::vector<xlsx::Sheet> sheets;
    sheets.push_back(incident_sheet(DashboardService::list_export_rows(cfg, include_completed)));
    sheets.push_back(brief_sheet(QStringLiteral("期限超過"), OVERDUE_COLUMNS,
                                 DashboardService::list_overdue_incidents(cfg), true));
    sheets.push_back(brief_sheet(QStringLiteral("7日以上更新なし"), STALE_COLUMNS,
                                 DashboardService::list_stale_incidents(cfg, 7), false));
    sheets.push_back(assignee_sheet(DashboardService::get_assignee_summary(cfg)));
    sheets.push_back(group_sheet(QStringLiteral("依頼元別"), SOURCE_COLUMNS,
                                 DashboardService::get_source_summary(cfg)));
    sheets.push_back(group_sheet(QStringLiteral("種別別"), CATEGORY_COLUMNS,
                                 DashboardService::get_category_summary(cfg)));

    auto save = [&sheets](const QString& name) {
        return publish_new_file(name, [&](QTemporaryFile& f) {
            const QString tmp_path = f.fileName();
            f.close();
            xlsx::write_workbook(tmp_path, sheets);
        });
    };
    QString path;
    try {
        path = save(target);
    } catch (const FileSystemError& e) {
        logging::warning(lcExport(), QStringLiteral("Excel save failed, retrying under a new name: %1")
                                         .arg(e.message()));
        path = save(_next_available(target));
    }
    logging::info(lcExport(), QStringLiteral("Excel exported: %1").arg(path));
    return path;
}

} // namespace tessary
