/*
 * Reads the incident table for the dashboard: summary figures; counts by status, waiting party,
 * assignee, source and category; lists of overdue, due-soon, due-today and stale incidents; a
 * weekly chart; and the export rows. Each read takes the dates that current_days computes once per
 * call and passes them to fixed SQL as yyyy-MM-dd text, and business-day figures come from
 * WorkCalendar. The export goes row by row to a sink, either through the SQLite C interface on a
 * connection of its own or, on PostgreSQL, through the Qt driver; list_export_rows copies that
 * stream into owned rows. dashboard_statements hands out the same statements with their
 * parameters.
 */
#include "tessary/services/dashboard_service.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/db/date_shape.h"
#include "tessary/db/db.h"
#include "tessary/core/models.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

namespace tessary {

namespace {

// Status sets as SQL lists. The codes are fixed constants, never outside input.
#define TESSARY_CLOSED_SQL "('completed', 'withdrawn')"
// Open-work figures also leave out on-hold incidents. The overdue, due-today and due-soon reads
// use the shorter closed list instead, so a held incident past its date still counts there.
#define TESSARY_NOT_ACTIVE_SQL "('completed', 'withdrawn', 'on_hold')"

// The SQL compares dates as text, so this zero-padded form is what makes text order agree with
// date order.
QString iso(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// The reference dates of one read. They are taken once, so every parameter of a call agrees even
// when the call spans midnight.
struct Days
{
    QDate today;
    QString today_text;
    QString week_start;
    QString month_start;
};

Days current_days()
{
    Days d;
    d.today = clock::today();
    d.today_text = iso(d.today);
    // A Thursday (dayOfWeek 4) steps back 3 days to its Monday; a Sunday (7) steps back 6.
    d.week_start = iso(d.today.addDays(-(d.today.dayOfWeek() - 1))); // a Monday gives itself
    d.month_start = iso(QDate(d.today.year(), d.today.month(), 1));
    return d;
}

// --- The statements of the six reads --------------------------------------------------------

const QString SUMMARY_FIGURES_SQL = QStringLiteral(
    "SELECT"
    " COUNT(CASE WHEN " TESSARY_DATE_SHAPED("due_date") " AND due_date < ? AND status NOT IN "
    TESSARY_CLOSED_SQL " THEN 1 END) AS overdue_count,"
    " COUNT(CASE WHEN due_date IS NOT NULL AND substr(due_date, 1, 10) = ? AND status NOT IN "
    TESSARY_CLOSED_SQL " THEN 1 END) AS today_due_count,"
    " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " AND " TESSARY_DATE_SHAPED("updated_at")
    " AND substr(updated_at, 1, 10) <= ? THEN 1 END) AS stale_3d_count,"
    " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " AND " TESSARY_DATE_SHAPED("updated_at")
    " AND substr(updated_at, 1, 10) <= ? THEN 1 END) AS stale_7d_count,"
    " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " AND " TESSARY_DATE_SHAPED("updated_at")
    " AND substr(updated_at, 1, 10) <= ? THEN 1 END) AS stale_14d_count,"
    " COUNT(CASE WHEN substr(received_at, 1, 10) = ? THEN 1 END) AS received_today_count,"
    " COUNT(CASE WHEN " TESSARY_DATE_SHAPED("received_at")
    " AND substr(received_at, 1, 10) >= ? THEN 1 END) AS received_this_week_count,"
    " COUNT(CASE WHEN " TESSARY_DATE_SHAPED("received_at")
    " AND substr(received_at, 1, 10) >= ? THEN 1 END) AS received_this_month_count,"
    " COUNT(CASE WHEN status = 'completed' AND " TESSARY_DATE_SHAPED("completed_at")
    " AND substr(completed_at, 1, 10) >= ? THEN 1 END) AS completed_this_week_count,"
    " COUNT(CASE WHEN status = 'completed' AND " TESSARY_DATE_SHAPED("completed_at")
    " AND substr(completed_at, 1, 10) >= ? THEN 1 END) AS completed_this_month_count,"
    " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " THEN 1 END) AS active_count"
    " FROM incidents WHERE is_deleted = 0");

// A status that is stored but is not among the known codes still comes back as its own group.
const QString STATUS_COUNTS_SQL = QStringLiteral(
    "SELECT status, COUNT(*) AS n FROM incidents WHERE is_deleted = 0 GROUP BY status");

// Closed incidents are left out; a NULL waiting_on forms one group of its own.
const QString WAITING_COUNTS_SQL = QStringLiteral(
    "SELECT waiting_on, COUNT(*) AS n FROM incidents"
    " WHERE is_deleted = 0 AND status NOT IN " TESSARY_CLOSED_SQL " GROUP BY waiting_on");

// The unassigned line (NULL key) sorts last; BINARY collation (and "C" on PostgreSQL) orders
// UTF-8 by code point. The ordering sits outside the grouping because PostgreSQL lets ORDER BY
// use an output name only on its own, not inside an expression.
const QString ASSIGNEE_SQL = QStringLiteral(
    "SELECT * FROM ("
    "SELECT CASE WHEN assigned_to IS NULL OR assigned_to = '' THEN NULL ELSE assigned_to END"
    " AS assignee,"
    " COUNT(CASE WHEN status = 'new' THEN 1 END) AS new_count,"
    " COUNT(CASE WHEN status IN ('checking', 'legal_working') THEN 1 END) AS legal_working_count,"
    " COUNT(CASE WHEN status = 'requester_waiting' THEN 1 END) AS requester_waiting_count,"
    " COUNT(CASE WHEN status = 'external_waiting' THEN 1 END) AS external_waiting_count,"
    " COUNT(CASE WHEN status = 'internal_waiting' THEN 1 END) AS internal_waiting_count,"
    " COUNT(CASE WHEN status = 'on_hold' THEN 1 END) AS on_hold_count,"
    " COUNT(CASE WHEN " TESSARY_DATE_SHAPED("due_date") " AND status NOT IN "
    TESSARY_NOT_ACTIVE_SQL " AND substr(due_date, 1, 10) < ? THEN 1 END) AS overdue_count,"
    " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " THEN 1 END) AS total_open,"
    " COUNT(CASE WHEN status = 'completed' THEN 1 END) AS completed_count"
    " FROM incidents WHERE is_deleted = 0"
    " GROUP BY assignee) AS per_assignee"
    " ORDER BY assignee IS NULL, total_open DESC, assignee ASC");

// Builds one statement per grouping column, and only ever from the fixed literals below. NULL and
// empty both fold into '__UNSET__', so they share one line. open_count leaves out on-hold
// incidents, so open plus completed can be less than total.
QString grouping_sql(const char* column)
{
    const QString col = QString::fromLatin1(column);
    return QStringLiteral(
               "SELECT CASE WHEN %1 IS NULL OR %1 = '' THEN '__UNSET__' ELSE %1 END AS grp,"
               " COUNT(CASE WHEN status = 'completed' THEN 1 END) AS completed_count,"
               " COUNT(CASE WHEN status NOT IN " TESSARY_NOT_ACTIVE_SQL " THEN 1 END) AS open_count,"
               " COUNT(*) AS total_count"
               " FROM incidents WHERE is_deleted = 0 GROUP BY grp ORDER BY grp ASC")
        .arg(col);
}

// Built once when the file's statics are initialised, and reused by every call.
const QString SOURCE_SQL = grouping_sql("source_type");
const QString CATEGORY_SQL = grouping_sql("category");

// The ten columns that read_brief_rows looks up by name; any list built on it must keep those
// names.
#define TESSARY_BRIEF_COLUMNS                                                                     \
    "SELECT id, incident_no, title, requester_name, assigned_to, status, waiting_on,"             \
    " received_at, due_date, updated_at FROM incidents"

// The whole due_date is compared with today's bare date. A value holding today's date followed by
// a time compares greater, so only earlier days count as overdue.
const QString OVERDUE_SQL = QStringLiteral(
    TESSARY_BRIEF_COLUMNS
    " WHERE is_deleted = 0 AND " TESSARY_DATE_SHAPED("due_date") " AND due_date < ?"
    " AND status NOT IN " TESSARY_CLOSED_SQL " ORDER BY due_date ASC, id ASC");

// The limit is today minus the given number of days, compared with <=. With 7, a row updated
// exactly 7 days ago is listed and one updated 6 days ago is not.
const QString STALE_SQL = QStringLiteral(
    TESSARY_BRIEF_COLUMNS
    " WHERE is_deleted = 0 AND status NOT IN " TESSARY_NOT_ACTIVE_SQL " AND " TESSARY_DATE_SHAPED("updated_at")
    " AND substr(updated_at, 1, 10) <= ? ORDER BY updated_at ASC, id ASC");

// Due soon: the window of business days is turned into a range of calendar dates first, so the
// due-date index serves and the figure is the same SQL as the others.
#define TESSARY_DUE_SOON_WHERE                                                                    \
    " WHERE is_deleted = 0 AND due_date IS NOT NULL AND due_date >= ? AND due_date < ?"           \
    " AND status NOT IN " TESSARY_CLOSED_SQL

// Shares its WHERE clause with the list below, so the card and the list always count the same
// rows.
const QString DUE_SOON_COUNT_SQL = QStringLiteral("SELECT COUNT(*) AS n FROM incidents" TESSARY_DUE_SOON_WHERE);

const QString DUE_SOON_SQL = QStringLiteral(TESSARY_BRIEF_COLUMNS TESSARY_DUE_SOON_WHERE " ORDER BY due_date ASC, id ASC");

// Due today: the same rows as today_due_count (the first ten characters are today), as a range
// the due-date index serves.
const QString DUE_TODAY_SQL = QStringLiteral(
    TESSARY_BRIEF_COLUMNS
    " WHERE is_deleted = 0 AND due_date IS NOT NULL AND due_date >= ? AND due_date < ?"
    " AND status NOT IN " TESSARY_CLOSED_SQL " ORDER BY due_date ASC, id ASC");

/// Due dates from tomorrow up to the window's last day, as the half-open text range
/// [tomorrow, day after the limit).
QVariantList due_soon_params(const InboxConfig& cfg, const QDate& today)
{
    // The last day of the window, found in business days from today by the configured calendar.
    const QDate limit = WorkCalendar::of(cfg)->due_soon_limit(today, cfg.due_soon_business_days);
    // Tomorrow is the lower bound, so today's due dates stay on the due-today list. The upper
    // bound is the day after the limit, so a due date carrying a time on the limit day still sorts
    // below it.
    return {iso(today.addDays(1)), iso(limit.addDays(1))};
}

// %1 is either empty or the closed-status filter added by stream_export_rows. The columns must
// stay in the order of ExportRow::KEYS, which both stream paths check by name. file_count counts
// only files that are not hidden.
const QString EXPORT_SQL = QStringLiteral(
    "SELECT i.id, i.incident_no, i.title, i.source_type, i.category, i.priority,"
    " i.requester_name, i.requester_email, i.requester_department, i.assigned_to, i.status,"
    " i.waiting_on, i.received_at, i.due_date, i.updated_at, i.completed_at, i.body_text,"
    " i.source_subject, i.source_sender, i.source_received_at,"
    " (SELECT COUNT(*) FROM incident_files f WHERE f.incident_id = i.id AND f.is_hidden = 0)"
    " AS file_count"
    // "+" keeps the planner off the is_deleted index: walking the received_at index backwards
    // gives the order without sorting every row, bodies and all.
    " FROM incidents i WHERE +i.is_deleted = 0%1"
    " ORDER BY i.received_at DESC, i.id DESC");

// The ten values in the order of the placeholders: overdue and due today (today), stale 3, 7 and
// 14 days, received today, this week and this month, then completed this week and this month. The
// active count takes none.
QVariantList summary_params(const Days& d)
{
    return {d.today_text,
            d.today_text,
            iso(d.today.addDays(-3)),
            iso(d.today.addDays(-7)),
            iso(d.today.addDays(-14)),
            d.today_text,
            d.week_start,
            d.month_start,
            d.week_start,
            d.month_start};
}

// With days 3 this is the date three days back, which the stale query compares with <=.
QString stale_limit(const Days& d, int days)
{
    return iso(d.today.addDays(-days));
}

// --- Row conversion -------------------------------------------------------------------------

/// A strict YYYY-MM-DD reading of the first ten characters; anything else is no date.
std::optional<QDate> date_of(const QString& stored)
{
    // Fewer than ten characters cannot hold a date; this check also keeps the indexes below, up to
    // 9, in range.
    if (stored.size() < 10)
        return std::nullopt;
    const QChar* p = stored.constData();
    // Reads count decimal digits starting at from; any non-digit makes it return -1.
    auto digits = [p](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = p[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    // Only the exact yyyy-MM-dd separators are accepted, so "2-digit" or slash forms give no date.
    if (p[4] != u'-' || p[7] != u'-')
        return std::nullopt;
    const int y = digits(0, 4), m = digits(5, 2), day = digits(8, 2);
    // A negative value means a non-digit was found; a year of 0 is refused. A zero month or day is
    // left for QDate to reject.
    if (y < 1 || m < 0 || day < 0)
        return std::nullopt;
    // QDate rejects impossible days, such as month 13 or a 31st in a 30-day month.
    const QDate date(y, m, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Calendar days from the stored date to today: positive for the past, negative for a future value,
// none when the text is not a date.
std::optional<int> days_since(const QDate& today, const QString& stored)
{
    const auto d = date_of(stored);
    if (!d)
        return std::nullopt;
    return static_cast<int>(d->daysTo(today));
}

// Turns each result row into a brief row and adds the day counts taken against today. It expects a
// query made from TESSARY_BRIEF_COLUMNS and reads the query to its end.
QList<IncidentBriefRow> read_brief_rows(QSqlQuery& q, const QDate& today, const WorkCalendar& calendar)
{
    QList<IncidentBriefRow> rows;
    // Column positions of TESSARY_BRIEF_COLUMNS, looked up once by name.
    const int cId = q.record().indexOf(QStringLiteral("id"));
    const int cNo = q.record().indexOf(QStringLiteral("incident_no"));
    const int cTitle = q.record().indexOf(QStringLiteral("title"));
    const int cRequester = q.record().indexOf(QStringLiteral("requester_name"));
    const int cAssigned = q.record().indexOf(QStringLiteral("assigned_to"));
    const int cStatus = q.record().indexOf(QStringLiteral("status"));
    const int cWaiting = q.record().indexOf(QStringLiteral("waiting_on"));
    const int cReceived = q.record().indexOf(QStringLiteral("received_at"));
    const int cDue = q.record().indexOf(QStringLiteral("due_date"));
    const int cUpdated = q.record().indexOf(QStringLiteral("updated_at"));
    while (q.next()) {
        IncidentBriefRow r;
        r.id = q.value(cId).toLongLong();
        r.incident_no = q.value(cNo).toString();
        r.title = q.value(cTitle).toString();
        r.requester_name = q.value(cRequester).toString(); // NULL reads as empty
        r.assigned_to = q.value(cAssigned).toString();
        r.status = q.value(cStatus).toString();
        r.waiting_on = q.value(cWaiting).toString();
        r.received_at = q.value(cReceived).toString();
        r.due_date = q.value(cDue).toString();
        r.updated_at = q.value(cUpdated).toString();
        // These two are calendar days, unlike the lateness below, which is counted in business
        // days.
        r.days_since_received = days_since(today, r.received_at);
        r.days_since_updated = days_since(today, r.updated_at);
        // Lateness in business days, as the digest and the detail screen tell it.
        if (const auto due = date_of(r.due_date); due && *due < today)
            r.days_overdue = calendar.business_days_between(*due, today);
        rows.append(std::move(r));
    }
    return rows;
}

// Reads one row of a grouping_sql query; the label is left for the caller to set.
CategoryRow read_group(QSqlQuery& q)
{
    CategoryRow r;
    r.key = q.value(QStringLiteral("grp")).toString();
    r.open_count = q.value(QStringLiteral("open_count")).toInt();
    r.completed_count = q.value(QStringLiteral("completed_count")).toInt();
    r.total_count = q.value(QStringLiteral("total_count")).toInt();
    return r;
}

// --- The export stream ----------------------------------------------------------------------
// The export rows are read through the engine's own interface: QSqlQuery turns every value into
// UTF-16 and a QVariant, which for 100,000 rows of request bodies costs more than the whole
// export. The connection has the settings of every other connection of the program.

[[noreturn]] void raise_engine_error(sqlite3* db)
{
    // The engine's message, with its extended result code as text, raised as a DatabaseError.
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db)),
                        QString::number(sqlite3_extended_errcode(db)));
}

// Owns one SQLite handle for the export. It closes the handle in its destructor and cannot be
// copied, so each handle has exactly one owner.
class RawConnection
{
public:
    explicit RawConnection(const InboxConfig& cfg)
    {
        const QString path = cfg.resolved_db_path();
        // The folder is made first so that SQLITE_OPEN_CREATE can create a missing database file.
        QDir().mkpath(QFileInfo(path).absolutePath());
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr); // one thread only: no per-call locking
        if (rc != SQLITE_OK) {
            const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                         : QString::fromUtf8(sqlite3_errstr(rc));
            // sqlite3_open_v2 can hand back a handle even when it fails; it is closed here before
            // the throw.
            sqlite3_close_v2(m_db);
            throw DatabaseError(message, QString::number(rc));
        }
        // The same statements every other connection of the program runs, applied in order. The
        // first that fails throws with the engine's message.
        for (const QString& setting : db::connection_settings(cfg))
            if (sqlite3_exec(m_db, setting.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                raise_engine_error(m_db);
    }
    ~RawConnection() { sqlite3_close_v2(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Owns one prepared statement, finalised in the destructor. The handle is kept so that errors
// carry the engine's message.
class RawStatement
{
public:
    RawStatement(RawConnection& conn, const QString& sql) : m_db(conn.get())
    {
        const QByteArray text = sql.toUtf8();
        // Passing the byte length spares the engine from scanning the UTF-8 text for its
        // terminator.
        if (sqlite3_prepare_v2(m_db, text.constData(), static_cast<int>(text.size()), &m_stmt,
                               nullptr) != SQLITE_OK)
            raise_engine_error(m_db);
    }
    ~RawStatement() { sqlite3_finalize(m_stmt); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }
    /// Moves to the next row; false at the end.
    bool step()
    {
        // Any result other than a row or the end throws, so a false return always means the rows
        // are done.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // raise_engine_error never returns, so no value is needed after it.
        raise_engine_error(m_db);
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

/// The export rows from a database server, through the Qt driver: integers stay integers,
/// every other value is handed over as its UTF-8 text, as the SQLite stream does.
void stream_export_rows_through_qt(const InboxConfig& cfg, const QString& sql,
                                   const std::function<void(const ExportRowView&)>& sink)
{
    db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(sql);
        const QSqlRecord record = q.record();
        // Cells are filled by position, so the names are checked once against KEYS before the
        // first row.
        for (int k = 0; k < ExportRow::ColumnCount; ++k)
            if (record.fieldName(k) != ExportRow::KEYS.at(k))
                throw DatabaseError(QStringLiteral("export columns out of order"), QString());
        ExportRowView view;
        // Holds each text cell's UTF-8 bytes while the sink sees them. They are overwritten on the
        // next row, so the sink must copy anything it keeps.
        std::array<QByteArray, ExportRow::ColumnCount> texts;
        while (q.next()) {
            for (int k = 0; k < ExportRow::ColumnCount; ++k) {
                const QVariant v = q.value(k);
                ExportCellView& cell = view[k];
                if (v.isNull()) {
                    // A NULL value becomes an empty cell, which list_export_rows leaves as a null
                    // QVariant.
                    cell = {};
                } else if (const int type = v.typeId(); type == QMetaType::LongLong || type == QMetaType::ULongLong
                           || type == QMetaType::Int || type == QMetaType::UInt) {
                    // The driver hands counts and ids over as unsigned when they are not negative.
                    cell = {ExportCellView::Integer, v.toLongLong(), {}};
                } else {
                    // Any other type, dates included, goes over as text, matching the default
                    // branch of the SQLite path.
                    texts[k] = v.toString().toUtf8();
                    cell = {ExportCellView::Text, 0, QByteArrayView(texts[k])};
                }
            }
            sink(view);
        }
    });
}

} // namespace

// The export column names in the order EXPORT_SQL selects them; both stream paths compare against
// this list.
const QStringList ExportRow::KEYS = {
    QStringLiteral("id"),
    QStringLiteral("incident_no"),
    QStringLiteral("title"),
    QStringLiteral("source_type"),
    QStringLiteral("category"),
    QStringLiteral("priority"),
    QStringLiteral("requester_name"),
    QStringLiteral("requester_email"),
    QStringLiteral("requester_department"),
    QStringLiteral("assigned_to"),
    QStringLiteral("status"),
    QStringLiteral("waiting_on"),
    QStringLiteral("received_at"),
    QStringLiteral("due_date"),
    QStringLiteral("updated_at"),
    QStringLiteral("completed_at"),
    QStringLiteral("body_text"),
    QStringLiteral("source_subject"),
    QStringLiteral("source_sender"),
    QStringLiteral("source_received_at"),
    QStringLiteral("file_count"),
};

// An unknown key gives an invalid QVariant rather than throwing.
QVariant ExportRow::value(const QString& key) const
{
    const qsizetype i = KEYS.indexOf(key);
    return i < 0 ? QVariant() : values[static_cast<size_t>(i)];
}

// Every known status and waiting code starts at 0, so the cards show zero for absent codes. The
// four reads share one read-only connection.
DashboardSummary DashboardService::get_dashboard_summary(const InboxConfig& cfg)
{
    const Days days = current_days();
    DashboardSummary s;
    for (const QString& code : IncidentStatus::ALL)
        s.status_counts.insert(code, 0);
    for (const QString& code : WaitingOn::ALL)
        s.waiting_counts.insert(code, 0);

    db::readonly(cfg, [&](db::Connection& c) {
        // A stored status outside IncidentStatus::ALL adds a key of its own.
        QSqlQuery q = c.exec(STATUS_COUNTS_SQL);
        while (q.next())
            s.status_counts[q.value(QStringLiteral("status")).toString()] =
                q.value(QStringLiteral("n")).toInt();

        // A NULL waiting_on reads as an empty string and so lands under the empty key.
        q = c.exec(WAITING_COUNTS_SQL);
        while (q.next())
            s.waiting_counts[q.value(QStringLiteral("waiting_on")).toString()] =
                q.value(QStringLiteral("n")).toInt();

        // The query has no GROUP BY, so it always returns one row.
        q = c.exec(SUMMARY_FIGURES_SQL, summary_params(days));
        if (q.next()) {
            auto n = [&q](const char* name) { return q.value(QString::fromLatin1(name)).toInt(); };
            s.overdue_count = n("overdue_count");
            s.today_due_count = n("today_due_count");
            s.stale_3d_count = n("stale_3d_count");
            s.stale_7d_count = n("stale_7d_count");
            s.stale_14d_count = n("stale_14d_count");
            s.received_today_count = n("received_today_count");
            s.received_this_week_count = n("received_this_week_count");
            s.received_this_month_count = n("received_this_month_count");
            s.completed_this_week_count = n("completed_this_week_count");
            s.completed_this_month_count = n("completed_this_month_count");
            s.active_count = n("active_count");
        }
        // The due-soon window needs the configured calendar, so its parameters are worked out per
        // call.
        q = c.exec(DUE_SOON_COUNT_SQL, due_soon_params(cfg, days.today));
        if (q.next())
            s.due_soon_count = q.value(0).toInt();
    });
    // Taken from the status counts, so it counts every held incident that is not deleted.
    s.on_hold_count = s.status_counts.value(IncidentStatus::ON_HOLD);
    return s;
}

// Rows come in the query's order: named assignees by open count, highest first, then by name, with
// the unassigned line last.
QList<AssigneeRow> DashboardService::get_assignee_summary(const InboxConfig& cfg)
{
    const Days days = current_days();
    QList<AssigneeRow> rows;
    db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(ASSIGNEE_SQL, {days.today_text});
        while (q.next()) {
            AssigneeRow r;
            const QVariant who = q.value(QStringLiteral("assignee"));
            // NULL stands for no assignee or an empty one. The key stays empty so that the label
            // is never taken for a name.
            if (who.isNull()) {
                r.assignee_label = UNASSIGNED_LABEL;
            } else {
                r.assignee_label = who.toString();
                r.assignee_key = r.assignee_label;
            }
            auto n = [&q](const char* name) { return q.value(QString::fromLatin1(name)).toInt(); };
            r.new_count = n("new_count");
            r.legal_working_count = n("legal_working_count");
            r.requester_waiting_count = n("requester_waiting_count");
            r.external_waiting_count = n("external_waiting_count");
            r.internal_waiting_count = n("internal_waiting_count");
            r.on_hold_count = n("on_hold_count");
            r.overdue_count = n("overdue_count");
            r.total_open = n("total_open");
            r.completed_count = n("completed_count");
            rows.append(std::move(r));
        }
    });
    return rows;
}

// Groups every incident by source_type, then arranges the lines for the table.
QList<CategoryRow> DashboardService::get_source_summary(const InboxConfig& cfg)
{
    QList<CategoryRow> groups;
    db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(SOURCE_SQL);
        while (q.next())
            groups.append(read_group(q));
    });

    // Every channel code in its fixed order first, present or not; then stray stored values;
    // the unset line last.
    QList<CategoryRow> rows;
    for (const QString& code : SourceType::ALL) {
        CategoryRow r;
        r.key = code;
        // A code with no incidents keeps zero counts; the matching group, if any, replaces the
        // row.
        for (const CategoryRow& g : std::as_const(groups))
            if (g.key == code)
                r = g;
        r.label = SourceType::label(code);
        rows.append(r);
    }
    std::optional<CategoryRow> unset;
    for (CategoryRow& g : groups) {
        // Known codes were placed above, so here they are skipped to avoid a second line.
        if (SourceType::ALL.contains(g.key))
            continue;
        if (g.key == UNSET_KEY) {
            g.label = UNSET_LABEL;
            unset = g;
            continue;
        }
        g.label = g.key;
        rows.append(g);
    }
    if (unset)
        rows.append(*unset);
    return rows;
}

// Groups by category, then sorts by total count, highest first.
QList<CategoryRow> DashboardService::get_category_summary(const InboxConfig& cfg)
{
    QList<CategoryRow> rows;
    db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(CATEGORY_SQL);
        while (q.next()) {
            CategoryRow r = read_group(q);
            r.label = r.key == UNSET_KEY ? UNSET_LABEL : r.key;
            rows.append(std::move(r));
        }
    });
    // Equal totals keep the query's ascending order of the value.
    std::stable_sort(rows.begin(), rows.end(), [](const CategoryRow& a, const CategoryRow& b) {
        return a.total_count > b.total_count;
    });
    return rows;
}

