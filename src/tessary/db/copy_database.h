#pragma once

#include "tessary/core/config.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace tessary::db {

/// Copies every table of the configured SQLite database into the empty PostgreSQL database
/// that target_url names, in one transaction: the schema is created there, the ids are kept,
/// the id sequences are set past them and the row counts are compared before the commit.
/// A target that already holds rows is refused and left untouched; so is any failure.
/// Returns the tables in copy order with their row counts; progress lines go to report.
/// Throws Error / DatabaseError with a Japanese message.
QList<QPair<QString, qint64>> copy_database_to(const InboxConfig& cfg, const QString& target_url,
                                               const std::function<void(const QString&)>& report = {});

/// Writes every row of the configured PostgreSQL database, read in one REPEATABLE READ
/// transaction, into a new SQLite file with the program's schema (a backup's snapshot: one
/// format for either engine). Throws Error / DatabaseError; the file may be left half-written
/// and is the caller's to remove.
void copy_database_to_sqlite_file(const InboxConfig& cfg, const QString& snapshot_path);

} // namespace tessary::db
