#include "tessary/db/search_index_pg.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/core/text_norm.h"
#include "tessary/db/db.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>

#include <mutex>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcSearchPg, "tessary.db.search_index")

/// Rows per INSERT statement: fewer round trips to the server.
constexpr int ROWS_PER_INSERT = 100;

/// A bigint[] literal for the ids.
QString id_array(const QList<qint64>& ids)
{
    QStringList out;
    out.reserve(ids.size());
    for (const qint64 id : ids)
        out << QString::number(id);
    return QLatin1Char('{') + out.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::mutex g_answers_mutex;
QHash<QString, bool> g_answers;

/// The server's answer, with the reason when it is no.
std::pair<bool, QString> ask_server(Connection& c)
{
    QSqlQuery q = c.exec(QStringLiteral(
        "SELECT n.nspname, to_regclass('idx_search_text_trgm') IS NOT NULL, "
        "(SELECT datctype FROM pg_database WHERE datname = current_database()) "
        "FROM (SELECT 1) AS one LEFT JOIN pg_extension e ON e.extname = 'pg_trgm' "
        "LEFT JOIN pg_namespace n ON n.oid = e.extnamespace"));
    if (!q.next())
        return {false, S::fill(S::SEARCH_PG_NO_TRGM, {{"detail", QStringLiteral("?")}})};
    const QString schema = q.value(0).toString();
    const bool index = q.value(1).toBool();
    const QString ctype = q.value(2).toString();
    if (schema.isEmpty()) {
        const bool available =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_available_extensions WHERE name = 'pg_trgm'")).toLongLong() > 0;
        return {false, S::fill(S::SEARCH_PG_NO_TRGM,
                               {{"detail", available ? S::SEARCH_PG_TRGM_NO_RIGHT : S::SEARCH_PG_TRGM_NOT_INSTALLED}})};
    }
    // Quoted as an identifier by the server itself.
    const QString schema_ident = c.scalar(QStringLiteral("SELECT quote_ident(?)"), {schema}).toString();
    const qint64 trigrams =
        c.scalar(QStringLiteral("SELECT coalesce(array_length(%1.show_trgm(?), 1), 0)").arg(schema_ident),
                 {QStringLiteral("契約書")})
            .toLongLong();
    if (trigrams == 0)
        return {false, S::fill(S::SEARCH_PG_TRGM_CTYPE, {{"ctype", ctype}})};
    if (!index)
        return {false, S::SEARCH_PG_NO_TRGM_INDEX};
    return {true, {}};
}

} // namespace

QString detail::search_content(const QStringList& fields)
{
    QStringList normal;
    normal.reserve(fields.size());
    for (const QString& f : fields)
        normal << text_norm::normal_form(f);
    // Apart by a blank, as on SQLite: a searched part never holds one, so it cannot match across
    // two fields.
    return normal.join(QLatin1Char(' '));
}

void detail::forget_trigram_answers()
{
    const std::lock_guard lock(g_answers_mutex);
    g_answers.clear();
}

qint64 write_queued_search_text_pg(Connection& c, std::optional<qint64> incident, int limit)
{
    // Off the queue first, then the texts read: a change another session commits meanwhile stays
    // queued (this statement did not see it) or is seen by the read below, never lost between
    // the two. Every entry of a batch's incidents goes at once: a database filled at once writes
    // each incident once, not once per row.
    QSqlQuery taken =
        incident ? c.exec(QStringLiteral("DELETE FROM search_pending WHERE incident_id = ? RETURNING incident_id"),
                          {*incident})
                 : c.exec(QStringLiteral("DELETE FROM search_pending WHERE incident_id IN (SELECT incident_id FROM "
                                         "search_pending ORDER BY seq LIMIT ?) RETURNING incident_id"),
                          {limit});
    QSet<qint64> ids;
    while (taken.next())
        ids.insert(taken.value(0).toLongLong());
    if (ids.isEmpty())
        return 0;
    const QList<qint64> id_list(ids.cbegin(), ids.cend());
    QSqlQuery rows = c.exec(QStringLiteral("SELECT id, incident_no, title, requester, body, source, notes, files, "
                                           "documents FROM incident_search_source WHERE id = ANY (?::bigint[])"),
                            {id_array(id_list)});
    QList<std::pair<qint64, QString>> contents;
    while (rows.next()) {
        QStringList fields;
        for (int k = 1; k <= 8; ++k)
            fields << rows.value(k).toString();
        contents.append({rows.value(0).toLongLong(), detail::search_content(fields)});
    }
    for (qsizetype from = 0; from < contents.size(); from += ROWS_PER_INSERT) {
        const qsizetype to = std::min<qsizetype>(contents.size(), from + ROWS_PER_INSERT);
        QStringList marks;
        QVariantList params;
        for (qsizetype k = from; k < to; ++k) {
            marks << QStringLiteral("(?, ?)");
            params << contents[k].first << contents[k].second;
            ids.remove(contents[k].first);
        }
        c.exec(QStringLiteral("INSERT INTO search_text (id, content) VALUES ") + marks.join(QStringLiteral(", "))
                   + QStringLiteral(" ON CONFLICT (id) DO UPDATE SET content = excluded.content"),
               params);
    }
    // Incidents no longer there.
    if (!ids.isEmpty())
        c.exec(QStringLiteral("DELETE FROM search_text WHERE id = ANY (?::bigint[])"),
               {id_array(QList<qint64>(ids.cbegin(), ids.cend()))});
    return id_list.size();
}

bool trigram_index_usable(Connection& c, const QString& database)
{
    {
        const std::lock_guard lock(g_answers_mutex);
        if (const auto it = g_answers.constFind(database); it != g_answers.constEnd())
            return it.value();
    }
    const auto [usable, why] = ask_server(c);
    const std::lock_guard lock(g_answers_mutex);
    if (!g_answers.contains(database)) {
        g_answers.insert(database, usable);
        if (!usable)
            logging::warning(lcSearchPg(), why);
    }
    return usable;
}

} // namespace tessary::db
