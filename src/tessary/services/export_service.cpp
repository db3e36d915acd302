#include "tessary/services/export_service.h"

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/models.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/services/dashboard_service.h"
#include "tessary/services/waiting_time_service.h"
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

/// Counts the incident-list rows for an ExportControl: reports every PROGRESS_STEP rows and at
/// the end, and stops the export when asked. Without a control it costs one branch per row.
class RowProgress
{
public:
    static constexpr qint64 PROGRESS_STEP = 512;

    RowProgress(const InboxConfig& cfg, bool include_completed, const ExportControl& control)
        : m_control(control)
    {
        if (m_control.progress)
            m_total = DashboardService::count_export_rows(cfg, include_completed);
        check();
    }
    void row()
    {
        if (++m_done % PROGRESS_STEP == 0 && (m_control.progress || m_control.cancel)) {
            check();
            if (m_control.progress)
                m_control.progress(m_done, std::max(m_total, m_done));
        }
    }
    void finish()
    {
        check();
        if (m_control.progress)
            m_control.progress(m_done, std::max(m_total, m_done));
    }
    /// Throws ExportCancelled once the stop was requested.
    void check() const
    {
        if (m_control.cancel && m_control.cancel->load(std::memory_order_relaxed))
            throw ExportCancelled();
    }

private:
    const ExportControl& m_control;
    qint64 m_total = 0;
    qint64 m_done = 0;
};

std::function<void(const QString&)>& before_publish_hook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

std::optional<bool>& availability_override()
{
    static std::optional<bool> value;
    return value;
}

// --- Output names -------------------------------------------------------------------------

/// stem + "__N" + extension for the first N from 1 whose file does not exist; the name itself
/// when it is free.
QString next_available(const QString& path)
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

QString resolve_output_path(const QString& dir, const QString& label, const QString& ext)
{
    const QString stamp = clock::now().toString(QStringLiteral("yyyyMMdd_HHmm"));
    return next_available(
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
    // The temporary file is private to its owner; the export is an ordinary file.
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    tmp.close();
    QString final_path = target;
    for (int attempt = 0;; ++attempt) {
        if (before_publish_hook())
            before_publish_hook()(final_path);
        const platform::RenameResult moved = platform::rename_no_replace(tmp.fileName(), final_path);
        if (moved.ok) {
            tmp.setAutoRemove(false);
            return final_path;
        }
        if (!moved.target_exists || attempt >= 100)
            throw FileSystemError(QStringLiteral("ファイルを書き込めません: %1: %2")
                                      .arg(QDir::toNativeSeparators(final_path), moved.error));
        // Always counted from the name asked for: "…__1.csv", then "…__2.csv", never "…__1__1.csv".
        final_path = next_available(target);
    }
}

// --- Cells ----------------------------------------------------------------------------------
// Cells are built as UTF-8 bytes: the export rows arrive that way from the database and leave
// that way into the file, with no round trip through UTF-16 for 100,000 request bodies.

/// A code set's codes with their labels, as UTF-8. A few entries: a linear search beats hashing.
using CodeLabels = std::vector<std::pair<QByteArray, QByteArray>>;

CodeLabels labels_of(const QStringList& codes, QString (*label)(const QString&))
{
    CodeLabels table;
    for (const QString& code : codes)
        table.emplace_back(code.toUtf8(), label(code).toUtf8());
    return table;
}

/// The label table of a label-and-code column, or null for a plain column.
const CodeLabels* labels_for(ExportRow::Column key)
{
    static const CodeLabels status = labels_of(IncidentStatus::ALL, IncidentStatus::label);
    static const CodeLabels waiting = labels_of(WaitingOn::ALL, WaitingOn::label);
    static const CodeLabels source = labels_of(SourceType::ALL, SourceType::label);
    static const CodeLabels priority = labels_of(Priority::ALL, Priority::label);
    switch (key) {
    case ExportRow::Status:
        return &status;
    case ExportRow::WaitingOn:
        return &waiting;
    case ExportRow::SourceType:
        return &source;
    case ExportRow::Priority:
        return &priority;
    default:
        return nullptr;
    }
}

/// Label, "（", code, "）"; a code without label shows the code in both places.
void append_label_and_code(QByteArray& out, const CodeLabels& labels, QByteArrayView code)
{
    QByteArrayView label = code;
    for (const auto& [c, l] : labels) {
        if (QByteArrayView(c) == code) {
            label = l;
            break;
        }
    }
    out += label;
    out += "\xEF\xBC\x88"; // （
    out += code;
    out += "\xEF\xBC\x89"; // ）
}

QByteArray label_and_code(const CodeLabels& labels, const QString& code)
{
    QByteArray out;
    append_label_and_code(out, labels, code.toUtf8());
    return out;
}

/// One formatted cell of the incident list (_format_cell): NULL as empty text, the code columns
/// as label and code, integers stay integers, everything else as stored.
struct FormattedCell
{
    bool is_number = false;
    qint64 number = 0;
    QByteArrayView text; // into the row or into scratch
};

FormattedCell format_cell(ExportRow::Column key, const ExportCellView& value, QByteArray& scratch)
{
    FormattedCell cell;
    if (value.kind == ExportCellView::Null)
        return cell;
    if (value.kind == ExportCellView::Integer && !labels_for(key)) {
        cell.is_number = true;
        cell.number = value.integer;
        return cell;
    }
    QByteArrayView raw = value.text;
    if (value.kind == ExportCellView::Integer) { // a number stored in a code column
        scratch = QByteArray::number(value.integer);
        raw = scratch;
    }
    if (const CodeLabels* labels = labels_for(key)) {
        if (raw.data() == scratch.constData()) { // the number text itself is in scratch
            const QByteArray code = scratch;
            scratch.clear();
            append_label_and_code(scratch, *labels, code);
        } else {
            scratch.clear();
            append_label_and_code(scratch, *labels, raw);
        }
        raw = scratch;
    }
    cell.text = raw;
    return cell;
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

bool is_removed_control(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

/// Noncharacters (U+FDD0..U+FDEF and the last two code points of every plane) are no text;
/// U+FFFE and U+FFFF make the sheet XML ill-formed.
bool is_noncharacter(char32_t cp)
{
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

/// The length of the UTF-8 sequence at i when it is well-formed and a character XML 1.0 allows
/// (no surrogate, no noncharacter, no overlong form); 0 otherwise, with *consumed the bytes to
/// replace by one U+FFFD (the lead and the continuation bytes that follow it).
qsizetype xml_char_at(QByteArrayView s, qsizetype i, qsizetype* consumed)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    qsizetype len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2; cp = lead & 0x1F; min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3; cp = lead & 0x0F; min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4; cp = lead & 0x07; min = 0x10000;
    } else {
        *consumed = 1;
        return 0;
    }
    qsizetype k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (c & 0x3F);
    }
    *consumed = k;
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || is_noncharacter(cp))
        return 0;
    return len;
}

