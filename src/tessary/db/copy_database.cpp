#include "tessary/db/copy_database.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/db/db.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcCopy, "tessary.db.copy")

// Parents before children, so that every foreign key finds its row.
const QStringList TABLE_ORDER = {
    QStringLiteral("users"),          QStringLiteral("incidents"),         QStringLiteral("incident_files"),
    QStringLiteral("incident_notes"), QStringLiteral("incident_timeline"), QStringLiteral("incident_status_logs"),
};

// Search tables of one engine, derived from the rows above: the target fills its own.
const QStringList DERIVED_TABLES = {QStringLiteral("search_text"), QStringLiteral("search_pending")};

// Rows per INSERT: one round trip each, well below the server's limit of parameters.
constexpr int ROWS_PER_INSERT = 200;

bool derived(const QString& table)
{
    // Besides the search tables, SQLite's full-text index and its shadow tables.
    // The backup lease belongs to the running installation, not to its data.
    return DERIVED_TABLES.contains(table) || table == QLatin1String("backup_lease") || table.startsWith(QLatin1String("incident_search"))
        || table.startsWith(QLatin1String("sqlite_"));
}

/// A database's tables to copy: the known ones in their order, then any other by name.
QStringList copied_tables(Connection& c)
{
    QStringList found;
    QSqlQuery q = c.backend() == Backend::PostgreSQL
        ? c.exec(QStringLiteral("SELECT table_name FROM information_schema.tables"
                                " WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'"
                                " ORDER BY table_name"))
        : c.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    while (q.next())
        if (!derived(q.value(0).toString()))
            found << q.value(0).toString();
    QStringList ordered;
    for (const QString& t : TABLE_ORDER)
        if (found.contains(t))
            ordered << t;
    for (const QString& t : std::as_const(found))
        if (!ordered.contains(t))
            ordered << t;
    return ordered;
}

/// Column name to whether the column holds text, in the table's order.
QList<QPair<QString, bool>> table_columns(Connection& c, const QString& table)
{
    QList<QPair<QString, bool>> cols;
    if (c.backend() == Backend::PostgreSQL) {
        QSqlQuery q = c.exec(QStringLiteral("SELECT column_name, data_type FROM information_schema.columns"
                                            " WHERE table_schema = current_schema() AND table_name = ?"
                                            " ORDER BY ordinal_position"),
                             {table});
        while (q.next())
            cols.append({q.value(0).toString(), q.value(1).toString() == QLatin1String("text")});
    } else {
        QSqlQuery q = c.exec(QStringLiteral("SELECT name, type FROM pragma_table_info(?) ORDER BY cid"), {table});
        while (q.next())
            cols.append({q.value(0).toString(), q.value(1).toString().toUpper().contains(QLatin1String("TEXT"))});
    }
    return cols;
}

qint64 count_rows(Connection& c, const QString& table)
{
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
}

void insert_batch(Connection& target, const QString& head, int columns, const QVariantList& values)
{
    const int rows = int(values.size()) / columns;
    QString one = QStringLiteral("(") + QStringList(columns, QStringLiteral("?")).join(QStringLiteral(", "))
        + QStringLiteral(")");
    target.exec(head + QStringList(rows, one).join(QStringLiteral(", ")), values);
}

