#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary {

namespace db {
class Connection;
}

/// Column name → new value; std::nullopt stores NULL.
using FieldMap = QMap<QString, std::optional<QString>>;

/// Timeline details: an object whose keys keep the order in which the caller gave them.
using MetaJson = nlohmann::ordered_json;

/// Values of a new incident row.
struct NewIncident
{
    QString incident_no;
    QString title;
    QString source_type = SourceType::MANUAL;
    QString requester_name;
    QString requester_email;
    QString requester_department;
    QString received_at; // stored time-stamp text
    QString registered_by;
    QString assigned_to; // empty stores NULL
    QString category = QStringLiteral("その他");
    QString priority = Priority::NORMAL;
    std::optional<QString> due_date;
    QString body_text;
    QString body_text_format = QStringLiteral("plain");
    QString status = IncidentStatus::NEW;
    QString waiting_on = WaitingOn::LEGAL;
    QString source_message_id; // empty stores NULL
    QString source_subject;    // empty stores NULL
    QString source_sender;     // empty stores NULL
    std::optional<QString> source_received_at;
};

/// Filters of IncidentRepo::list; every given filter must hold.
struct IncidentListFilter
{
    bool include_completed = false;
    std::optional<QString> status_filter;     // empty counts as not given
    std::optional<QString> waiting_on_filter; // empty counts as not given
    QStringList status_any_of;                // status is one of these; empty counts as not given
    bool only_overdue = false;
    bool only_received_today = false;
    bool only_completed_this_week = false;
};

/// One status change as the caller decided it; the repository stores it as given.
struct StatusChange
{
    qint64 incident_id = 0;
    std::optional<QString> old_status;
    QString new_status;
    std::optional<QString> old_waiting_on;
    std::optional<QString> new_waiting_on;
    QString changed_by;
    QString comment;
    std::optional<QString> completed_at; // time-stamp text; none keeps the stored value
};

/// Values of a new file row.
struct NewIncidentFile
{
    qint64 incident_id = 0;
    QString file_kind = FileKind::RECEIVED;
    QString original_filename;
    QString stored_filename;
    QString stored_path;
    QString file_ext;
    QString mime_type;
    qint64 size_bytes = 0;
    QString sha256;
    QString uploaded_by;
    QString note;
};

/// A registered incident: its id and the number it was given.
struct CreatedIncident
{
    qint64 id = 0;
    QString incident_no;
};

