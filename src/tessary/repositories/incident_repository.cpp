/*
 * Stores and reads incidents and their files, notes, status logs and timeline events with SQL on a
 * db::Connection. Most public methods come in pairs: one takes the config and opens a connection
 * itself, through db::readonly for reads or db::with_retry for writes, and one takes a Connection
 * so a caller can group several writes in one callback. Incident rows are always selected as
 * INCIDENT_COLUMNS plus FILE_COUNT_COLUMN and turned into Incident values by IncidentReader, which
 * looks up column positions once per result. Creating an incident, updating its fields, adding a
 * file and adding a note each end with db::write_search_text for that incident. Reads leave
 * deleted incidents out, but numbering still counts them.
 */
#include "tessary/repositories/incident_repository.h"

#include "tessary/core/clock.h"
#include "tessary/db/date_shape.h"
#include "tessary/db/db.h"
#include "tessary/db/search_queue.h"
#include "tessary/core/errors.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <deque>
#include <functional>
#include <map>
#include <iterator>

namespace tessary {

// Long lists grow by moving records, never by copying them.
static_assert(std::is_nothrow_move_constructible_v<Incident>);

namespace {

// Every incident select uses the alias i, and IncidentReader looks up each of these names, so a
// column added here must also be read there, and a name dropped here makes the reader throw.
const QString INCIDENT_COLUMNS = QStringLiteral(
    "i.id, i.incident_no, i.title, i.source_type, i.requester_name, i.requester_email, "
    "i.requester_department, i.received_at, i.registered_by, i.assigned_to, i.category, "
    "i.priority, i.due_date, i.status, i.waiting_on, i.body_text, i.body_text_format, "
    "i.source_message_id, i.source_subject, i.source_sender, i.source_received_at, "
    "i.created_at, i.updated_at, i.completed_at, i.is_deleted");

// A correlated subquery per row that counts only files not hidden, the same rule count_files uses;
// IncidentReader requires the file_count alias.
const QString FILE_COUNT_COLUMN = QStringLiteral(
    "(SELECT COUNT(*) FROM incident_files f WHERE f.incident_id = i.id AND f.is_hidden = 0) AS file_count");

/// A text bound as a value even when empty: the driver binds a null QString as NULL.
QVariant txt(const QString& text)
{
    // Both a null and an empty QString end up stored as empty text, never as NULL.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// The reverse of txt: empty text, null or not, is bound as a typed NULL, so optional columns such
// as assigned_to hold NULL rather than an empty string.
QVariant text_or_null(const QString& text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// An absent optional becomes NULL; a present one goes through txt, so a present but empty value is
// stored as empty text, not NULL.
QVariant opt_or_null(const std::optional<QString>& text)
{
    return text ? txt(*text) : QVariant(QMetaType::fromType<QString>());
}

QString week_start_text()
{
    const QDate today = clock::today();
    // dayOfWeek runs from 1 on Monday to 7 on Sunday, so this steps back to that week's Monday: a
    // Wednesday (3) moves back 2 days, a Monday (1) moves back 0, a Sunday (7) moves back 6.
    return today.addDays(1 - today.dayOfWeek()).toString(QStringLiteral("yyyy-MM-dd"));
}

/// Column positions looked up by name once per result instead of once per value.
class Columns
{
public:
    // The record is copied from the executed query, so the column names of its result are
    // available before any row is fetched.
    explicit Columns(const QSqlQuery& q) : m_record(q.record()) {}

    int operator[](const char* name) const
    {
        // Looking up a name absent from the result throws DatabaseError naming it, instead of
        // handing back -1 for q.value to read as an invalid value.
        const int i = m_record.indexOf(QLatin1String(name));
        if (i < 0)
            throw DatabaseError(QStringLiteral("column missing: %1").arg(QLatin1String(name)), {});
        return i;
    }

private:
    QSqlRecord m_record;
};

QString text(const QSqlQuery& q, int col)
{
    // A NULL column and an empty one look the same to callers; opt_text keeps them apart.
    return q.value(col).toString(); // NULL reads as empty text
}

std::optional<QString> opt_text(const QSqlQuery& q, int col)
{
    const QVariant v = q.value(col);
    // NULL becomes nullopt, while an empty but non-NULL text stays a present, empty value.
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

OptDateTime datetime(const QSqlQuery& q, int col)
{
    // A NULL arrives here as empty text, so parse_dt alone decides what an absent timestamp
    // becomes.
    return parse_dt(q.value(col).toString());
}

bool flag(const QSqlQuery& q, int col)
{
    // Any nonzero value counts as true, not only 1.
    return q.value(col).toLongLong() != 0;
}

/// Reads incident rows of one result; the result must carry a file_count column.
struct IncidentReader
{
    // All column positions are resolved up front, so a query missing any of these columns,
    // file_count included, throws here, before a single row is read.
    explicit IncidentReader(const QSqlQuery& q)
    {
        const Columns c(q);
        id = c["id"];
        incident_no = c["incident_no"];
        title = c["title"];
        source_type = c["source_type"];
        requester_name = c["requester_name"];
        requester_email = c["requester_email"];
        requester_department = c["requester_department"];
        received_at = c["received_at"];
        registered_by = c["registered_by"];
        assigned_to = c["assigned_to"];
        category = c["category"];
        priority = c["priority"];
        due_date = c["due_date"];
        status = c["status"];
        waiting_on = c["waiting_on"];
        body_text = c["body_text"];
        body_text_format = c["body_text_format"];
        source_message_id = c["source_message_id"];
        source_subject = c["source_subject"];
        source_sender = c["source_sender"];
        source_received_at = c["source_received_at"];
        created_at = c["created_at"];
        updated_at = c["updated_at"];
        completed_at = c["completed_at"];
        is_deleted = c["is_deleted"];
        file_count = c["file_count"];
    }

    /// Codes and names repeat across thousands of rows: one shared copy each keeps a long list
    /// small (fewer pages to fault in) without changing any value.
    QString shared(const QSqlQuery& q, int col) const
    {
        // Equal values return the one copy already stored, so later rows share its data instead of
        // each holding their own.
        const QString value = text(q, col);
        const auto it = m_shared.constFind(value);
        if (it != m_shared.cend())
            return *it;
        // Past 4096 distinct values nothing more is cached, which stops free-text values from
        // growing the table without bound; such a value is still returned unchanged.
        if (m_shared.size() < 4096)
            m_shared.insert(value, value);
        return value;
    }

    Incident read(const QSqlQuery& q) const
    {
        // Reads the row q currently stands on, so the caller must already have called next(); only
        // the low-variety columns go through shared, while free text such as title and body is
        // read plainly.
        Incident r;
        r.id = q.value(id).toLongLong();
        r.incident_no = text(q, incident_no);
        r.title = text(q, title);
        r.source_type = shared(q, source_type);
        r.requester_name = text(q, requester_name);
        r.requester_email = text(q, requester_email);
        r.requester_department = shared(q, requester_department);
        r.received_at = datetime(q, received_at);
        r.registered_by = shared(q, registered_by);
        r.assigned_to = shared(q, assigned_to);
        r.category = shared(q, category); // NULL reads as empty, not as the record's default
        r.priority = shared(q, priority);
        // A NULL or empty priority is read as Priority::NORMAL, so callers never see an incident
        // with no priority.
        if (r.priority.isEmpty())
            r.priority = Priority::NORMAL;
        r.due_date = opt_text(q, due_date);
        r.status = shared(q, status);
        r.waiting_on = shared(q, waiting_on);
        r.body_text = text(q, body_text);
        r.body_text_format = shared(q, body_text_format);
        // Likewise a missing body format is read as plain.
        if (r.body_text_format.isEmpty())
            r.body_text_format = QStringLiteral("plain");
        r.source_message_id = text(q, source_message_id);
        r.source_subject = text(q, source_subject);
        r.source_sender = text(q, source_sender);
        r.source_received_at = datetime(q, source_received_at);
        r.created_at = datetime(q, created_at);
        r.updated_at = datetime(q, updated_at);
        r.completed_at = datetime(q, completed_at);
        r.is_deleted = flag(q, is_deleted);
        r.file_count = q.value(file_count).toInt();
        return r;
    }

    // Column positions in the result set, filled once by the constructor and reused for every row.
    int id, incident_no, title, source_type, requester_name, requester_email, requester_department,
        received_at, registered_by, assigned_to, category, priority, due_date, status, waiting_on,
        body_text, body_text_format, source_message_id, source_subject, source_sender,
        source_received_at, created_at, updated_at, completed_at, is_deleted, file_count;
    // Mutable so the const read can fill it; it lives as long as one reader, so values are shared
    // within one result only.
    mutable QHash<QString, QString> m_shared;
};

// The where fragment is pasted into the statement and only key is bound, so callers pass fixed
// fragments with one placeholder; deleted incidents are always filtered out, so a deleted id reads
// as absent.
std::optional<Incident> read_one(db::Connection& c, const QString& where, const QVariant& key)
{
    QSqlQuery q = c.exec(QStringLiteral("SELECT ") % INCIDENT_COLUMNS % QStringLiteral(", ") % FILE_COUNT_COLUMN
                             % QStringLiteral(" FROM incidents i WHERE ") % where
                             % QStringLiteral(" AND i.is_deleted = 0"),
                         {key});
    if (!q.next())
        return std::nullopt;
    // Only the first matching row is read, with a reader built just for it.
    return IncidentReader(q).read(q);
}

std::optional<Incident> get_one(const InboxConfig& cfg, const QString& where, const QVariant& key)
{
    // Runs read_one on a read-only connection opened for this one lookup.
    return db::readonly(cfg, [&](db::Connection& c) { return read_one(c, where, key); });
}

// Reads a SELECT * row of incident_files by column name, so the table's column order does not
// matter; each name is looked up again for every row.
IncidentFile row_to_file(const QSqlQuery& q, const Columns& c)
{
    IncidentFile f;
    f.id = q.value(c["id"]).toLongLong();
    f.incident_id = q.value(c["incident_id"]).toLongLong();
    f.file_kind = text(q, c["file_kind"]);
    f.original_filename = text(q, c["original_filename"]);
    f.stored_filename = text(q, c["stored_filename"]);
    f.stored_path = text(q, c["stored_path"]);
    f.file_ext = text(q, c["file_ext"]);
    f.mime_type = text(q, c["mime_type"]);
    f.size_bytes = q.value(c["size_bytes"]).toLongLong();
    f.sha256 = text(q, c["sha256"]);
    f.uploaded_by = text(q, c["uploaded_by"]);
    f.uploaded_at = datetime(q, c["uploaded_at"]);
    f.note = text(q, c["note"]);
    f.is_hidden = flag(q, c["is_hidden"]);
    return f;
}

/// Escapes LIKE wildcards so that a configured prefix matches only itself.
QString like_literal(const QString& text)
{
    // Each of %, _ and the backslash gets a backslash before it, to match the statement's ESCAPE
    // '\': for example a_b% becomes a\_b\%.
    QString out;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

/// Writes a JSON value with ", " and ": " between items; scalars as the library writes them
/// (UTF-8 unescaped, invalid bytes replaced).
void write_json(const MetaJson& v, std::string& out)
{
    // Objects and arrays are walked recursively; a nested object comes out as, for example, {"a":
    // 1, "b": [1, 2]}, on one line with a space after each comma and colon.
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            // A key is written by dumping it as a JSON string value, so it gets the same quoting
            // and replacement of invalid bytes as any other string.
            out += MetaJson(it.key()).dump(-1, ' ', false, MetaJson::error_handler_t::replace);
            out += ": ";
            write_json(it.value(), out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", ";
            first = false;
            write_json(item, out);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', false, MetaJson::error_handler_t::replace);
    }
}

} // namespace

QString meta_json_text(const MetaJson& meta)
{
    // Null and an empty object both give an empty QString, which add_event then stores as NULL; an
    // empty array is not caught here and is written as [].
    if (meta.is_null() || (meta.is_object() && meta.empty()))
        return {};
    std::string out;
    write_json(meta, out);
    return QString::fromStdString(out);
}

// ---------------------------------------------------------------------------------------------
// IncidentRepo

const QStringList IncidentRepo::UPDATABLE_COLUMNS = {
    QStringLiteral("title"),       QStringLiteral("requester_name"),
    QStringLiteral("requester_email"), QStringLiteral("requester_department"),
    QStringLiteral("source_type"), QStringLiteral("category"),
    QStringLiteral("priority"),    QStringLiteral("due_date"),
    QStringLiteral("assigned_to"), QStringLiteral("updated_at"),
};

// With a configured prefix P and a year Y this gives "P-Y-", to which next_no appends the running
// number.
QString IncidentRepo::number_prefix(const InboxConfig& cfg, int year)
{
    return cfg.incident_id_prefix % QLatin1Char('-') % QString::number(year) % QLatin1Char('-');
}

namespace {

/// The next number after the largest of the prefix's numbers on this connection.
QString next_no(db::Connection& c, const QString& prefix)
{
    // Deleted incidents count too, so a number is never handed out twice.
    QSqlQuery q = c.exec(QStringLiteral("SELECT incident_no FROM incidents WHERE incident_no ")
                             % db::dialect::like_ascii_ci(c.backend()) % QStringLiteral(" ? ESCAPE '\\'"),
                         {QString(like_literal(prefix) % QLatin1Char('%'))});
    // Goes through every number with this prefix, deleted incidents included, and keeps the
    // largest whose remainder is all digits; with no match best stays 0, so the first number is
    // 0001.
    qint64 best = 0;
    while (q.next()) {
        const QString rest = q.value(0).toString().mid(prefix.size());
        // At most 18 digits always fits in a qint64, so toLongLong cannot overflow; an empty
        // remainder or one with any non-digit, such as 12a, is ignored.
        if (rest.isEmpty() || rest.size() > 18)
            continue;
        bool digits = true;
        for (const QChar ch : rest)
            digits = digits && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        if (digits)
            best = std::max(best, rest.toLongLong());
    }
    // Padded to at least four digits: with remainders 0007 and 12 the best is 12 and the result is
    // the prefix plus 0013; after 9999 comes 10000, five digits wide.
    return prefix % QStringLiteral("%1").arg(best + 1, 4, 10, QLatin1Char('0'));
}

qint64 insert_incident(db::Connection& c, const NewIncident& v, const QString& now)
{
    // completed_at starts as NULL and is_deleted as 0; created_at and updated_at both take the
    // same now, and the optional columns go through text_or_null or opt_or_null so that empty or
    // absent values are stored as NULL.
    const qint64 id = c.insert(
        QStringLiteral(
            "INSERT INTO incidents (incident_no, title, source_type, requester_name, requester_email, "
            "requester_department, received_at, registered_by, assigned_to, category, priority, due_date, "
            "status, waiting_on, body_text, body_text_format, source_message_id, source_subject, "
            "source_sender, source_received_at, created_at, updated_at, completed_at, is_deleted) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 0)"),
        {txt(v.incident_no), txt(v.title), txt(v.source_type), txt(v.requester_name), txt(v.requester_email),
         txt(v.requester_department), txt(v.received_at), txt(v.registered_by), text_or_null(v.assigned_to),
         txt(v.category), txt(v.priority), opt_or_null(v.due_date), txt(v.status), txt(v.waiting_on),
         txt(v.body_text), txt(v.body_text_format), text_or_null(v.source_message_id),
         text_or_null(v.source_subject), text_or_null(v.source_sender), opt_or_null(v.source_received_at), now,
         now});
    // Refreshes the search text after the insert, on the same connection, so it can see the new
    // row.
    db::write_search_text(c, id);
    return id;
}

} // namespace

// Only reads, on a read-only connection, so the number is a preview: nothing reserves it, and
// create_numbered takes its number again under the write lock.
QString IncidentRepo::next_incident_no(const InboxConfig& cfg, int year)
{
    const QString prefix = number_prefix(cfg, year);
    return db::readonly(cfg, [&](db::Connection& c) { return next_no(c, prefix); });
}

qint64 IncidentRepo::create(const InboxConfig& cfg, const NewIncident& v)
{
    // The timestamp is taken once, outside the callback, so every run of the callback inserts the
    // same created_at.
    const QString now = now_text();
    return db::with_retry(cfg, [&](db::Connection& c) { return insert_incident(c, v, now); });
}

CreatedIncident IncidentRepo::create_numbered(const InboxConfig& cfg, const NewIncident& values, int year)
{
    const QString now = now_text();
    const QString prefix = number_prefix(cfg, year);
    // The number is not taken from next_incident_no but worked out again inside the write
    // callback.
    return db::with_retry(cfg, [&](db::Connection& c) { return create_numbered(c, values, prefix); });
}

CreatedIncident IncidentRepo::create_numbered(db::Connection& c, const NewIncident& values, const QString& prefix)
{
    // The number is read under the write lock, so an instance registering at the same moment
    // waits for this commit and then sees this number as taken.
    NewIncident v = values;
    // The caller's values are copied so the number can be filled in without changing them; any
    // number the caller put in is replaced.
    v.incident_no = next_no(c, prefix);
    const qint64 id = insert_incident(c, v, now_text());
    return CreatedIncident{id, v.incident_no};
}

// Takes the caller's connection, so a read inside a write callback sees that callback's own
// changes.
std::optional<Incident> IncidentRepo::get(db::Connection& c, qint64 incident_id)
{
    return read_one(c, QStringLiteral("i.id = ?"), incident_id);
}

std::optional<Incident> IncidentRepo::get(const InboxConfig& cfg, qint64 incident_id)
{
    return get_one(cfg, QStringLiteral("i.id = ?"), incident_id);
}

std::optional<Incident> IncidentRepo::get_by_no(const InboxConfig& cfg, const QString& incident_no)
{
    return get_one(cfg, QStringLiteral("i.incident_no = ?"), incident_no);
}

std::pair<QString, QVariantList> IncidentRepo::list_sql(const IncidentListFilter& f)
{
    // Each condition pushed on where is matched by its values pushed on params in the same order,
    // since they are joined in that order and bound by position.
    QStringList where = {QStringLiteral("i.is_deleted = 0")};
    QVariantList params;
    if (!f.include_completed) {
        where << QStringLiteral("i.status NOT IN (?, ?)");
        params << IncidentStatus::COMPLETED << IncidentStatus::WITHDRAWN;
    }
    // An optional that holds an empty text counts the same as no filter; status_filter and
    // status_any_of can both be set, and both conditions then apply.
    if (f.status_filter && !f.status_filter->isEmpty()) {
        where << QStringLiteral("i.status = ?");
        params << *f.status_filter;
    }
    if (f.waiting_on_filter && !f.waiting_on_filter->isEmpty()) {
        where << QStringLiteral("i.waiting_on = ?");
        params << *f.waiting_on_filter;
    }
    if (!f.status_any_of.isEmpty()) {
        QStringList marks;
        for (const QString& status : f.status_any_of) {
            marks << QStringLiteral("?");
            params << status;
        }
        where << QStringLiteral("i.status IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (f.only_overdue) {
        where << QStringLiteral(TESSARY_DATE_SHAPED("i.due_date") " AND i.due_date < ?"
                                " AND i.status NOT IN (?, ?)");
        params << today_text() << IncidentStatus::COMPLETED << IncidentStatus::WITHDRAWN;
    }
    if (f.only_received_today) {
        where << QStringLiteral("substr(i.received_at, 1, 10) = ?");
        params << today_text();
    }
    if (f.only_completed_this_week) {
        where << QStringLiteral("i.status = ? AND " TESSARY_DATE_SHAPED("i.completed_at")
                                " AND substr(i.completed_at, 1, 10) >= ?");
        params << IncidentStatus::COMPLETED << week_start_text();
    }
    // Newest update first, with the higher id first when two rows share an updated_at.
    const QString sql = QStringLiteral("SELECT ") % INCIDENT_COLUMNS % QStringLiteral(", ") % FILE_COUNT_COLUMN
        % QStringLiteral(" FROM incidents i WHERE ") % where.join(QStringLiteral(" AND "))
        % QStringLiteral(" ORDER BY i.updated_at DESC, i.id DESC");
    return {sql, params};
}

QString IncidentRepo::detail::incident_select_list()
{
    // Hands out the same column list that IncidentRepo's own queries use, so a query built
    // elsewhere can be read with read_incident.
    return INCIDENT_COLUMNS % QStringLiteral(", ") % FILE_COUNT_COLUMN;
}

Incident IncidentRepo::detail::read_incident(const QSqlQuery& q)
{
    // Builds a new reader each time, so column positions are looked up again and no values are
    // shared between calls.
    return IncidentReader(q).read(q);
}

std::vector<Incident> IncidentRepo::list(const InboxConfig& cfg, const IncidentListFilter& filter)
{
    // Named, not a structured binding: lambdas capture those only from clang 16 on.
    const std::pair<QString, QVariantList> statement = list_sql(filter);
    return db::readonly(cfg, [&](db::Connection& c) {
        // Collected in fixed blocks and moved once into a buffer of the final size: growing one
        // vector would move every record again at each doubling of a list of many thousands.
        std::deque<Incident> collected;
        QSqlQuery q = c.exec(statement.first, statement.second);
        const IncidentReader reader(q);
        while (q.next())
            collected.push_back(reader.read(q));
        std::vector<Incident> rows;
        rows.reserve(collected.size());
        std::move(collected.begin(), collected.end(), std::back_inserter(rows));
        return rows;
    });
}

std::vector<Incident> IncidentRepo::find_by_message_id(const InboxConfig& cfg, const QString& message_id,
                                                       int limit)
{
    // An empty message id or a limit of zero or less returns nothing without touching the
    // database.
    if (message_id.isEmpty() || limit <= 0)
        return {};
    return db::readonly(cfg, [&](db::Connection& c) {
        // Newest incident first, at most limit of them; deleted incidents are left out.
        QSqlQuery q = c.exec(QStringLiteral("SELECT ") % INCIDENT_COLUMNS % QStringLiteral(", ") % FILE_COUNT_COLUMN
                                 % QStringLiteral(" FROM incidents i WHERE i.source_message_id = ? AND i.is_deleted = 0"
                                                  " ORDER BY i.id DESC LIMIT ?"),
                             {message_id, limit});
        std::vector<Incident> rows;
        const IncidentReader reader(q);
        while (q.next())
            rows.push_back(reader.read(q));
        return rows;
    });
}

std::vector<Incident> IncidentRepo::find_by_file_sha256(const InboxConfig& cfg, const QStringList& digests, int limit)
{
    // Empty digests and repeated ones are dropped before querying, keeping the first occurrence of
    // each.
    QStringList wanted;
    for (const QString& d : digests)
        if (!d.isEmpty() && !wanted.contains(d))
            wanted << d;
    if (wanted.isEmpty() || limit <= 0)
        return {};
    // Bounded blocks keep every statement well under the engines' limits on bound values.
    constexpr qsizetype BLOCK = 200;
    return db::readonly(cfg, [&](db::Connection& c) {
        // Keyed by incident id with greater, so the map keeps each incident once even when it
        // matches in several blocks, and walks them from the highest id down.
        std::map<qint64, Incident, std::greater<>> found;
        for (qsizetype start = 0; start < wanted.size(); start += BLOCK) {
            const QStringList block = wanted.mid(start, BLOCK);
            QVariantList params;
            for (const QString& d : block)
                params << d;
            // Each block asks for the highest limit ids it matches, so the highest limit ids
            // overall are among the rows gathered: with limit 3 and 450 digests, three blocks of
            // 200, 200 and 50 give at most nine rows, and the three highest ids are returned.
            params << limit;
            const QString marks = QStringList(block.size(), QStringLiteral("?")).join(QLatin1Char(','));
            QSqlQuery q = c.exec(QStringLiteral("SELECT ") % INCIDENT_COLUMNS % QStringLiteral(", ") % FILE_COUNT_COLUMN
                                     % QStringLiteral(" FROM incidents i WHERE i.is_deleted = 0 AND i.id IN"
                                                      " (SELECT f.incident_id FROM incident_files f WHERE f.sha256 IN (")
                                     % marks % QStringLiteral(")) ORDER BY i.id DESC LIMIT ?"),
                                 params);
            const IncidentReader reader(q);
            while (q.next()) {
                Incident row = reader.read(q);
                const qint64 id = row.id;
                found.emplace(id, std::move(row));
            }
        }
        std::vector<Incident> rows;
        for (auto& [id, row] : found) {
            // Cuts the merged, id-descending rows to limit.
            if (static_cast<int>(rows.size()) >= limit)
                break;
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

namespace {

// Keys are checked before any SQL is built, so an unknown key throws ValueError naming it and
// nothing is written.
void update_columns(db::Connection& c, qint64 incident_id, const FieldMap& fields)
{
    // The names become part of the statement: only known columns may get that far.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (!IncidentRepo::UPDATABLE_COLUMNS.contains(it.key()))
            throw ValueError(QStringLiteral("更新できない項目です: ") + it.key());
    QStringList sets;
    QVariantList params;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // An updated_at passed in fields is ignored; the column always gets the current time
        // below.
        if (it.key() == QLatin1String("updated_at"))
            continue;
        sets << it.key() + QStringLiteral(" = ?");
        // An absent value sets the column to NULL, while a present but empty one is stored as
        // empty text.
        params << opt_or_null(it.value());
    }
    sets << QStringLiteral("updated_at = ?");
    // The id goes last, to match the WHERE placeholder that ends the statement.
    params << now_text() << incident_id;
    c.exec(QStringLiteral("UPDATE incidents SET ") % sets.join(QStringLiteral(", ")) % QStringLiteral(" WHERE id = ?"),
           params);
    // The search text is rewritten for the incident after every update, whichever columns changed.
    db::write_search_text(c, incident_id);
}

} // namespace

void IncidentRepo::update_fields(const InboxConfig& cfg, qint64 incident_id, const FieldMap& fields)
{
    // An empty map writes nothing, so updated_at does not change either.
    if (fields.isEmpty())
        return;
    // Unknown keys throw here, before a connection is opened.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (!UPDATABLE_COLUMNS.contains(it.key()))
            throw ValueError(QStringLiteral("更新できない項目です: ") + it.key());
    db::with_retry(cfg, [&](db::Connection& c) { update_columns(c, incident_id, fields); });
}

void IncidentRepo::update_fields(db::Connection& c, qint64 incident_id, const FieldMap& fields)
{
    // Unlike the config variant, an empty map skips the call, and the unknown-key check then
    // happens inside update_columns, on the caller's connection.
    if (!fields.isEmpty())
        update_columns(c, incident_id, fields);
}

std::optional<Incident> IncidentRepo::update_from_current(const InboxConfig& cfg, qint64 incident_id,
                                                          const std::function<FieldMap(const Incident&)>& decide)
{
    return db::with_retry(cfg, [&](db::Connection& c) -> std::optional<Incident> {
        // The current row is read on the write connection, so decide sees the values that the
        // update will replace.
        std::optional<Incident> current = read_one(c, QStringLiteral("i.id = ?"), incident_id);
        if (!current)
            return std::nullopt;
        // An empty map from decide writes nothing and leaves updated_at as it was.
        const FieldMap fields = decide(*current);
        if (!fields.isEmpty())
            update_columns(c, incident_id, fields);
        // Returns the incident as it was read before the update, not as it is after.
        return current;
    });
}

std::optional<StatusChange> IncidentRepo::change_status(const InboxConfig& cfg, const StatusChange& change)
{
    return db::with_retry(cfg, [&](db::Connection& c) { return change_status(c, change); });
}

std::optional<StatusChange> IncidentRepo::change_status(db::Connection& c, const StatusChange& change)
{
    const QString t = now_text();
    // The values replaced are the ones read under the write lock, not what the caller saw.
    QSqlQuery cur = c.exec(QStringLiteral("SELECT status, waiting_on FROM incidents WHERE id = ?"), {change.incident_id});
    if (!cur.next())
        return std::nullopt;
    StatusChange s = change;
    s.old_status = opt_text(cur, 0);
    s.old_waiting_on = opt_text(cur, 1);
    // A status equal to the current one writes nothing and returns nullopt, even if the waiting_on
    // value differs.
    if (s.old_status == s.new_status)
        return std::nullopt;
    // COALESCE keeps the stored completed_at when the change carries none.
    c.exec(QStringLiteral("UPDATE incidents SET status = ?, waiting_on = ?, updated_at = ?, "
                          "completed_at = COALESCE(?, completed_at) WHERE id = ?"),
           {txt(s.new_status), opt_or_null(s.new_waiting_on), t, opt_or_null(s.completed_at), s.incident_id});
    // Any status other than completed clears completed_at, so a reopened incident no longer counts
    // as completed this week.
    if (s.new_status != IncidentStatus::COMPLETED)
        c.exec(QStringLiteral("UPDATE incidents SET completed_at = NULL WHERE id = ?"), {s.incident_id});
    // The log row gets the old values read above and the same timestamp t as updated_at, so the
    // row and its log agree.
    c.insert(QStringLiteral("INSERT INTO incident_status_logs (incident_id, old_status, new_status, "
                            "old_waiting_on, new_waiting_on, changed_by, changed_at, comment) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {s.incident_id, opt_or_null(s.old_status), txt(s.new_status), opt_or_null(s.old_waiting_on),
              opt_or_null(s.new_waiting_on), txt(s.changed_by), t, txt(s.comment)});
    // The returned change carries the old status and waiting_on as read under the write
    // connection.
    return s;
}

std::vector<IncidentStatusLog> IncidentRepo::list_status_logs(const InboxConfig& cfg, qint64 incident_id)
{
    return db::readonly(cfg, [&](db::Connection& c) {
        std::vector<IncidentStatusLog> rows;
        // Newest change first, with the higher id first when two share a changed_at.
        QSqlQuery q = c.exec(QStringLiteral("SELECT id, incident_id, old_status, new_status, old_waiting_on, "
                                            "new_waiting_on, changed_by, changed_at, comment "
                                            "FROM incident_status_logs WHERE incident_id = ? "
                                            "ORDER BY changed_at DESC, id DESC"),
                             {incident_id});
        const Columns col(q);
        while (q.next()) {
            IncidentStatusLog r;
            r.id = q.value(col["id"]).toLongLong();
            r.incident_id = q.value(col["incident_id"]).toLongLong();
            r.old_status = opt_text(q, col["old_status"]);
            r.new_status = text(q, col["new_status"]);
            r.old_waiting_on = opt_text(q, col["old_waiting_on"]);
            r.new_waiting_on = opt_text(q, col["new_waiting_on"]);
            r.changed_by = text(q, col["changed_by"]);
            r.changed_at = datetime(q, col["changed_at"]);
            r.comment = text(q, col["comment"]);
            rows.push_back(std::move(r));
        }
        return rows;
    });
}

std::vector<std::pair<QString, QVariantList>> IncidentRepo::count_summary_sql()
{
    const QString today = today_text();
    // The legal-working count has three placeholders, which must stay in step with the three
    // statuses legal_working_statuses returns.
    const QStringList legal = legal_working_statuses();
    const auto count = [](const QString& condition, const QVariantList& params) {
        return std::pair<QString, QVariantList>(
            QStringLiteral("SELECT COUNT(*) FROM incidents WHERE is_deleted = 0 AND ") + condition, params);
    };
    // The order of these six statements is the order count_summary reads them into counts, so one
    // added, removed or moved here must be changed there too.
    return {
        count(QStringLiteral("status = ?"), {IncidentStatus::NEW}),
        // New incidents count here as well as in new_count.
        count(QStringLiteral("status IN (?, ?, ?)"), QVariantList(legal.cbegin(), legal.cend())),
        count(QStringLiteral("status = ?"), {IncidentStatus::REQUESTER_WAITING}),
        count(QStringLiteral(TESSARY_DATE_SHAPED("due_date") " AND due_date < ? AND status NOT IN (?, ?)"),
              {today, IncidentStatus::COMPLETED, IncidentStatus::WITHDRAWN}),
        count(QStringLiteral("substr(received_at, 1, 10) = ?"), {today}),
        count(QStringLiteral("status = ? AND " TESSARY_DATE_SHAPED("completed_at") " AND substr(completed_at, 1, 10) >= ?"),
              {IncidentStatus::COMPLETED, week_start_text()}),
    };
}

QStringList IncidentRepo::legal_working_statuses()
{
    // NEW is in this list, which is why new incidents count both as new and as legal working.
    return {IncidentStatus::CHECKING, IncidentStatus::LEGAL_WORKING, IncidentStatus::NEW};
}

InboxSummary IncidentRepo::count_summary(const InboxConfig& cfg)
{
    const auto statements = count_summary_sql();
    return db::readonly(cfg, [&](db::Connection& c) {
        // Sized for the six statements of count_summary_sql; each count lands by position and is
        // mapped to its named field below.
        int counts[6] = {};
        for (size_t i = 0; i < statements.size(); ++i)
            counts[i] = c.scalar(statements[i].first, statements[i].second).toInt();
        return InboxSummary{
            .new_count = counts[0],
            .legal_working_count = counts[1],
            .requester_waiting_count = counts[2],
            .overdue_count = counts[3],
            .received_today_count = counts[4],
            .completed_this_week_count = counts[5],
        };
    });
}

// ---------------------------------------------------------------------------------------------
// IncidentFileRepo

qint64 IncidentFileRepo::add_file(const InboxConfig& cfg, const NewIncidentFile& v)
{
    // Opens a write connection and runs the Connection variant inside it.
    return db::with_retry(cfg, [&](db::Connection& c) { return add_file(c, v); });
}

qint64 IncidentFileRepo::add_file(db::Connection& c, const NewIncidentFile& v)
{
    // uploaded_at is the time of the insert and is_hidden starts at 0; the search text of the
    // owning incident is rewritten after the file is added.
    const qint64 id = c.insert(QStringLiteral("INSERT INTO incident_files (incident_id, file_kind, original_filename, "
                                   "stored_filename, stored_path, file_ext, mime_type, size_bytes, sha256, "
                                   "uploaded_by, uploaded_at, note, is_hidden) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                    {v.incident_id, txt(v.file_kind), txt(v.original_filename), txt(v.stored_filename),
                     txt(v.stored_path), txt(v.file_ext), txt(v.mime_type), v.size_bytes, txt(v.sha256),
                     txt(v.uploaded_by), now_text(), txt(v.note)});
    db::write_search_text(c, v.incident_id);
    return id;
}

std::vector<IncidentFile> IncidentFileRepo::list_files(const InboxConfig& cfg, qint64 incident_id, bool include_hidden)
{
    // Hidden files are included only on request; newest upload first, with the higher id first on
    // a tie.
    return db::readonly(cfg, [&](db::Connection& c) {
        std::vector<IncidentFile> rows;
        QSqlQuery q = c.exec(QStringLiteral("SELECT * FROM incident_files WHERE incident_id = ?")
                                 + (include_hidden ? QString() : QStringLiteral(" AND is_hidden = 0"))
                                 + QStringLiteral(" ORDER BY uploaded_at DESC, id DESC"),
                             {incident_id});
        const Columns col(q);
        while (q.next())
            rows.push_back(row_to_file(q, col));
        return rows;
    });
}

std::optional<IncidentFile> IncidentFileRepo::get(const InboxConfig& cfg, qint64 file_id)
{
    return db::readonly(cfg, [&](db::Connection& c) -> std::optional<IncidentFile> {
        // No is_hidden filter, so a hidden file can still be fetched by its id.
        QSqlQuery q = c.exec(QStringLiteral("SELECT * FROM incident_files WHERE id = ?"), {file_id});
        if (!q.next())
            return std::nullopt;
        return row_to_file(q, Columns(q));
    });
}

void IncidentFileRepo::hide_file(const InboxConfig& cfg, qint64 file_id)
{
    db::with_retry(cfg, [&](db::Connection& c) {
        // Hiding only sets the flag; the row stays, so list_files with include_hidden and get
        // still return it.
        c.exec(QStringLiteral("UPDATE incident_files SET is_hidden = 1 WHERE id = ?"), {file_id});
    });
}

int IncidentFileRepo::count_files(const InboxConfig& cfg, qint64 incident_id)
{
    // Counts only files not hidden, the same rule as the file_count column read with each
    // incident.
    return db::readonly(cfg, [&](db::Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM incident_files WHERE incident_id = ? AND is_hidden = 0"),
                        {incident_id})
            .toInt();
    });
}

// ---------------------------------------------------------------------------------------------
// IncidentNoteRepo

qint64 IncidentNoteRepo::add_note(const InboxConfig& cfg, qint64 incident_id, const QString& note_text,
                                  const QString& created_by, const QString& note_type)
{
    // Opens a write connection and runs the Connection variant inside it.
    return db::with_retry(cfg, [&](db::Connection& c) { return add_note(c, incident_id, note_text, created_by, note_type); });
}

qint64 IncidentNoteRepo::add_note(db::Connection& c, qint64 incident_id, const QString& note_text,
                                  const QString& created_by, const QString& note_type)
{
    // New notes start with is_deleted 0, and the incident's search text is rewritten after the
    // insert.
    const qint64 id =
        c.insert(QStringLiteral("INSERT INTO incident_notes (incident_id, note_type, note_text, created_by, "
                                "created_at, is_deleted) VALUES (?, ?, ?, ?, ?, 0)"),
                 {incident_id, txt(note_type), txt(note_text), txt(created_by), now_text()});
    db::write_search_text(c, incident_id);
    return id;
}

std::vector<IncidentNote> IncidentNoteRepo::list_notes(const InboxConfig& cfg, qint64 incident_id)
{
    return db::readonly(cfg, [&](db::Connection& c) {
        std::vector<IncidentNote> rows;
        // Deleted notes are left out; newest note first, with the higher id first on a tie.
        QSqlQuery q = c.exec(QStringLiteral("SELECT id, incident_id, note_type, note_text, created_by, created_at, "
                                            "is_deleted FROM incident_notes WHERE incident_id = ? AND is_deleted = 0 "
                                            "ORDER BY created_at DESC, id DESC"),
                             {incident_id});
        const Columns col(q);
        while (q.next()) {
            IncidentNote n;
            n.id = q.value(col["id"]).toLongLong();
            n.incident_id = q.value(col["incident_id"]).toLongLong();
            n.note_type = text(q, col["note_type"]);
            n.note_text = text(q, col["note_text"]);
            n.created_by = text(q, col["created_by"]);
            n.created_at = datetime(q, col["created_at"]);
            n.is_deleted = flag(q, col["is_deleted"]);
            rows.push_back(std::move(n));
        }
        return rows;
    });
}

// ---------------------------------------------------------------------------------------------
// IncidentTimelineRepo

qint64 IncidentTimelineRepo::add_event(const InboxConfig& cfg, qint64 incident_id, const QString& event_type,
                                       const QString& event_text, const QString& actor, const MetaJson& meta)
{
    // Opens a write connection and runs the Connection variant inside it.
    return db::with_retry(cfg, [&](db::Connection& c) { return add_event(c, incident_id, event_type, event_text, actor, meta); });
}

qint64 IncidentTimelineRepo::add_event(db::Connection& c, qint64 incident_id, const QString& event_type,
                                       const QString& event_text, const QString& actor, const MetaJson& meta)
{
    // meta goes through meta_json_text and then text_or_null, so a null or empty-object meta is
    // stored as NULL; occurred_at is the time of the insert.
    return c.insert(QStringLiteral("INSERT INTO incident_timeline (incident_id, event_type, event_text, actor, "
                                   "occurred_at, meta_json) VALUES (?, ?, ?, ?, ?, ?)"),
                    {incident_id, txt(event_type), txt(event_text), txt(actor), now_text(),
                     text_or_null(meta_json_text(meta))});
}

std::vector<IncidentTimelineEntry> IncidentTimelineRepo::list_events(const InboxConfig& cfg, qint64 incident_id)
{
    return db::readonly(cfg, [&](db::Connection& c) {
        std::vector<IncidentTimelineEntry> rows;
        // Newest event first, with the higher id first on a tie; a NULL meta_json reads back as
        // empty text.
        QSqlQuery q = c.exec(QStringLiteral("SELECT id, incident_id, event_type, event_text, actor, occurred_at, "
                                            "meta_json FROM incident_timeline WHERE incident_id = ? "
                                            "ORDER BY occurred_at DESC, id DESC"),
                             {incident_id});
        const Columns col(q);
        while (q.next()) {
            IncidentTimelineEntry e;
            e.id = q.value(col["id"]).toLongLong();
            e.incident_id = q.value(col["incident_id"]).toLongLong();
            e.event_type = text(q, col["event_type"]);
            e.event_text = text(q, col["event_text"]);
            e.actor = text(q, col["actor"]);
            e.occurred_at = datetime(q, col["occurred_at"]);
            e.meta_json = text(q, col["meta_json"]);
            rows.push_back(std::move(e));
        }
        return rows;
    });
}

} // namespace tessary
