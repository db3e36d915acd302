#pragma once

// A backup's database: one SQLite file, whichever engine the program stores in, read and
// checked with the engine's own interface (no connection settings, no journal beside it).

#include "tessary/core/config.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessary::db {

/// Writes a consistent copy of the configured database to path (which must not exist), taken
/// while other instances may be writing: SQLite through VACUUM INTO, PostgreSQL through one
/// REPEATABLE READ transaction. The file is left in rollback-journal mode and flushed to disk.
/// Throws Error / DatabaseError; a half-written file is removed.
void write_snapshot(const InboxConfig& cfg, const QString& path);

/// A stored file as a snapshot's incident_files row names it.
struct SnapshotFile
{
    qint64 id = 0;
    QString stored_path;
    qint64 size_bytes = 0;
    QString sha256;
};

/// What a snapshot holds, read in one pass.
struct SnapshotSummary
{
    qint64 incidents = 0;
    /// A short digest of the schema's statements: two snapshots of one schema share it.
    QString schema;
    QList<SnapshotFile> files;
};

/// Reads a snapshot's incident count, schema digest and stored files. Throws Error.
SnapshotSummary read_snapshot(const QString& path);

/// PRAGMA integrity_check and foreign_key_check of a snapshot: empty when both pass, else one
/// line per finding. A file that is not a database gives one line saying so.
QStringList check_snapshot(const QString& path);

/// Rewrites every stored path of a snapshot (files and the history's records of them) to
/// new_paths[id], and old_root to new_root inside the history's details, in one transaction.
/// Throws Error.
void rewrite_stored_paths(const QString& path, const QHash<qint64, QString>& new_paths, const QString& old_root,
                          const QString& new_root);

} // namespace tessary::db