// Overdue rows, oldest due date first, each with its lateness in business days.
QList<IncidentBriefRow> DashboardService::list_overdue_incidents(const InboxConfig& cfg)
{
    const Days days = current_days();
    return db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(OVERDUE_SQL, {days.today_text});
        return read_brief_rows(q, days.today, *WorkCalendar::of(cfg));
    });
}

// Rows due from tomorrow through the window's last business day, each with the business days left.
QList<IncidentBriefRow> DashboardService::list_due_soon_incidents(const InboxConfig& cfg)
{
    const Days d = current_days();
    // One calendar serves both the window's rows and the days-left figures, so the two agree.
    const auto calendar = WorkCalendar::of(cfg);
    QList<IncidentBriefRow> rows = db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(DUE_SOON_SQL, due_soon_params(cfg, d.today));
        return read_brief_rows(q, d.today, *calendar);
    });
    for (IncidentBriefRow& r : rows)
        if (const auto due = date_of(r.due_date))
            r.business_days_left = calendar->business_days_between(d.today, *due);
    return rows;
}

// days sets the stale limit; with 3, rows last updated three or more days ago are listed.
QList<IncidentBriefRow> DashboardService::list_stale_incidents(const InboxConfig& cfg, int days)
{
    const Days d = current_days();
    return db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(STALE_SQL, {stale_limit(d, days)});
        return read_brief_rows(q, d.today, *WorkCalendar::of(cfg));
    });
}

