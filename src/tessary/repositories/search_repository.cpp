#include "tessary/repositories/search_repository.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/db/db.h"
#include "tessary/db/dialect.h"
#include "tessary/db/search_index_pg.h"
#include "tessary/db/search_queue.h"
#include "tessary/repositories/incident_repository.h"

#include <QSet>
#include <QSqlQuery>
#include <QStringBuilder>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcSearchRepo, "tessary.repositories.search")

/// Below this many index matches, looking each one up beats walking the list order.
constexpr qint64 NARROW_MATCHES = 1000;
/// PostgreSQL: the incidents at the top of the list order looked at before the trigram index.
/// A word in one incident of ten fills a page of 200 within them.
constexpr qint64 PG_WALK_ROWS = 2000;

/// The searched texts of an incident as written, in the order of FIELD_COLUMNS: the view
/// incident_search_source of either engine's schema (joined as v).
std::array<QString, SEARCH_FIELD_COUNT> field_expressions()
{
    std::array<QString, SEARCH_FIELD_COUNT> out;
    for (int k = 0; k < SEARCH_FIELD_COUNT; ++k)
        out[k] = QStringLiteral("v.") + SearchRepo::FIELD_COLUMNS[k];
    return out;
}

/// SQLite's normal forms in search_text (joined as s) as one text, documents included, apart by
/// a blank so that a part (never containing one) cannot match across two fields. PostgreSQL's
/// search_text holds them so joined (search_content).
QString joined_fields()
{
    QStringList columns;
    for (int k = 0; k < SEARCH_FIELD_COUNT; ++k)
        columns << QStringLiteral("s.") + SearchRepo::FIELD_COLUMNS[k];
    columns << QStringLiteral("s.documents");
    return columns.join(QStringLiteral(" || ' ' || "));
}

/// Where one part of one or two characters is found (on PostgreSQL also any part when its
/// index cannot be used): the normal forms that the index is built on, scanned. A part holds no
/// blank, so it cannot match across two fields.
QString substring_condition(db::Backend backend, const QString& part, QVariantList& params)
{
    if (backend == db::Backend::SQLite) {
        params << SearchRepo::detail::like_substring(part);
        return joined_fields() % QStringLiteral(" LIKE ? ESCAPE '\\'");
    }
    // Both sides are in normal form (case folded): a plain substring test, which the trigram
    // index does not answer (it has nothing to look up for such a part) and which finds a
    // substring faster than LIKE.
    params << part;
    return QStringLiteral("strpos(s.content, ?) > 0");
}

/// The query as the engine runs it: on PostgreSQL without a usable trigram index every part is
/// scanned.
SearchQuery for_engine(SearchQuery query, db::Backend backend, bool trigram_index)
{
    if (backend == db::Backend::PostgreSQL && !trigram_index) {
        query.substring_parts = query.indexed_parts + query.substring_parts;
        query.indexed_parts.clear();
    }
    return query;
}