/// The text as XML 1.0 can hold it: the C0 controls other than tab, LF and CR removed; invalid
/// UTF-8, surrogates (which other writers may have stored) and noncharacters replaced by U+FFFD.
/// Returns the text itself when nothing needs changing, else the cleaned copy in scratch.
QByteArrayView xml_text(QByteArrayView text, QByteArray& scratch)
{
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    qsizetype i = 0;
    qsizetype consumed = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (is_removed_control(c))
                break;
            ++i;
        } else {
            const qsizetype len = xml_char_at(text, i, &consumed);
            if (len == 0)
                break;
            i += len;
        }
    }
    if (i == text.size())
        return text;
    scratch.clear();
    scratch.reserve(text.size() + 16);
    scratch.append(text.data(), i);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!is_removed_control(c))
                scratch += char(c);
            ++i;
            continue;
        }
        const qsizetype len = xml_char_at(text, i, &consumed);
        if (len == 0) {
            scratch.append(REPLACEMENT, 3);
            i += consumed;
        } else {
            scratch.append(text.data() + i, len);
            i += len;
        }
    }
    return scratch;
}

// --- Column widths (_autosize) --------------------------------------------------------------

/// The estimate over the first 80 characters: 1.8 for each above U+007F, 1.0 for the others.
double text_width(QByteArrayView utf8)
{
    double width = 0;
    int chars = 0;
    for (qsizetype i = 0; i < utf8.size() && chars < 80; ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte of the same character
        width += c < 0x80 ? 1.0 : 1.8;
        ++chars;
    }
    return width;
}

/// Feeds one sheet to the writer and works out its column widths on the way: 1.5 per header
/// character but at least 8, widened to the widest value, plus 2, at most 60.
class SheetOut
{
public:
    SheetOut(xlsx::Writer& writer, const QString& title, const QStringList& headers)
        : m_writer(writer)
    {
        writer.add_sheet(title, headers);
        for (const QString& h : headers)
            m_widths.push_back(std::max(8.0, 1.5 * static_cast<double>(h.toUcs4().size())));
    }