// The range [today, tomorrow) picks the same rows as today_due_count for values that begin with a
// date, and the due-date index can serve it.
QList<IncidentBriefRow> DashboardService::list_due_today_incidents(const InboxConfig& cfg)
{
    const Days d = current_days();
    return db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(DUE_TODAY_SQL, {d.today_text, iso(d.today.addDays(1))});
        return read_brief_rows(q, d.today, *WorkCalendar::of(cfg));
    });
}

// Copies each streamed row into owned values: integers stay integers and text is decoded from
// UTF-8. The views themselves are not kept past the callback.
QList<ExportRow> DashboardService::list_export_rows(const InboxConfig& cfg, bool include_completed)
{
    QList<ExportRow> rows;
    stream_export_rows(cfg, include_completed, [&rows](const ExportRowView& view) {
        ExportRow r;
        for (int k = 0; k < ExportRow::ColumnCount; ++k) {
            const ExportCellView& cell = view[k];
            if (cell.kind == ExportCellView::Integer)
                r.values[k] = cell.integer;
            else if (cell.kind == ExportCellView::Text)
                r.values[k] = QString::fromUtf8(cell.text);
        }
        rows.append(std::move(r));
    });
    return rows;
}

// Hands each export row to sink as views, newest received first. The views are valid only during
// the call.
void DashboardService::stream_export_rows(const InboxConfig& cfg, bool include_completed,
                                          const std::function<void(const ExportRowView&)>& sink)
{
    // Without completed rows, the closed statuses are filtered out in place of %1.
    const QString sql = EXPORT_SQL.arg(
        include_completed ? QString() : QStringLiteral(" AND i.status NOT IN " TESSARY_CLOSED_SQL));
    // PostgreSQL has no raw path here, so its rows go through the Qt driver with the same cell
    // kinds.
    if (db::backend_of(cfg) == db::Backend::PostgreSQL) {
        stream_export_rows_through_qt(cfg, sql, sink);
        return;
    }
    // A connection of its own, separate from db::readonly. It is closed on return or on a throw.
    RawConnection conn(cfg);
    RawStatement st(conn, sql);
    // The statement names its columns in the order of ExportRow::KEYS; check that once by name.
    for (int k = 0; k < ExportRow::ColumnCount; ++k)
        if (QString::fromUtf8(sqlite3_column_name(st.get(), k)) != ExportRow::KEYS.at(k))
            throw DatabaseError(QStringLiteral("export columns out of order"), QString());
    ExportRowView view;
    while (st.step()) {
        for (int k = 0; k < ExportRow::ColumnCount; ++k) {
            ExportCellView& cell = view[k];
            switch (sqlite3_column_type(st.get(), k)) {
            case SQLITE_NULL:
                cell = {};
                break;
            case SQLITE_INTEGER:
                cell = {ExportCellView::Integer, sqlite3_column_int64(st.get(), k), {}};
                break;
            // Text, and also REAL or BLOB values, which sqlite3_column_text converts. The length
            // is read after that call so that it is the length of the UTF-8 form, and the bytes
            // stay valid only until the next step.
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), k));
                cell = {ExportCellView::Text, 0,
                        QByteArrayView(text, sqlite3_column_bytes(st.get(), k))};
            }
            }
        }
        sink(view);
    }
}