/// The statement of a search. The inner select finds the page of ids, the outer one reads whole
/// rows for that page only (the indexed texts are long). narrow: the index matches few incidents,
/// so they are looked up by id and sorted; otherwise the incidents are walked in list order
/// until the page is full, which stops early when many match.
/// walk (PostgreSQL): only that many incidents at the top of the list order are looked at.
std::pair<QString, QVariantList> build_sql(db::Backend backend, const SearchQuery& query, bool only_numbers,
                                           bool narrow, qint64 walk = 0)
{
    QStringList select;
    const std::array<QString, SEARCH_FIELD_COUNT> fields = field_expressions();
    for (int k = 0; k < SEARCH_FIELD_COUNT; ++k)
        select << fields[k] % QStringLiteral(" AS search_") % SearchRepo::FIELD_COLUMNS[k];
    const bool sqlite = backend == db::Backend::SQLite;
    const QString normal_join = QStringLiteral(" JOIN search_text s ON s.id = i.id");
    const QString fields_join = QStringLiteral(" JOIN incident_search_source v ON v.id = i.id");
    QStringList where = {QStringLiteral("i.is_deleted = 0")};
    QVariantList params;
    if (!query.indexed_parts.isEmpty() && sqlite) {
        where << QStringLiteral("i.id IN (SELECT rowid FROM incident_search WHERE incident_search MATCH ?)");
        params << SearchRepo::detail::fts_query(query.indexed_parts);
    }
    // PostgreSQL with the trigram index: the matching ids first, on their own (OFFSET 0 keeps the
    // planner from merging them into a walk of the whole list), then their order.
    const bool pg_index = !sqlite && !query.indexed_parts.isEmpty();
    if (pg_index) {
        QStringList matches;
        for (const QString& part : query.indexed_parts) {
            matches << QStringLiteral("s.content LIKE ? ESCAPE '\\'");
            params << SearchRepo::detail::like_substring(part);
        }
        for (const QString& part : query.substring_parts)
            matches << substring_condition(backend, part, params);
        where << QStringLiteral("i.id IN (SELECT s.id FROM search_text s WHERE ") % matches.join(QStringLiteral(" AND "))
                % QStringLiteral(" OFFSET 0)");
    } else {
        for (const QString& part : query.substring_parts)
            where << substring_condition(backend, part, params);
    }
    if (only_numbers) {
        QStringList marks;
        for (const QString& number : query.numbers) {
            marks << QStringLiteral("?");
            params << number;
        }
        where << QStringLiteral("i.incident_no IN (") % marks.join(QStringLiteral(", ")) % QLatin1Char(')');
    }
    params << (only_numbers ? 1 : query.limit);
    const QString order = QStringLiteral(" ORDER BY i.updated_at DESC, i.id DESC");
    const QString incidents = walk > 0 ? QStringLiteral("(SELECT * FROM incidents WHERE is_deleted = 0 ORDER BY "
                                                        "updated_at DESC, id DESC LIMIT %1) AS i")
                                             .arg(walk)
                                       : QStringLiteral("incidents i");
    const QString page = QStringLiteral("SELECT i.id FROM ") % incidents
        % (narrow && !only_numbers && sqlite ? QStringLiteral(" NOT INDEXED") : QString())
        % ((query.substring_parts.isEmpty() && sqlite) || pg_index ? QString() : normal_join)
        % QStringLiteral(" WHERE ") % where.join(QStringLiteral(" AND "))
        // Numbers are unique: no order, so the lookup goes through the number's index rather
        // than walking the list order for the first match.
        % (only_numbers ? QString() : order) % QStringLiteral(" LIMIT ?");
    const QString sql = QStringLiteral("SELECT ") % IncidentRepo::detail::incident_select_list() % QStringLiteral(", ")
        % select.join(QStringLiteral(", ")) % QStringLiteral(" FROM (") % page
        % QStringLiteral(") AS page JOIN incidents i ON i.id = page.id") % fields_join % order;
    return {sql, params};
}

/// Whether the index matches at most NARROW_MATCHES incidents; reads no more than one beyond.
bool is_narrow(db::Connection& c, const SearchQuery& query)
{
    if (query.indexed_parts.isEmpty() || c.backend() != db::Backend::SQLite)
        return false;
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM (SELECT rowid FROM incident_search "
                                        "WHERE incident_search MATCH ? LIMIT ?)"),
                         {SearchRepo::detail::fts_query(query.indexed_parts), NARROW_MATCHES + 1});
    return q.next() && q.value(0).toLongLong() <= NARROW_MATCHES;
}

/// Appends the statement's rows not seen yet; returns how many it gave, seen ones included.
qint64 read_rows(db::Connection& c, const std::pair<QString, QVariantList>& statement, std::vector<SearchRow>& rows,
                 QSet<qint64>& seen)
{
    QSqlQuery q = c.exec(statement.first, statement.second);
    qint64 given = 0;
    while (q.next()) {
        ++given;
        SearchRow row;
        row.incident = IncidentRepo::detail::read_incident(q);
        if (seen.contains(row.incident.id))
            continue;
        seen.insert(row.incident.id);
        for (int k = 0; k < SEARCH_FIELD_COUNT; ++k)
            row.fields[k] = q.value(QStringLiteral("search_") + SearchRepo::FIELD_COLUMNS[k]).toString();
        rows.push_back(std::move(row));
    }
    return given;
}

/// Should writing the queued normal forms fail, the list or search still answers from the
/// forms written before.
void write_pending_logged(const InboxConfig& cfg)
{
    try {
        db::refresh_search_text(cfg, {}, db::REFRESH_BUDGET);
    } catch (const Error& e) {
        logging::error(lcSearchRepo(), QStringLiteral("検索用の正規化テキストを更新できませんでした"), e);
    }
}

} // namespace