/// Copies every row of the tables from source into the empty tables of target, inside the
/// callers' transactions, and compares the row counts.
QList<QPair<QString, qint64>> copy_rows(Connection& source, Connection& target, const QStringList& tables,
                                        const std::function<void(const QString&)>& say)
{
    QList<QPair<QString, qint64>> copied;
    for (const QString& t : tables) {
        QStringList in_source;
        for (const auto& col : table_columns(source, t))
            in_source << col.first;
        if (in_source.isEmpty()) {
            copied.append({t, 0});
            continue;
        }
        QList<QPair<QString, bool>> cols;
        for (const auto& col : table_columns(target, t))
            if (in_source.contains(col.first))
                cols.append(col);
        QStringList names;
        for (const auto& col : std::as_const(cols))
            names << col.first;
        const QString list = names.join(QStringLiteral(", "));
        const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(t, list);
        const bool has_id = names.contains(QStringLiteral("id"));
        QSqlQuery rows = source.exec(
            QStringLiteral("SELECT %1 FROM %2%3").arg(list, t, has_id ? QStringLiteral(" ORDER BY id") : QString()));
        QVariantList batch;
        int in_batch = 0;
        while (rows.next()) {
            for (int k = 0; k < cols.size(); ++k) {
                const QVariant v = rows.value(k);
                // SQLite keeps whatever type a value came with; the server wants the column's.
                if (v.isNull())
                    batch << QVariant();
                else if (cols[k].second)
                    batch << v.toString();
                else
                    batch << v.toLongLong();
            }
            if (++in_batch == ROWS_PER_INSERT) {
                insert_batch(target, head, int(cols.size()), batch);
                batch.clear();
                in_batch = 0;
            }
        }
        if (in_batch > 0)
            insert_batch(target, head, int(cols.size()), batch);
        if (has_id && target.backend() == Backend::PostgreSQL)
            target.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), "
                                       "COALESCE(MAX(id), 0) + 1, false) FROM %1")
                            .arg(t));
        const qint64 expected = count_rows(source, t);
        const qint64 got = count_rows(target, t);
        if (got != expected)
            throw Error(QStringLiteral("%1 の行数が一致しません（コピー元 %2 行、コピー先 %3 行）。何も変更していません。")
                            .arg(t)
                            .arg(expected)
                            .arg(got));
        copied.append({t, got});
        if (say)
            say(QStringLiteral("%1: %2 行").arg(t).arg(got));
    }
    return copied;
}

} // namespace

QList<QPair<QString, qint64>> copy_database_to(const InboxConfig& cfg, const QString& target_url,
                                               const std::function<void(const QString&)>& report)
{
    auto say = [&report](const QString& line) {
        logging::info(lcCopy(), line);
        if (report)
            report(line);
    };
    if (backend_of(cfg) != Backend::SQLite)
        throw Error(QStringLiteral("コピー元は SQLite のデータベースファイルです。設定の db_url を空にして実行してください。"));
    const PgTarget target_params = parse_db_url(target_url);

    auto source = get_connection(cfg);
    Connection target(target_params);
    // The source is read as one snapshot; the target is written in one transaction that holds
    // the program's write lock, so no running instance writes in between.
    source->exec(QStringLiteral("BEGIN"));
    QList<QPair<QString, qint64>> copied;
    try {
        detail::begin_immediate(target);
        apply_schema(target);
        const QStringList tables = copied_tables(target);
        for (const QString& t : tables) {
            if (const qint64 n = count_rows(target, t); n > 0)
                throw Error(QStringLiteral("コピー先のデータベース %1 は空ではありません（%2 に %3 行）。"
                                           "空のデータベースを指定してください。何も変更していません。")
                                .arg(target_params.display(), t)
                                .arg(n));
        }
        copied = copy_rows(*source, target, tables, say);
        detail::commit(target);
    } catch (...) {
        detail::rollback(target);
        detail::rollback(*source);
        throw;
    }
    detail::rollback(*source); // the read snapshot ends; nothing was written there
    say(QStringLiteral("コピー完了: %1 → PostgreSQL %2").arg(cfg.resolved_db_path(), target_params.display()));
    return copied;
}

void copy_database_to_sqlite_file(const InboxConfig& cfg, const QString& snapshot_path)
{
    if (backend_of(cfg) != Backend::PostgreSQL)
        throw Error(QStringLiteral("この複製は PostgreSQL のデータベースから作ります。"));
    InboxConfig snapshot_cfg;
    snapshot_cfg.data_root = QFileInfo(snapshot_path).absolutePath();
    snapshot_cfg.db_path = snapshot_path;
    snapshot_cfg.files_root = snapshot_cfg.data_root;
    init_db(snapshot_cfg);

    auto source = get_connection(cfg);
    {
        Connection target(snapshot_cfg);
        target.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        // One snapshot of the server: rows written together are both in it or neither.
        source->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        try {
            detail::begin_immediate(target);
            copy_rows(*source, target, copied_tables(*source), {});
            detail::commit(target);
        } catch (...) {
            detail::rollback(target);
            detail::rollback(*source);
            throw;
        }
        detail::rollback(*source);
    }
}

} // namespace tessary::db
