#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

/// The record of the user's consent to the terms of use: a small JSON file in the user's own
/// settings folder, independent of the installation and the data root.
namespace tessary::eula {

/// Version of the terms of use. A consent counts only for this exact version; changing it
/// makes every user accept again.
inline constexpr const char* EULA_VERSION = "2026-05-03";
inline constexpr const char* PRODUCT_NAME = "Quorin Inbox";
inline constexpr const char* APP_VERSION = "0.1.0";

inline constexpr const char* CONSENT_DIR_NAME = "Quorin_Inbox";
inline constexpr const char* CONSENT_FILE_NAME = "eula_consent.json";

/// Snapshot of the recorded consent. Fields are taken as found in the file (none when missing).
struct ConsentInfo
{
    bool accepted = false;
    std::optional<QString> product;
    std::optional<QString> app_version;
    std::optional<QString> eula_version;
    std::optional<QString> accepted_at;
};

/// "<settings base>/Quorin_Inbox/eula_consent.json", or the override set for tests.
QString get_consent_path();
/// Tests point the consent file somewhere of their own; an empty text removes the override.
void set_consent_path_override(const QString& path);

/// The recorded consent. A missing, unreadable, non-JSON or foreign file counts as no consent
/// (unreadable and non-JSON files log a WARNING). Bytes that are not UTF-8 raise an Error of
/// kind "UnicodeDecodeError": the caller logs it and asks again.
ConsentInfo load_consent();
/// accepted of load_consent(); raises what load_consent raises.
bool is_accepted();

/// Records acceptance now (UTC) and returns the new record. The file is written beside the
/// target as "<name>.tmp" and then replaces it in one step. Raises FileSystemError when the
/// folder or the file can't be written; nothing half-written is left behind.
ConsentInfo save_consent();

/// The moment as stored: UTC ISO 8601 with microseconds and "+00:00"; the fraction is left out
/// when it is zero.
QString format_accepted_at(const QDateTime& moment);

} // namespace tessary::eula
