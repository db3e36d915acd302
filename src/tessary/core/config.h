#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace tessary {

inline constexpr char CONFIG_FILE_NAME[] = "tessary_config.yaml";

/// The loaded configuration. Derived paths are computed on each use.
struct InboxConfig
{
    QString incident_id_prefix = QStringLiteral("INQ");
    QString data_root;  // empty: "Tessary_Data" in the program directory
    QString db_path;    // empty: "tessary.db" in the data root
    QString files_root; // empty: "files" in the data root
    QStringList legal_users = {QStringLiteral("legal_user")};
    QStringList categories = default_categories();
    QString company_name;
    int retry_max_attempts = 6;
    double retry_base_wait_sec = 0.5;
    int max_file_size_mb = 50;

    QString resolved_data_root() const;
    QString resolved_db_path() const;
    QString resolved_files_root() const;

    static QStringList default_categories();
};

/// Loads (or returns the cached) configuration. With no path, "tessary_config.yaml" is looked
/// for in the working directory, then in the program directory; none found means defaults.
/// Throws InboxConfigError on validation failure; every other failure (unreadable file,
/// malformed YAML, unconvertible value, folder creation) passes on with its own text.
std::shared_ptr<InboxConfig> load_config(const QString& path = {}, bool force_reload = false);

/// Loads and caches a configuration made of the defaults alone, ignoring every file.
std::shared_ptr<InboxConfig> load_default_config();

/// Empties the process-wide cache (the self-check; tests).
void clear_config_cache();

} // namespace tessary
