/*
 * Keeps the SQLite full-text search objects in step with the search section of the schema script,
 * and fills them. split_schema_sections cuts that section out of the script. search_objects names
 * what the section's CREATE statements make, and search_index_complete checks those names against
 * sqlite_master and looks for older triggers that call tessary_norm. ensure_search_index either
 * rebuilds everything or only swaps those triggers, inside one retried write transaction.
 * write_queued_search_text_sqlite drains search_pending into search_text under the caller's
 * transaction, and both paths call tessary_norm, which exists only on connections where
 * register_search_functions ran.
 */
#include "tessary/db/search_index_sqlite.h"

#include "tessary/core/logging.h"
#include "tessary/core/text_norm.h"
#include "tessary/db/db.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDriver>

#include <sqlite3.h>

#include <array>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcSearchIndex, "tessary.db.search_index")

bool object_exists(Connection& c, const QString& type, const QString& name)
{
    // Counts the matching sqlite_master rows, so type must be the catalogue's own word, such as
    // 'table' for a virtual table.
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?"), {type, name})
               .toInt()
        > 0;
}

// Body of tessary_norm. A NULL argument, or any argument count other than one, gives NULL, so a
// NULL source column stays NULL in search_text.
void sql_normal_form(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The function is registered with SQLITE_UTF16, so SQLite hands over native UTF-16. bytes16 is
    // a byte count, which is halved into code units.
    const auto* units = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString out = text_norm::normal_form(QString::fromUtf16(units, bytes / 2));
    // SQLITE_TRANSIENT makes SQLite copy the result before `out` is destroyed. size() counts
    // UTF-16 units, so it is doubled into bytes.
    sqlite3_result_text16(ctx, out.utf16(), static_cast<int>(out.size() * 2), SQLITE_TRANSIENT);
}

} // namespace

void register_search_functions(QSqlDatabase& db)
{
    // Qt's SQLite driver exposes its connection as a QVariant holding sqlite3*. Any other driver,
    // PostgreSQL included, fails the type-name test and gets no function.
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    sqlite3* raw = *static_cast<sqlite3* const*>(handle.constData());
    if (!raw)
        return;
    sqlite3_create_function_v2(raw, "tessary_norm", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, sql_normal_form, nullptr, nullptr, nullptr);
}

// For example, the lines A, begin marker, B, end marker, C give tables "A\nC\n" and search "B\n".
SchemaSections split_schema_sections(const QString& script)
{
    SchemaSections out;
    bool inside = false;
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        // Markers match as line prefixes and go into neither part. A begin marker met inside the
        // section stays section text, and an end marker met outside it stays table text.
        if (!inside && line.startsWith(SEARCH_SECTION_BEGIN)) {
            inside = true;
            continue;
        }
        if (inside && line.startsWith(SEARCH_SECTION_END)) {
            inside = false;
            continue;
        }
        (inside ? out.search : out.tables) += line + QLatin1Char('\n');
    }
    return out;
}