// The dashboard's statements with their parameters, in reading order. The due-soon pair uses the
// default configuration, not the caller's.
QList<DashboardService::Statement> DashboardService::dashboard_statements(int stale_days)
{
    const Days d = current_days();
    return {
        {STATUS_COUNTS_SQL, {}},
        {WAITING_COUNTS_SQL, {}},
        {SUMMARY_FIGURES_SQL, summary_params(d)},
        {ASSIGNEE_SQL, {d.today_text}},
        {SOURCE_SQL, {}},
        {CATEGORY_SQL, {}},
        {OVERDUE_SQL, {d.today_text}},
        {STALE_SQL, {stale_limit(d, stale_days)}},
        weekly_statement(),
        // The due-soon card and list, as the default configuration counts them.
        {DUE_SOON_COUNT_SQL, due_soon_params(InboxConfig{}, d.today)},
        {DUE_SOON_SQL, due_soon_params(InboxConfig{}, d.today)},
    };
}

// --- The weekly chart -----------------------------------------------------------------------
// One pass per kind of event: each received incident adds to the day it was received on, each
// closed one to the day it was closed on. The days fold into weeks here rather than in SQL, so
// the statement needs no date arithmetic and reads the same on both engines; days before the
// first shown week make the open count the chart starts from, and the open line is then a
// running sum.