/// Access to `incidents` and `incident_status_logs`. Stateless; every operation opens and closes
/// its own connection.
namespace IncidentRepo {
/// The columns update_fields may set; any other name is refused before SQL is built.
extern const QStringList UPDATABLE_COLUMNS;

QString next_incident_no(const InboxConfig& cfg, int year);
qint64 create(const InboxConfig& cfg, const NewIncident& values);
/// Inserts the incident under the next number of the year, chosen inside the same write
/// transaction, so instances registering at once get distinct numbers. values.incident_no is
/// ignored.
CreatedIncident create_numbered(const InboxConfig& cfg, const NewIncident& values, int year);
std::optional<Incident> get(const InboxConfig& cfg, qint64 incident_id);
std::optional<Incident> get_by_no(const InboxConfig& cfg, const QString& incident_no);
std::vector<Incident> list(const InboxConfig& cfg, const IncidentListFilter& filter = {});
/// Sets the given columns and updated_at; an empty map writes nothing. Throws ValueError for a
/// column outside UPDATABLE_COLUMNS.
void update_fields(const InboxConfig& cfg, qint64 incident_id, const FieldMap& fields);
/// Reads the row inside the write transaction, lets decide() choose the columns to set from it
/// and sets them (nothing when it returns an empty map). Returns the row as it was before, or
/// none when there is no such live incident. decide() may run more than once (retries) and
/// may throw to refuse, which writes nothing.
std::optional<Incident> update_from_current(const InboxConfig& cfg, qint64 incident_id,
                                            const std::function<FieldMap(const Incident&)>& decide);
/// Sets the new status and logs the change, with the old status and waiting-on read inside the
/// write transaction (the given ones are ignored). Returns the change as stored, or none when
/// the incident already has the new status or has no row: then nothing is written.
std::optional<StatusChange> change_status(const InboxConfig& cfg, const StatusChange& change);
std::vector<IncidentStatusLog> list_status_logs(const InboxConfig& cfg, qint64 incident_id);
InboxSummary count_summary(const InboxConfig& cfg);
/// The statuses legal_working_count counts (new ones too): those whose party is 法務.
QStringList legal_working_statuses();
/// Live incidents registered from a mail with this Message-ID, newest first, at most `limit`.
/// An empty Message-ID finds nothing.
std::vector<Incident> find_by_message_id(const InboxConfig& cfg, const QString& message_id, int limit = 5);
/// Live incidents holding a stored file with one of these SHA-256 digests (lower-case hex),
/// newest first, at most `limit`.
std::vector<Incident> find_by_file_sha256(const InboxConfig& cfg, const QStringList& digests, int limit = 5);

/// The SELECT behind list() with its parameters, so the speed comparison runs the very same
/// statement through another client.
std::pair<QString, QVariantList> list_sql(const IncidentListFilter& filter);
/// The six counting statements behind count_summary(), in the order of InboxSummary's fields.
std::vector<std::pair<QString, QVariantList>> count_summary_sql();

// The same operations on a connection the caller holds inside its write transaction, so a
// change, its status log and its timeline events commit together (db::with_retry). A write to a
// searched text also writes the incident's search normal forms there (db::write_search_text).
CreatedIncident create_numbered(db::Connection& c, const NewIncident& values, const QString& number_prefix);
/// The live incident as this connection sees it now.
std::optional<Incident> get(db::Connection& c, qint64 incident_id);
void update_fields(db::Connection& c, qint64 incident_id, const FieldMap& fields);
std::optional<StatusChange> change_status(db::Connection& c, const StatusChange& change);
/// "<prefix>-<year>-", the start of every number of that year.
QString number_prefix(const InboxConfig& cfg, int year);

namespace detail {
/// The select list of a whole incident ("i" the incidents alias, file_count included), for
/// statements of other repositories that return incidents.
QString incident_select_list();
/// The incident in the current row of a result selected with incident_select_list().
Incident read_incident(const QSqlQuery& q);
} // namespace detail
} // namespace IncidentRepo

namespace IncidentFileRepo {
qint64 add_file(const InboxConfig& cfg, const NewIncidentFile& values);
/// The same insert on a connection the caller holds inside its write transaction.
qint64 add_file(db::Connection& c, const NewIncidentFile& values);
std::vector<IncidentFile> list_files(const InboxConfig& cfg, qint64 incident_id,
                                     bool include_hidden = false);
std::optional<IncidentFile> get(const InboxConfig& cfg, qint64 file_id);
void hide_file(const InboxConfig& cfg, qint64 file_id);
int count_files(const InboxConfig& cfg, qint64 incident_id);
} // namespace IncidentFileRepo

namespace IncidentNoteRepo {
qint64 add_note(const InboxConfig& cfg, qint64 incident_id, const QString& note_text,
                const QString& created_by,
                const QString& note_type = QStringLiteral("internal"));
qint64 add_note(db::Connection& c, qint64 incident_id, const QString& note_text, const QString& created_by,
                const QString& note_type = QStringLiteral("internal"));
std::vector<IncidentNote> list_notes(const InboxConfig& cfg, qint64 incident_id);
} // namespace IncidentNoteRepo

namespace IncidentTimelineRepo {
/// meta: an object of details; null or an empty object stores NULL.
qint64 add_event(const InboxConfig& cfg, qint64 incident_id, const QString& event_type,
                 const QString& event_text, const QString& actor,
                 const MetaJson& meta = nullptr);
qint64 add_event(db::Connection& c, qint64 incident_id, const QString& event_type, const QString& event_text,
                 const QString& actor, const MetaJson& meta = nullptr);
std::vector<IncidentTimelineEntry> list_events(const InboxConfig& cfg, qint64 incident_id);
} // namespace IncidentTimelineRepo

/// The stored text of timeline details: keys in the given order, ", " and ": " between items,
/// non-ASCII characters as they are. Empty for null or an empty object.
QString meta_json_text(const MetaJson& meta);

} // namespace tessary
