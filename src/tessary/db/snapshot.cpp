/*
 * Writes, reads, checks and edits backup snapshots, each a single SQLite file opened directly
 * through the SQLite C interface rather than through the program's connection. SnapshotHandle owns
 * one open file, runs statements with bound parameters and throws DatabaseError on any failure.
 * write_snapshot copies either engine into the file, reopens it to set the journal mode and
 * flushes it to disk. read_snapshot and check_snapshot open the file read-only, and
 * rewrite_stored_paths edits it in one immediate transaction.
 */
#include "tessary/db/snapshot.h"

#include "tessary/core/errors.h"
#include "tessary/db/copy_database.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tessary::db {

namespace {

/// One handle on a snapshot file, closed on destruction.
class SnapshotHandle
{
public:
    // Opens an existing file only: without SQLITE_OPEN_CREATE in the flags, a missing path fails
    // here.
    SnapshotHandle(const QString& path, bool writable)
    {
        const QByteArray name = QFile::encodeName(path);
        const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
        if (sqlite3_open_v2(name.constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            // A failed open may still allocate a handle that holds the error text, so the text is
            // read first and the handle closed after. A null handle means SQLite could not
            // allocate one.
            const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DatabaseError(QStringLiteral("データベースを開けません: %1 (%2)").arg(path, why), QString());
        }
        // Each statement waits up to BUSY_TIMEOUT_MS milliseconds on a locked file before
        // reporting busy.
        sqlite3_busy_timeout(m_db, BUSY_TIMEOUT_MS);
    }
    ~SnapshotHandle() { sqlite3_close(m_db); }
    SnapshotHandle(const SnapshotHandle&) = delete;
    SnapshotHandle& operator=(const SnapshotHandle&) = delete;

    /// Runs a statement and hands each row to on_row.
    template <typename OnRow>
    void each(const char* sql, OnRow&& on_row, const QVariantList& params = {})
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail();
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params[i];
            // Int and LongLong are bound as 64-bit integers. Every other variant is bound as the
            // UTF-8 of its toString, which SQLITE_TRANSIENT copies because `text` dies each
            // iteration.
            if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
            else {
                const QByteArray text = v.toString().toUtf8();
                sqlite3_bind_text(stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
        int rc;
        // Rows go to on_row while the statement is current. The loop stops at the first result
        // that is not a row, whether done or an error.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            on_row(stmt);
        // Finalized before the result is checked, so a failing step does not leave the statement
        // open.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            fail();
    }
    void run(const char* sql, const QVariantList& params = {})
    {
        each(sql, [](sqlite3_stmt*) {}, params);
    }

    static QString text(sqlite3_stmt* s, int col)
    {
        // A NULL column gives a null pointer and zero bytes, which read as an empty string.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col));
    }

    [[noreturn]] void fail()
    {
        // The extended error code travels as the second argument, in decimal.
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_db)), QString::number(sqlite3_extended_errcode(m_db)));
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

void write_snapshot(const InboxConfig& cfg, const QString& path)
{
    // Checked before the try, so the cleanup below never removes a file that was already there.
    if (QFileInfo::exists(path))
        throw FileSystemError(QStringLiteral("ファイルがすでにあります: %1").arg(path),
                              std::make_error_code(std::errc::file_exists));
    try {
        if (backend_of(cfg) == Backend::PostgreSQL) {
            copy_database_to_sqlite_file(cfg, path);
        } else {
            // VACUUM INTO reads in one read transaction: the copy is the database at one moment.
            auto conn = get_connection(cfg);
            conn->exec(QStringLiteral("VACUUM INTO ?"), {path});
        }
        {
            // Scoped so that the handle is closed before the flush to disk.
            SnapshotHandle snapshot(path, true);
            // A snapshot is read by itself: no write-ahead log beside it.
            snapshot.run("PRAGMA journal_mode = DELETE");
        }
        if (!platform::sync_to_disk(path))
            throw FileSystemError(QStringLiteral("ディスクに書き込めません: %1").arg(path));
    } catch (...) {
        // Removes the copy and any journal or write-ahead side files the failed attempt left, then
        // rethrows the original error.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path + QLatin1String(suffix));
        throw;
    }
}

SnapshotSummary read_snapshot(const QString& path)
{
    SnapshotHandle snapshot(path, false);
    SnapshotSummary summary;
    snapshot.each("SELECT COUNT(*) FROM incidents", [&](sqlite3_stmt* s) { summary.incidents = sqlite3_column_int64(s, 0); });
    QCryptographicHash schema(QCryptographicHash::Sha256);
    // Ordering by type, then name, makes the digest independent of creation order. The newline
    // after each statement keeps adjacent texts from running together.
    snapshot.each("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name",
                  [&](sqlite3_stmt* s) { schema.addData(QByteArray(SnapshotHandle::text(s, 0).toUtf8() + '\n')); });
    // The first 16 hex characters, that is, the first 8 bytes of the SHA-256.
    summary.schema = QString::fromLatin1(schema.result().toHex().left(16));
    snapshot.each("SELECT id, stored_path, size_bytes, sha256 FROM incident_files ORDER BY id", [&](sqlite3_stmt* s) {
        // The hash is lower-cased, so an upper-case value stored in the snapshot compares equal to
        // a lower-case one.
        summary.files.append({sqlite3_column_int64(s, 0), SnapshotHandle::text(s, 1), sqlite3_column_int64(s, 2),
                              SnapshotHandle::text(s, 3).toLower()});
    });
    return summary;
}

QStringList check_snapshot(const QString& path)
{
    QStringList findings;
    try {
        SnapshotHandle snapshot(path, false);
        // A sound file gives a single row "ok". Every other row names a problem and becomes a
        // finding.
        snapshot.each("PRAGMA integrity_check", [&](sqlite3_stmt* s) {
            const QString line = SnapshotHandle::text(s, 0);
            if (line != QLatin1String("ok"))
                findings << QStringLiteral("integrity_check: ") + line;
        });
        snapshot.each("PRAGMA foreign_key_check", [&](sqlite3_stmt* s) {
            // Each row gives the child table, its rowid and the parent table; the fourth column is
            // not read.
            findings << QStringLiteral("foreign_key_check: %1 の行 %2 が %3 にない行を参照しています")
                            .arg(SnapshotHandle::text(s, 0))
                            .arg(sqlite3_column_int64(s, 1))
                            .arg(SnapshotHandle::text(s, 2));
        });
    } catch (const Error& e) {
        // An Error from opening or reading, such as a file that is not a database, becomes a
        // single finding.
        findings << e.message();
    }
    return findings;
}

void rewrite_stored_paths(const QString& path, const QHash<qint64, QString>& new_paths, const QString& old_root,
                          const QString& new_root)
{
    SnapshotHandle snapshot(path, true);
    // IMMEDIATE takes the write lock at once, so every edit below commits or rolls back together.
    snapshot.run("BEGIN IMMEDIATE");
    try {
        for (auto it = new_paths.constBegin(); it != new_paths.constEnd(); ++it)
            snapshot.run("UPDATE incident_files SET stored_path = ? WHERE id = ?", {it.value(), it.key()});
        // A lease taken by the installation the backup came from binds no other.
        bool has_lease = false;
        // Looked up first, because an older snapshot's schema may have no backup_lease table.
        snapshot.each("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'backup_lease'",
                      [&](sqlite3_stmt*) { has_lease = true; });
        if (has_lease)
            snapshot.run("DELETE FROM backup_lease");
        // Skipped when there is no old root or it is unchanged. Only rows whose meta_json mentions
        // stored_path are touched, and every occurrence of old_root in them is replaced.
        if (!old_root.isEmpty() && old_root != new_root)
            snapshot.run("UPDATE incident_timeline SET meta_json = replace(meta_json, ?, ?)"
                         " WHERE meta_json LIKE '%stored_path%'",
                         {old_root, new_root});
        snapshot.run("COMMIT");
    } catch (...) {
        try {
            // A failed rollback is ignored, so the original exception is the one that propagates.
            snapshot.run("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

} // namespace tessary::db