    void text(int column, QByteArrayView utf8)
    {
        const QByteArrayView clean = xml_text(utf8, m_scratch);
        widen(column, text_width(clean));
        m_writer.text(m_row, column, clean);
    }
    void text(int column, const QString& value) { text(column, QByteArrayView(value.toUtf8())); }
    void number(int column, qint64 value)
    {
        widen(column, static_cast<double>(QByteArray::number(value).size()));
        m_writer.number(m_row, column, value);
    }
    /// An absent value: an empty cell that does not count for the width.
    void absent(int) {}
    void optional_number(int column, const std::optional<int>& value)
    {
        if (value)
            number(column, *value);
    }
    void real(int column, double value)
    {
        widen(column, static_cast<double>(QByteArray::number(value).size()));
        m_writer.real(m_row, column, value);
    }
    void end_row() { ++m_row; }
    void finish()
    {
        for (double& w : m_widths)
            w = std::min(w + 2.0, 60.0);
        m_writer.set_widths(m_widths);
    }

private:
    void widen(int column, double width)
    {
        if (static_cast<size_t>(column) < m_widths.size())
            m_widths[column] = std::max(m_widths[column], width);
    }

    xlsx::Writer& m_writer;
    std::vector<double> m_widths;
    QByteArray m_scratch;
    int m_row = 1;
};

// --- Sheets ---------------------------------------------------------------------------------

void write_incident_sheet(xlsx::Writer& writer, const InboxConfig& cfg, bool include_completed,
                          RowProgress& progress)
{
    const auto keys = incident_column_keys();
    SheetOut out(writer, CSV_LABEL, incident_headers());
    QByteArray scratch;
    DashboardService::stream_export_rows(cfg, include_completed, [&](const ExportRowView& row) {
        for (size_t c = 0; c < keys.size(); ++c) {
            const FormattedCell cell = format_cell(keys[c], row[keys[c]], scratch);
            if (cell.is_number)
                out.number(static_cast<int>(c), cell.number);
            else
                out.text(static_cast<int>(c), cell.text);
        }
        out.end_row();
        progress.row();
    });
    out.finish();
    progress.finish();
}

void write_brief_sheet(xlsx::Writer& writer, const QString& title, const QStringList& headers,
                       const QList<IncidentBriefRow>& brief, bool overdue)
{
    const CodeLabels& status = *labels_for(ExportRow::Status);
    const CodeLabels& waiting = *labels_for(ExportRow::WaitingOn);
    SheetOut out(writer, title, headers);
    for (const IncidentBriefRow& b : brief) {
        out.text(0, b.incident_no);
        out.text(1, b.title);
        out.text(2, b.requester_name);
        out.text(3, b.assigned_to);
        out.text(4, QByteArrayView(label_and_code(status, b.status)));
        out.text(5, QByteArrayView(label_and_code(waiting, b.waiting_on)));
        out.text(6, overdue ? b.due_date : b.received_at);
        out.optional_number(7, b.days_since_received);
        out.optional_number(8, overdue ? b.days_overdue : b.days_since_updated);
        out.text(9, b.updated_at);
        out.end_row();
    }
    out.finish();
}

void write_assignee_sheet(xlsx::Writer& writer, const QList<AssigneeRow>& summary)
{
    SheetOut out(writer, QStringLiteral("担当者別"), ASSIGNEE_COLUMNS);
    for (const AssigneeRow& a : summary) {
        out.text(0, a.assignee_label);
        int c = 1;
        for (int n : {a.new_count, a.legal_working_count, a.requester_waiting_count,
                      a.external_waiting_count, a.internal_waiting_count, a.on_hold_count,
                      a.overdue_count, a.total_open, a.completed_count})
            out.number(c++, n);
        out.end_row();
    }
    out.finish();
}

void write_group_sheet(xlsx::Writer& writer, const QString& title, const QStringList& headers,
                       const QList<CategoryRow>& groups)
{
    SheetOut out(writer, title, headers);
    for (const CategoryRow& g : groups) {
        out.text(0, g.label);
        out.number(1, g.open_count);
        out.number(2, g.completed_count);
        out.number(3, g.total_count);
        out.end_row();
    }
    out.finish();
}

