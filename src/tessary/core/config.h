#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace tessary {

inline constexpr char CONFIG_FILE_NAME[] = "tessary_config.yaml";
/// Bounds of the configuration's numbers; a value outside is refused. No single retry wait is
/// longer than RETRY_WAIT_MAX_SEC, however many attempts came before.
inline constexpr int RETRY_ATTEMPTS_MIN = 1;
inline constexpr int RETRY_ATTEMPTS_MAX = 100;
inline constexpr double RETRY_BASE_WAIT_MIN_SEC = 0.01;
inline constexpr double RETRY_WAIT_MAX_SEC = 60;
inline constexpr int FILE_SIZE_MIN_MB = 1;
inline constexpr int FILE_SIZE_MAX_MB = 10240;
/// A configuration file larger than this is refused before it is parsed.
inline constexpr qint64 CONFIG_MAX_BYTES = 1024 * 1024;

/// The loaded configuration. Derived paths are computed on each use.
struct InboxConfig
{
    QString incident_id_prefix = QStringLiteral("INQ");
    QString data_root;  // empty: default_data_root()
    QString db_path;    // empty: "tessary.db" in the data root
    QString files_root; // empty: "files" in the data root
    QString db_url;     // empty: the SQLite file; else a PostgreSQL server (libpq URI)
    QStringList legal_users = {QStringLiteral("legal_user")};
    QStringList categories = default_categories();
    QString company_name;
    int retry_max_attempts = 6;
    double retry_base_wait_sec = 0.5;
    int max_file_size_mb = 50;
    /// The file the settings came from (empty: defaults alone) and why that one.
    QString config_file;
    QString config_origin;
    /// Company days off: recurring "MM-DD", one-off "YYYY-MM-DD", and the ISO weekdays worked
    /// (1 = Monday ... 7 = Sunday). Validated when loaded; see core/calendar.
    QStringList company_holidays = default_company_holidays();
    QStringList extra_holidays;
    QList<int> working_weekdays = {1, 2, 3, 4, 5};
    /// Incidents due within this many business days count as due soon.
    int due_soon_business_days = 2;
    /// System notifications for incidents that fall due.
    bool notifications = true;
    // Reading a stored file's text for search: time and text kept per file, beyond which the
    // first part is indexed.
    int extract_max_seconds = 10;
    int extract_max_text_mb = 4;
    // Backups: the folder of generations (empty: "Tessary_Backup" beside the data root), the
    // daily time after which the first running instance makes one, and how many are kept.
    QString backup_root;
    QString backup_time = QStringLiteral("12:30");
    int backup_keep_daily = 7;
    int backup_keep_weekly = 4;
    int backup_keep_monthly = 12;
    bool backup_enabled = true;
    /// Minutes without keyboard or mouse input after which the window is locked; 0: never.
    int idle_lock_minutes = 15;

    QString resolved_data_root() const;
    QString resolved_db_path() const;
    QString resolved_files_root() const;
    QString resolved_backup_root() const;

    static QStringList default_categories();
    static QStringList default_company_holidays();
};

/// An ISO weekday (1 = Monday ... 7 = Sunday) from a configured name: 月 / 月曜 / 月曜日,
/// mon / monday (any case) or the number itself. 0 when it is none of these.
int weekday_number(const QString& text);

/// Seconds a connection attempt to a database server may take.
inline constexpr int PG_CONNECT_TIMEOUT_SEC = 10;

/// A PostgreSQL server as a libpq URI names it. The password is never part of it: libpq
/// reads PGPASSWORD or the pgpass file itself.
struct PgTarget
{
    QString host;     // a name, an address or a Unix-socket folder; empty: libpq's default
    int port = 0;     // 0: libpq's default
    QString user;     // empty: libpq's default
    QString dbname;   // empty: libpq's default
    /// Further libpq settings from the query part (sslmode, application_name, options, ...).
    QList<QPair<QString, QString>> options;

    /// The server as messages name it: "host:port/dbname", without user or password.
    QString display() const;
    /// The libpq settings beyond host, port, user and database, as Qt's QPSQL driver takes them
    /// (connect_timeout included, at most 10 seconds).
    QString connect_options() const;
};

/// Reads a "postgresql://user@host:port/dbname?key=value" URI. Throws InboxConfigError (a
/// Japanese message that never repeats a password) when it is not one or carries a password.
PgTarget parse_db_url(const QString& url);

/// Loads (or returns the cached) configuration. With no path, "tessary_config.yaml" is looked
/// for in the working directory, then in the program directory, then in the per-user
/// configuration folder; none found means defaults.
/// Throws InboxConfigError on validation failure; every other failure (unreadable file,
/// malformed YAML, unconvertible value, folder creation) passes on with its own text.
std::shared_ptr<InboxConfig> load_config(const QString& path = {}, bool force_reload = false);

/// Reads and validates the configuration load_config would load (same file, same errors), but
/// creates no folder and leaves the cache alone: for the modes that only look at the settings.
std::shared_ptr<InboxConfig> read_config(const QString& path = {});

/// The file load_config() without a path reads (choose_config_file().path); empty when none.
QString find_config_file();

/// Loads and caches a configuration made of the defaults alone, ignoring every file.
std::shared_ptr<InboxConfig> load_default_config();

/// Empties the process-wide cache (the self-check; tests).
void clear_config_cache();

/// A folder or file the program chose, and the reason, for the start log and the self-check.
struct PathChoice
{
    QString path;
    QString reason;
};

/// Name of the folder installed programs keep their read-only files in, below "share".
inline constexpr char SHARE_FOLDER_NAME[] = "quorin-inbox";

/// Whether the program runs installed: its read-only files lie in ../share/quorin-inbox/
/// relative to the executable's folder instead of beside it.
bool installed_layout();

/// A read-only file or folder shipped with the program (schema scripts, the sample bundle, the
/// terms, icons): beside the executable (portable), else in ../share/quorin-inbox/ (installed).
/// The path beside the executable when neither exists.
QString asset_path(const QString& name);

/// The data root when none is configured: "Tessary_Data" beside the executable while that
/// folder can be written and the program is not installed; otherwise the per-user data folder
/// (QStandardPaths::AppLocalDataLocation + "/Tessary_Data"). Decided once per program folder.
PathChoice default_data_root();

/// The configuration file load_config reads and why: the given path when it is a file, else the
/// first "tessary_config.yaml" of the working directory, the program directory and the per-user
/// configuration folder; an empty path when there is none (defaults).
PathChoice choose_config_file(const QString& path = {});

/// The per-user folder the configuration file is looked for in last.
QString user_config_dir();

} // namespace tessary