namespace {

// A day as the program writes it; text that is no date at all takes no part. The calendar check
// (a 30 February, say) is QDate's, on the few grouped days.
#define TESSARY_DAY_LIKE(d) d " LIKE '____-__-__'"

// First branch: one received event per day. Second branch: one closing per completed or withdrawn
// incident, dated by completed_at when a completed row has it and by updated_at otherwise; only
// completions count as completed. A closing counts only when its received day looks like a day, so
// the open line never loses what it never gained. Days after the current week's Sunday are left
// out.
const QString WEEKLY_SQL = QStringLiteral(
    "SELECT d, SUM(r) AS received_count, SUM(c) AS completed_count, SUM(x) AS closed_count FROM ("
    " SELECT substr(received_at, 1, 10) AS d, 1 AS r, 0 AS c, 0 AS x FROM incidents WHERE is_deleted = 0"
    " UNION ALL"
    " SELECT substr(CASE WHEN status = 'completed' AND completed_at IS NOT NULL"
    "  THEN completed_at ELSE updated_at END, 1, 10),"
    "  0, CASE WHEN status = 'completed' AND completed_at IS NOT NULL THEN 1 ELSE 0 END, 1"
    "  FROM incidents WHERE is_deleted = 0 AND status IN " TESSARY_CLOSED_SQL
    "  AND " TESSARY_DAY_LIKE("substr(received_at, 1, 10)")
    ") AS events WHERE d <= ? AND " TESSARY_DAY_LIKE("d") " GROUP BY d");

// The span of the chart: whole weeks from Monday to Sunday.
struct WeekRange
{
    QDate first; // Monday of the oldest week shown
    QDate last;  // Sunday of the current week
};

// weeks is at least 1. With 4, first is this Monday minus 21 days and last is this Sunday.
WeekRange week_range(int weeks)
{
    const Days d = current_days();
    const QDate this_monday = d.today.addDays(-(d.today.dayOfWeek() - 1));
    return {this_monday.addDays(-7 * (std::max(weeks, 1) - 1)), this_monday.addDays(6)};
}

// Only the upper bound goes to SQL; older days are needed as well, to seed the open count.
QVariantList weekly_params(const WeekRange& r)
{
    return {iso(r.last)};
}

} // namespace

