#pragma once

// Backups: generations of the database and the stored files, each verified before it is
// listed, kept by day, week and month, and restored only into a new or empty folder.

#include "tessary/core/config.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessary {

/// One file of a generation as its manifest records it; path is relative to the generation
/// ("files/…").
struct BackupFileEntry
{
    QString path;
    qint64 size = 0;
    QString sha256;
};

/// A generation's manifest.json.
struct BackupManifest
{
    int format = 1;
    QString created_at;
    QString app_version;
    QString schema;
    QString database_file = QStringLiteral("tessary.db");
    QString database_sha256;
    qint64 incidents = 0;
    QList<BackupFileEntry> files;

    QByteArray to_json() const;
    /// Throws Error when the text is not a manifest of a known format.
    static BackupManifest from_json(const QByteArray& json);
};

/// Something verification found: the file, what was expected and what was found.
struct BackupProblem
{
    QString file;
    QString expected;
    QString found;

    /// One line naming the file.
    QString line() const;
};

/// A complete generation in the backup folder.
struct BackupGeneration
{
    QString path;
    QString name;       // "YYYYMMDD-HHMMSS", with a suffix when two fell in one second
    QDateTime created;  // from the name: the local time it was started
    QString created_at; // as the manifest says
    qint64 incidents = 0;
    qint64 size_bytes = 0;
};

struct BackupResult
{
    QString path;
    BackupManifest manifest;
    int files_copied = 0;
    int files_linked = 0;
    /// Stored files the database names that were missing or differed from their recorded
    /// digest: the generation holds what was on disk.
    QStringList warnings;
    QStringList pruned;
};

struct RestoreResult
{
    QString data_root;
    /// The configuration line that uses it: data_root: '…'
    QString config_line;
};

/// done and total in bytes of the files copied or linked.
using BackupProgress = std::function<void(qint64 done, qint64 total)>;

class BackupService
{
public:
    /// Makes one generation of the configured database and files under the backup folder,
    /// verifies it, renames it into place and (with prune) applies the retention. Throws Error
    /// with a Japanese message; nothing incomplete is then left under a generation's name.
    static BackupResult create(const InboxConfig& cfg, const BackupProgress& progress = {}, bool prune = true);

    /// Reads the whole generation: the snapshot's integrity and foreign keys, its digest, every
    /// file's size and SHA-256. Empty when it is sound.
    static QList<BackupProblem> verify(const QString& generation);

    /// Verifies the generation, then copies it into target (new or empty) as a data root with
    /// every stored path rewritten into it, and checks the result. Throws Error; a non-empty
    /// target is refused untouched, and a failure removes what was written.
    static RestoreResult restore(const QString& generation, const QString& target);

    /// The complete generations in the folder, oldest first.
    static QList<BackupGeneration> list(const QString& backup_root);

    /// Removes the generations the retention no longer keeps as of now: the newest of each of
    /// the last keep_daily days, keep_weekly weeks and keep_monthly months, and always the
    /// newest generation. Leftovers of interrupted backups older than a day go too. Returns the
    /// paths removed.
    static QStringList prune(const InboxConfig& cfg, const QDateTime& now);
};

/// The daily automatic backup among the PCs sharing one database: a lease row in the database
/// lets only one of them make the day's generation.
namespace BackupSchedule {

/// How long a lease binds the others: a PC that stopped while backing up frees it after this.
inline constexpr int LEASE_MINUTES = 120;

/// Takes the lease for holder when the day's backup is due at now: backups enabled, backup_time
/// passed, none completed today, and the lease free, expired or holder's own. False otherwise.
bool try_take(const InboxConfig& cfg, const QString& holder, const QDateTime& now);

/// Gives the lease back; with done, today's backup counts as made.
void release(const InboxConfig& cfg, const QString& holder, const QDateTime& now, bool done);

/// This instance's name in the lease: the computer and the process.
QString holder_name();

/// The whole daily step: the lease, one generation (pruned after), the lease given back. Returns
/// the new generation's path, or empty when it was not this instance's turn. Throws Error when
/// the backup failed (the lease is then given back for a later try).
QString run_if_due(const InboxConfig& cfg, const BackupProgress& progress = {});

} // namespace BackupSchedule

} // namespace tessary