/// Where completed cases waited, for each period: the parties, then the assignees' medians
/// on 法務, in business days.
void write_waiting_time_sheet(xlsx::Writer& writer, const InboxConfig& cfg)
{
    SheetOut out(writer, S::DASH_TAB_WAITING_TIME, WAITING_TIME_COLUMNS);
    // The three periods from one read of the logs: the widest holds the others.
    const std::vector<WaitingTimeService::Period> periods(std::begin(WaitingTimeService::ALL_PERIODS),
                                                          std::end(WaitingTimeService::ALL_PERIODS));
    const std::vector<WaitingTimeReport> reports = WaitingTimeService::get_reports(cfg, periods);
    for (size_t k = 0; k < periods.size(); ++k) {
        const WaitingTimeReport& report = reports[k];
        const QString label = WaitingTimeService::period_label(periods[k]);
        for (const WaitingPartyRow& p : report.parties) {
            out.text(0, label);
            out.text(1, S::WAIT_COL_PARTY);
            out.text(2, p.label);
            out.number(3, p.incident_count);
            out.real(4, p.median_days);
            out.number(5, p.total_days);
            out.number(6, p.estimated_count);
            out.end_row();
        }
        for (const WaitingAssigneeRow& a : report.assignees) {
            out.text(0, label);
            out.text(1, S::WAIT_XLSX_KIND_ASSIGNEE);
            out.text(2, a.assignee);
            out.number(3, a.incident_count);
            out.real(4, a.median_legal_days);
            out.end_row();
        }
    }
    out.finish();
}

// --- CSV ------------------------------------------------------------------------------------

bool needs_quotes(QByteArrayView utf8)
{
    for (const char ch : utf8)
        if (ch == ',' || ch == '"' || ch == '\r' || ch == '\n')
            return true;
    return false;
}

/// Appends one field: quoted only when it holds a comma, a double quote, CR or LF; a double
/// quote inside is doubled.
void append_csv_field(QByteArray& out, QByteArrayView utf8)
{
    if (!needs_quotes(utf8)) {
        out += utf8;
        return;
    }
    out += '"';
    qsizetype from = 0;
    for (qsizetype q = utf8.indexOf('"'); q >= 0; q = utf8.indexOf('"', q + 1)) {
        out += utf8.sliced(from, q + 1 - from); // up to and with the quote
        out += '"';
        from = q + 1;
    }
    out += utf8.sliced(from);
    out += '"';
}

/// A text cell that a spreadsheet would run as a formula: it begins with "=", "+", "-", "@",
/// a tab or a carriage return. Titles, bodies, names and subjects come from outside mails.
bool reads_as_formula(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return false;
    const char first = utf8.front();
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
}

/// Appends a text cell of the data, prefixed with "'" where it would otherwise be a formula, so
/// the spreadsheet shows it as the text it is.
void append_csv_text_cell(QByteArray& out, QByteArrayView utf8, QByteArray& guarded)
{
    if (!reads_as_formula(utf8)) {
        append_csv_field(out, utf8);
        return;
    }
    guarded.resize(0);
    guarded += '\'';
    guarded += utf8;
    append_csv_field(out, guarded);
}

void write_chunk(QFileDevice& f, QByteArray& buffer, const QString& target)
{
    if (f.write(buffer) != buffer.size())
        raise_file_error(target, f);
    buffer.resize(0); // keeps the reserved capacity for the next chunk (clear() would free it)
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
    QStringLiteral("期限"),     QStringLiteral("経過日数"),     QStringLiteral("超過営業日数"),
    QStringLiteral("最終更新"),
};

const QStringList STALE_COLUMNS = {
    QStringLiteral("受付番号"), QStringLiteral("件名"),       QStringLiteral("依頼者"),
    QStringLiteral("担当者"),   QStringLiteral("ステータス"), QStringLiteral("現在の待ち先"),
    QStringLiteral("受付日時"), QStringLiteral("経過日数"),   QStringLiteral("更新からの経過日数"),
    QStringLiteral("最終更新"),
};

// The dashboard's words for the same columns: the workbook is read by the same people.
const QStringList ASSIGNEE_COLUMNS = {
    QStringLiteral("担当者"),       QStringLiteral("未着手"),       QStringLiteral("法務対応中"),
    QStringLiteral("依頼者確認中"), QStringLiteral("相手方確認中"), QStringLiteral("社内確認中"),
    QStringLiteral("保留"),         QStringLiteral("期限超過"),     QStringLiteral("対応中 合計"),
    QStringLiteral("完了"),
};

const QStringList SOURCE_COLUMNS = {
    QStringLiteral("依頼元"), QStringLiteral("対応中"), QStringLiteral("完了"), QStringLiteral("累計")};

// Literals like the other column lists: S is another translation unit, not yet built when
// these are.
const QStringList WAITING_TIME_COLUMNS = {
    QStringLiteral("期間"), QStringLiteral("区分"), QStringLiteral("待ち先・担当者"), QStringLiteral("件数"),
    QStringLiteral("中央値（営業日）"), QStringLiteral("合計（営業日）"), QStringLiteral("うち推定")};