QList<std::pair<QString, QString>> detail::search_objects(const QStringList& statements)
{
    // The pattern is anchored at the start of the statement and needs IF NOT EXISTS. Any other
    // statement, such as an index or an insert, is never listed, checked or dropped.
    static const QRegularExpression create(
        QStringLiteral(R"(^CREATE\s+(VIRTUAL\s+TABLE|TABLE|VIEW|TRIGGER)\s+IF\s+NOT\s+EXISTS\s+(\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    QList<std::pair<QString, QString>> objects;
    for (const QString& statement : statements) {
        const QRegularExpressionMatch m = create.match(statement.trimmed());
        if (!m.hasMatch())
            continue;
        // For example, "CREATE VIRTUAL TABLE IF NOT EXISTS x USING ..." yields kind "virtual
        // table" and name x, and is recorded as ("table", x).
        const QString kind = m.captured(1).toLower();
        // sqlite_master lists a virtual table as a table.
        objects.append({kind.startsWith(QLatin1String("virtual")) ? QStringLiteral("table") : kind, m.captured(2)});
    }
    return objects;
}

QStringList detail::legacy_triggers(Connection& c)
{
    QStringList names;
    // Matches on the stored CREATE text of each trigger. Ordering by name keeps the list, and the
    // drops made from it, in a stable order.
    QSqlQuery q = c.exec(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%tessary_norm%' ORDER BY name"));
    while (q.next())
        names << q.value(0).toString();
    return names;
}

bool search_index_complete(Connection& c, const QStringList& statements)
{
    for (const auto& [type, name] : detail::search_objects(statements))
        if (!object_exists(c, type, name))
            return false;
    // Reached only when every listed object exists. Even then, any leftover legacy trigger makes
    // the index incomplete.
    return detail::legacy_triggers(c).isEmpty();
}

qint64 write_queued_search_text_sqlite(Connection& c, std::optional<qint64> incident, int limit)
{
    // A database whose index was never built (its build interrupted) has no queue yet; the build
    // at the next start indexes everything.
    if (!object_exists(c, QStringLiteral("table"), QStringLiteral("search_pending")))
        return 0;
    // Each incident once, with every part queued for it (also beyond the batch's first rows).
    QSqlQuery queued =
        incident ? c.exec(QStringLiteral("SELECT incident_id, parts FROM search_pending WHERE incident_id = ?"), {*incident})
                 : c.exec(QStringLiteral("SELECT incident_id, parts FROM search_pending WHERE incident_id IN "
                                         "(SELECT incident_id FROM search_pending ORDER BY seq LIMIT ?)"),
                          {limit});
    // ORs the bits of every queue row per incident, so rows with 2 and 4 give 6. QMap then visits
    // the incidents in ascending id. limit counts queue rows, so a batch of 100 rows may cover
    // fewer incidents.
    QMap<qint64, int> parts;
    while (queued.next())
        parts[queued.value(0).toLongLong()] |= queued.value(1).toInt();
    // Releases the read before the writes below run on the same connection.
    queued.finish();
    // The bit that marks each search_text column stale: 1 covers the incident's own fields, 2
    // notes, 4 files and 8 documents. A new row takes every column whatever the bits.
    static const std::array<std::pair<int, QLatin1StringView>, 8> columns = {{
        {1, QLatin1StringView("incident_no")},
        {1, QLatin1StringView("title")},
        {1, QLatin1StringView("requester")},
        {1, QLatin1StringView("body")},
        {1, QLatin1StringView("source")},
        {2, QLatin1StringView("notes")},
        {4, QLatin1StringView("files")},
        {8, QLatin1StringView("documents")},
    }};
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        const qint64 id = it.key();
        QSqlQuery there = c.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM incidents WHERE id = ?), "
                                                "EXISTS (SELECT 1 FROM search_text WHERE id = ?)"),
                                 {id, id});
        there.next();
        const bool incident_there = there.value(0).toBool();
        const bool row_there = there.value(1).toBool();
        there.finish();
        // The incident is gone, so its search_text row is deleted. The queue entry is still
        // removed below and counted.
        if (!incident_there) {
            c.exec(QStringLiteral("DELETE FROM search_text WHERE id = ?"), {id});
        } else {
            QStringList names;
            QStringList normal;
            for (const auto& [bit, name] : columns) {
                // With an existing row and parts 6, only notes and files are rewritten. With parts
                // 0, names stays empty, so no UPDATE runs but the entry is still dequeued.
                if (row_there && !(it.value() & bit))
                    continue;
                names << name;
                normal << QStringLiteral("tessary_norm(%1)").arg(name);
            }
            // search_text's triggers bring the full-text index along.
            if (!row_there)
                c.exec(QStringLiteral("INSERT INTO search_text (id, %1) SELECT id, %2 FROM incident_search_source WHERE id = ?")
                           .arg(names.join(QStringLiteral(", ")), normal.join(QStringLiteral(", "))),
                       {id});
            else if (!names.isEmpty())
                c.exec(QStringLiteral("UPDATE search_text SET (%1) = (SELECT %2 FROM incident_search_source WHERE id = ?) "
                                      "WHERE id = ?")
                           .arg(names.join(QStringLiteral(", ")), normal.join(QStringLiteral(", "))),
                       {id, id});
        }
        // Dequeued one incident at a time, after its write. This is why the return value counts
        // deleted incidents as well.
        c.exec(QStringLiteral("DELETE FROM search_pending WHERE incident_id = ?"), {id});
    }
    return parts.size();
}