void SearchRepo::write_pending(const InboxConfig& cfg)
{
    bool pending = false;
    try {
        pending = db::readonly(cfg, [](db::Connection& c) { return db::search_text_pending(c); });
    } catch (const Error& e) {
        logging::error(lcSearchRepo(), QStringLiteral("検索用の正規化テキストを更新できませんでした"), e);
    }
    if (pending)
        write_pending_logged(cfg);
}

const std::array<QLatin1StringView, SEARCH_FIELD_COUNT> SearchRepo::FIELD_COLUMNS = {
    QLatin1StringView("incident_no"), QLatin1StringView("title"), QLatin1StringView("requester"),
    QLatin1StringView("body"),        QLatin1StringView("source"), QLatin1StringView("notes"),
    QLatin1StringView("files"),
};

QString SearchRepo::detail::fts_query(const QStringList& parts)
{
    QStringList phrases;
    for (QString part : parts)
        phrases << QLatin1Char('"') % part.replace(QLatin1Char('"'), QStringLiteral("\"\"")) % QLatin1Char('"');
    return phrases.join(QStringLiteral(" AND "));
}

QString SearchRepo::detail::like_substring(const QString& text)
{
    QString out = QStringLiteral("%");
    for (const QChar ch : text) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out + QLatin1Char('%');
}

std::pair<QString, QVariantList> SearchRepo::search_sql(const SearchQuery& query)
{
    return build_sql(db::Backend::SQLite, query, false, false);
}

std::vector<SearchRow> SearchRepo::search(const InboxConfig& cfg, const SearchQuery& query)
{
    std::vector<SearchRow> rows;
    if (query.limit <= 0 || (query.indexed_parts.isEmpty() && query.substring_parts.isEmpty()))
        return rows;
    return db::readonly(cfg, [&](db::Connection& c) {
        // Changes another tool queued are written first (a write connection of its own; this
        // one reads after it, outside any transaction, so it sees them). The check rides on the
        // search's connection: a new SQLite connection costs more than most searches.
        if (db::search_text_pending(c))
            write_pending_logged(cfg);
        const bool trigram_index =
            c.backend() == db::Backend::PostgreSQL && db::trigram_index_usable(c, cfg.db_url);
        const SearchQuery q = for_engine(query, c.backend(), trigram_index);
        QSet<qint64> seen;
        if (!q.numbers.isEmpty())
            read_rows(c, build_sql(c.backend(), q, true, false), rows, seen);
        if (!trigram_index || q.indexed_parts.isEmpty()) {
            read_rows(c, build_sql(c.backend(), q, false, is_narrow(c, q)), rows, seen);
        } else {
            // The trigram index finds the matches but the server then reads every one of them
            // again to confirm it, which for a common word is most of the table. Such a word
            // fills the page from the top of the list: look there first, without the index.
            // A word less common but not rare (one incident in forty of the first look) is looked
            // for further down: its index matches would be thousands to read again.
            const SearchQuery scan = for_engine(query, c.backend(), false);
            for (const qint64 walk : {PG_WALK_ROWS, PG_WALK_ROWS * 10}) {
                std::vector<SearchRow> walked = rows;
                QSet<qint64> walked_seen = seen;
                const qint64 found = read_rows(c, build_sql(c.backend(), scan, false, false, walk), walked, walked_seen);
                if (found >= query.limit) {
                    walked.resize(std::min(walked.size(), static_cast<size_t>(query.limit)));
                    return walked;
                }
                if (found * 40 < walk)
                    break;
            }
            // The server's estimate of a LIKE's matches is a guess; without this it may scan
            // search_text rather than ask the index.
            c.exec(QStringLiteral("SET enable_seqscan = off"));
            try {
                read_rows(c, build_sql(c.backend(), q, false, false), rows, seen);
            } catch (...) {
                c.exec(QStringLiteral("RESET enable_seqscan"));
                throw;
            }
            c.exec(QStringLiteral("RESET enable_seqscan"));
        }
        if (rows.size() > static_cast<size_t>(query.limit))
            rows.resize(static_cast<size_t>(query.limit));
        return std::move(rows);
    });
}

} // namespace tessary
