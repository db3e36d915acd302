#pragma once

#include "tessary/core/config.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// What differs between the two engines the program can store its data in: the embedded SQLite
// file (the default, for one PC) and a PostgreSQL server (for a department on several PCs).
// Everything else in the SQL is written once, in the subset both engines read the same way.
namespace tessary::db {

enum class Backend { SQLite, PostgreSQL };

/// The engine the configuration selects: PostgreSQL when db_url is given.
Backend backend_of(const InboxConfig& cfg);

/// Where the data lives, for log lines and messages: the SQLite file, or the server without
/// any secret.
QString describe_target(const InboxConfig& cfg);

namespace dialect {

/// The schema script's file name for the engine.
QString schema_file(Backend b);
/// Statements that open a write transaction holding the write lock from its start, so that
/// whatever the transaction reads stays true until it commits (SQLite: BEGIN IMMEDIATE;
/// PostgreSQL: BEGIN and a transaction-scoped advisory lock every writer of the program takes).
QStringList begin_write(Backend b);
/// The operator that compares ASCII letters without regard to case, as SQLite's LIKE does.
QString like_ascii_ci(Backend b);
/// Suffix of an INSERT that makes it hand back the new row's id (empty: the driver reports it).
QString returning_id(Backend b);
/// Whether a locked or busy database is worth retrying (SQLite only: the server queues
/// writers on the lock instead).
bool retries_busy(Backend b);

} // namespace dialect

// ---------------------------------------------------------------------------------------------
// SQLite on a network share

/// How an SQLite file is opened, chosen once per file and process.
struct JournalChoice
{
    QString mode;       // "WAL" or "DELETE"
    QString filesystem; // the network file system found, empty on a local disk
    bool on_network_share() const { return !filesystem.isEmpty(); }
};

/// The journal mode for the configuration's SQLite file: the rollback journal on a network
/// file system (WAL needs shared memory that a share does not provide), WAL elsewhere.
JournalChoice journal_choice(const InboxConfig& cfg);

/// The warning shown once per start when the SQLite file lies on a network share; empty
/// otherwise (also for PostgreSQL).
QString network_share_warning(const InboxConfig& cfg);

/// Replaces the file-system probe (tests); an empty function restores the real one. Clears the
/// cached choices.
void set_network_share_detector_for_tests(std::function<QString(const QString& path)> detector);

} // namespace tessary::db