bool ensure_search_index(const InboxConfig& cfg, const QStringList& statements, const IndexProgress& progress)
{
    const auto objects = detail::search_objects(statements);
    // With no matching CREATE statements there is nothing to build or check.
    if (objects.isEmpty())
        return false;
    // A read-only check first, so that an already complete index never takes the write lock.
    if (readonly(cfg, [&](Connection& c) { return search_index_complete(c, statements); }))
        return false;

    QElapsedTimer timer;
    timer.start();
    QStringList replaced;
    const qint64 indexed = with_retry(cfg, [&](Connection& c) -> qint64 {
        // with_retry may run this body again after a locked database. Clearing here keeps only the
        // last attempt's list for the log.
        replaced.clear();
        // Another instance may have built it while this one waited for the write lock.
        if (search_index_complete(c, statements))
            return -1;
        const QStringList legacy = detail::legacy_triggers(c);
        // An older program's index: whole, kept by triggers that called the program's function
        // in the same transaction as every change. Only the triggers and the queue are new.
        bool only_triggers = !legacy.isEmpty();
        // True only when legacy triggers exist and every listed object except search_pending is
        // already there. The statements' IF NOT EXISTS then creates just the missing queue and
        // triggers.
        for (const auto& [type, name] : objects)
            only_triggers = only_triggers && (name == QLatin1String("search_pending") || object_exists(c, type, name));
        // Dropped before either branch runs, so no legacy trigger survives a trigger swap or a
        // rebuild.
        for (const QString& name : legacy)
            c.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
        if (only_triggers) {
            for (const QString& s : statements)
                c.exec(s);
            replaced = legacy;
            return -1;
        }
        // Triggers first: a trigger left over from a partial set would write to a dropped table.
        for (auto it = objects.crbegin(); it != objects.crend(); ++it)
            c.exec(QStringLiteral("DROP %1 IF EXISTS %2").arg(it->first.toUpper(), it->second));
        for (const QString& s : statements)
            c.exec(s);

        // total drives progress. last bounds the id ranges, because ids may have gaps.
        const qint64 total = c.scalar(QStringLiteral("SELECT COUNT(*) FROM incidents")).toLongLong();
        const qint64 last = c.scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM incidents")).toLongLong();
        if (progress)
            progress(0, total);
        // Batches by id: one statement per rowid range, progress after each.
        qint64 done = 0;
        // Ranges are half-open above from: with last 4500, they are (0,2000], (2000,4000] and
        // (4000,4500]. With no incidents, last is 0 and no batch runs.
        for (qint64 from = 0; from < last; from += detail::INDEX_BATCH) {
            const qint64 to = std::min(last, from + detail::INDEX_BATCH);
            // search_text's trigger fills the index.
            c.exec(QStringLiteral("INSERT INTO search_text (id, incident_no, title, requester, body, source, notes, "
                                  "files, documents) SELECT id, tessary_norm(incident_no), tessary_norm(title), "
                                  "tessary_norm(requester), tessary_norm(body), tessary_norm(source), "
                                  "tessary_norm(notes), tessary_norm(files), tessary_norm(documents) "
                                  "FROM incident_search_source WHERE id > ? AND id <= ?"),
                   {from, to});
            // Counts the incidents actually present in the range, so gaps in ids do not inflate
            // progress. After the last range, done equals total.
            done += c.scalar(QStringLiteral("SELECT COUNT(*) FROM incidents WHERE id > ? AND id <= ?"), {from, to})
                        .toLongLong();
            if (progress)
                progress(done, total);
        }
        return total;
    });
    // Logged after with_retry returns, so only the attempt that committed is reported.
    if (!replaced.isEmpty())
        logging::info(lcSearchIndex(), QStringLiteral("全文検索の索引を保つトリガーを置き換えました: %1 個")
                                           .arg(replaced.size()));
    // The elapsed time covers the whole write, including lock waits and retries.
    if (indexed >= 0)
        logging::info(lcSearchIndex(), QStringLiteral("全文検索の索引を作成しました: %1 件, %2 秒")
                                           .arg(indexed)
                                           .arg(timer.elapsed() / 1000.0, 0, 'f', 2));
    return indexed >= 0;
}

} // namespace tessary::db