// The chart's statement and parameter, for the given number of weeks.
DashboardService::Statement DashboardService::weekly_statement(int weeks)
{
    return {WEEKLY_SQL, weekly_params(week_range(weeks))};
}

// Folds the daily sums into weeks. The open count at the end of each week is a running sum of
// received minus closed, starting from all earlier days.
QList<WeeklyRow> DashboardService::get_weekly_summary(const InboxConfig& cfg, int weeks)
{
    weeks = std::max(weeks, 1);
    const WeekRange range = week_range(weeks);
    QList<WeeklyRow> rows(weeks);
    QList<int> closed(weeks, 0);
    int open = 0;
    db::readonly(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(WEEKLY_SQL, weekly_params(range));
        while (q.next()) {
            // A day that LIKE matched but QDate rejects, such as a 30 February, is skipped.
            const QDate day = QDate::fromString(q.value(QStringLiteral("d")).toString(), Qt::ISODate);
            if (!day.isValid())
                continue;
            // A day 10 days after first falls in week 1 (10 / 7); any day before first gives -1.
            const qint64 w = day < range.first ? -1 : range.first.daysTo(day) / 7;
            const int received = q.value(QStringLiteral("received_count")).toInt();
            const int completed = q.value(QStringLiteral("completed_count")).toInt();
            const int gone = q.value(QStringLiteral("closed_count")).toInt();
            // Days before the chart only move the starting open count.
            if (w < 0) {
                open += received - gone;
            } else if (w < weeks) {
                rows[w].received_count += received;
                rows[w].completed_count += completed;
                closed[w] += gone;
            }
        }
    });
    for (int w = 0; w < weeks; ++w) {
        rows[w].week_start = range.first.addDays(7 * w);
        // Running sum: the open count carried in, plus this week's received, minus this week's
        // closed.
        open += rows[w].received_count - closed[w];
        // Never shown below zero, even when recorded closings exceed receipts.
        rows[w].open_at_end = std::max(open, 0);
    }
    return rows;
}

// The number of rows stream_export_rows gives for the same flag, counted with the same status
// filter.
qint64 DashboardService::count_export_rows(const InboxConfig& cfg, bool include_completed)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM incidents WHERE is_deleted = 0%1")
                            .arg(include_completed ? QString()
                                                   : QStringLiteral(" AND status NOT IN " TESSARY_CLOSED_SQL));
    return db::readonly(cfg, [&](db::Connection& c) { return c.scalar(sql).toLongLong(); });
}

} // namespace tessary
