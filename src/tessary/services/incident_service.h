#pragma once

#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/core/models.h"
#include "tessary/repositories/incident_repository.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tessary {

/// A request typed in or read from a mail, as the new incident dialog hands it over.
struct ManualIncident
{
    QString title;
    QString actor;
    QString requester_name;
    QString requester_email;
    QString requester_department;
    QString source_type = SourceType::MANUAL;
    QString category = QStringLiteral("その他");
    QString priority = Priority::NORMAL;
    std::optional<QString> due_date;
    QString body_text;
    std::optional<QString> assigned_to; // none or empty: the registering user
    QString initial_note;
    QString source_subject;
    QString source_sender;
    std::optional<QString> source_received_at;
    QString source_message_id;
};

/// A registered incident. The row, its `created` event and the first note were committed
/// together; what the registration could not complete after that (the incident's folder) is
/// listed in `incomplete`, one Japanese line each, and is no reason to register again.
struct RegisteredIncident
{
    qint64 id = 0;
    QString incident_no;
    QStringList incomplete;
};

/// A change refused because a value the screen showed was changed by another instance in the
/// meantime: nothing was written. `fields` names the columns that had moved ("status",
/// "assigned_to" or those of EDITABLE_INFO_FIELDS).
class IncidentConflictError : public Error
{
public:
    explicit IncidentConflictError(const QStringList& fields);
    const QStringList& fields() const { return m_fields; }

private:
    QStringList m_fields;
};

/// Business operations on incidents and the storage of their files. Stateless: each change, its status
/// log and its timeline events commit in one write transaction. Refusals throw with the message the screens
/// show unchanged.
namespace IncidentService {
/// Fields that may be edited after registration, in the order the update text lists them.
extern const QStringList EDITABLE_INFO_FIELDS;
/// The stored text of one of EDITABLE_INFO_FIELDS (empty for a due date not set, or another name).
QString field_value(const Incident& incident, const QString& field);

/// Registers the incident; throws only when nothing was registered.
RegisteredIncident register_incident(const InboxConfig& cfg, const ManualIncident& request);
/// register_incident's id; what did not complete is logged only.
qint64 create_manual_incident(const InboxConfig& cfg, const ManualIncident& request);
qint64 add_note(const InboxConfig& cfg, qint64 incident_id, const QString& note_text,
                const QString& actor);
/// Copies the source into the incident's folder (never replacing a file) and records it.
qint64 add_file(const InboxConfig& cfg, qint64 incident_id, const QString& source_path,
                const QString& file_kind, const QString& actor, const QString& note = {});
/// expected_status: the status the screen showed; when given and the incident no longer has it,
/// throws IncidentConflictError and writes nothing.
void change_status(const InboxConfig& cfg, qint64 incident_id, const QString& new_status,
                   const QString& actor, const QString& comment = {},
                   const std::optional<QString>& expected_status = std::nullopt);
void complete_incident(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                       const QString& comment = {}, const std::optional<QString>& expected_status = std::nullopt);
void reopen_incident(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                     const QString& comment = {}, const std::optional<QString>& expected_status = std::nullopt);
/// expected_assignee: the assignee the screen showed (empty: none), checked as expected_status.
void assign_to(const InboxConfig& cfg, qint64 incident_id, const QString& new_assignee,
               const QString& actor, const std::optional<QString>& expected_assignee = std::nullopt);
/// Writes the fields of `updates` that differ from the row. `opened` holds, for the fields
/// the screen changed, the values it showed: when one of them no longer matches the row,
/// throws IncidentConflictError and writes nothing. Returns true when at least one field
/// changed; false writes nothing.
bool update_incident_info(const InboxConfig& cfg, qint64 incident_id, const FieldMap& updates,
                          const QString& comment, const QString& actor, const FieldMap& opened = {});
/// The incident's folder (created with its kind folders when missing), or none.
std::optional<QString> get_incident_folder(const InboxConfig& cfg, qint64 incident_id);

} // namespace IncidentService

/// Helpers of the file storage, public so tests can reach them.
namespace detail {
/// A name part made safe for every file system: forbidden characters become "_", ASCII
/// blanks too, other control characters are dropped, cut to max_len characters, then trailing
/// dots and blanks dropped; "untitled" when nothing is left.
QString safe_segment(const QString& text, int max_len);
/// Splits a file name into stem and extension (from the last dot, the dot included); a name
/// whose only dots lead has no extension.
std::pair<QString, QString> split_ext(const QString& name);
} // namespace detail

/// One stored file as the integrity check found it.
struct StoredFileCheck
{
    enum class Outcome { Match, Changed, Missing, Unreadable };
    qint64 file_id = 0;
    QString original_filename;
    QString stored_path;
    QString expected_sha256;
    QString actual_sha256; // empty unless the file was read to its end
    Outcome outcome = Outcome::Match;
};

/// The outcome of one integrity check, in the order of the file list (newest first).
struct FilesVerification
{
    std::vector<StoredFileCheck> checks;
    bool cancelled = false; // stopped by the caller: nothing was recorded
    QString event_text;     // what the timeline received; empty when nothing was recorded

    int problem_count() const;
};

/// Bytes read so far and the total to read; answering false stops the check.
using VerifyProgress = std::function<bool(qint64 done, qint64 total)>;

namespace IncidentService {
/// Re-reads every visible stored file of the incident in 64 KiB blocks, compares its SHA-256
/// with the recorded one and records the outcome as a `files_verified` event with the details
/// in its meta. An incident without files and a stopped check record nothing.
FilesVerification verify_files(const InboxConfig& cfg, qint64 incident_id, const QString& actor,
                               const VerifyProgress& progress = {});
} // namespace IncidentService

namespace detail {
/// SHA-256 of a file as 64 lower-case hex digits, read in 64 KiB blocks; on_block gets the
/// bytes of each block read and stops the reading by answering false (the answer is then
/// none, as when the file cannot be opened or read).
std::optional<QString> file_sha256(const QString& path, const std::function<bool(qint64)>& on_block = {});
} // namespace detail

} // namespace tessary