const QStringList CATEGORY_COLUMNS = {
    QStringLiteral("種別"), QStringLiteral("対応中"), QStringLiteral("完了"), QStringLiteral("累計")};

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

void detail::set_before_publish_for_tests(std::function<void(const QString& path)> hook)
{
    before_publish_hook() = std::move(hook);
}

QString export_incidents_csv(const InboxConfig& cfg, bool include_completed, const QString& out_dir,
                             const ExportControl& control)
{
    const QString target = resolve_output_path(output_dir(cfg, out_dir), CSV_LABEL,
                                                QStringLiteral("csv"));
    const auto keys = incident_column_keys();
    qsizetype rows = 0;

    // A locked database (a writer checkpointing as it closes) starts the file again after a wait:
    // the unfinished one is discarded.
    const QString path = db::retry_read(cfg, [&] { return publish_new_file(target, [&](QTemporaryFile& f) {
        rows = 0;
        RowProgress progress(cfg, include_completed, control);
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
        QByteArray scratch;
        QByteArray guarded;
        DashboardService::stream_export_rows(cfg, include_completed, [&](const ExportRowView& row) {
            bool first = true;
            for (ExportRow::Column k : keys) {
                if (!first)
                    buffer += ',';
                first = false;
                const FormattedCell cell = format_cell(k, row[k], scratch);
                if (cell.is_number)
                    buffer += QByteArray::number(cell.number);
                else
                    append_csv_text_cell(buffer, cell.text, guarded);
            }
            buffer += "\r\n";
            ++rows;
            if (buffer.size() >= CHUNK)
                write_chunk(f, buffer, target);
            progress.row();
        });
        write_chunk(f, buffer, target);
        if (!f.flush())
            raise_file_error(target, f);
        progress.finish(); // a stop requested now still discards the file
    }); });
    logging::info(lcExport(), QStringLiteral("CSV exported: %1 (%2 rows)").arg(path, QString::number(rows)));
    return path;
}

QString export_management_excel(const InboxConfig& cfg, bool include_completed,
                                const QString& out_dir, const ExportControl& control)
{
    // Refused before a folder or file is touched.
    if (!is_excel_available())
        throw ExcelNotAvailable(xlsx::writer_available()
                                    ? QStringLiteral("Excel 書き出しライブラリは無効にされています。")
                                    : xlsx::unavailable_reason());

    const QString target = resolve_output_path(output_dir(cfg, out_dir), XLSX_LABEL,
                                                QStringLiteral("xlsx"));

    // Each sheet's data are read when it is written: the incident list streams from the
    // database, the other sheets come from the dashboard's own reads.
    // As the CSV: a locked database starts the workbook again after a wait.
    auto save = [&](const QString& name) {
        return db::retry_read(cfg, [&] { return publish_new_file(name, [&](QTemporaryFile& f) {
            const QString tmp_path = f.fileName();
            f.close();
            RowProgress progress(cfg, include_completed, control);
            xlsx::Writer writer(tmp_path);
            write_incident_sheet(writer, cfg, include_completed, progress);
            write_brief_sheet(writer, QStringLiteral("期限超過"), OVERDUE_COLUMNS,
                              DashboardService::list_overdue_incidents(cfg), true);
            write_brief_sheet(writer, QStringLiteral("7日以上更新なし"), STALE_COLUMNS,
                              DashboardService::list_stale_incidents(cfg, 7), false);
            write_assignee_sheet(writer, DashboardService::get_assignee_summary(cfg));
            write_group_sheet(writer, QStringLiteral("依頼元別"), SOURCE_COLUMNS,
                              DashboardService::get_source_summary(cfg));
            write_group_sheet(writer, QStringLiteral("種別別"), CATEGORY_COLUMNS,
                              DashboardService::get_category_summary(cfg));
            write_waiting_time_sheet(writer, cfg);
            progress.check();
            writer.close();
            progress.check(); // saving cannot be interrupted; its file is discarded instead
        }); });
    };
    QString path;
    try {
        path = save(target);
    } catch (const FileSystemError& e) {
        logging::warning(lcExport(), QStringLiteral("Excel save failed, retrying under a new name: %1")
                                         .arg(e.message()));
        path = save(next_available(target));
    }
    logging::info(lcExport(), QStringLiteral("Excel exported: %1").arg(path));
    return path;
}

} // namespace tessary
