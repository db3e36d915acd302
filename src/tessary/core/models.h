#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// Code sets: the codes are what the database stores and the program compares; labels are for
// display only. label() of an unknown code returns the code unchanged so a stray stored value
// still shows as something.

namespace IncidentStatus {
inline const QString NEW = QStringLiteral("new");
inline const QString CHECKING = QStringLiteral("checking");
inline const QString LEGAL_WORKING = QStringLiteral("legal_working");
inline const QString REQUESTER_WAITING = QStringLiteral("requester_waiting");
inline const QString EXTERNAL_WAITING = QStringLiteral("external_waiting");
inline const QString INTERNAL_WAITING = QStringLiteral("internal_waiting");
inline const QString COMPLETED = QStringLiteral("completed");
inline const QString ON_HOLD = QStringLiteral("on_hold");
inline const QString WITHDRAWN = QStringLiteral("withdrawn");

extern const QStringList ALL;
/// Order of status choices on screens (on_hold before completed).
extern const QStringList DISPLAY_ORDER;
extern const QStringList CLOSED;
QString label(const QString& code);
inline bool is_closed(const QString& code) { return CLOSED.contains(code); }
} // namespace IncidentStatus

namespace WaitingOn {
inline const QString LEGAL = QStringLiteral("legal");
inline const QString REQUESTER = QStringLiteral("requester");
inline const QString EXTERNAL = QStringLiteral("external");
inline const QString INTERNAL = QStringLiteral("internal");
inline const QString NONE = QStringLiteral("none");

extern const QStringList ALL;
QString label(const QString& code);
} // namespace WaitingOn

/// The waiting-on party a status implies; "legal" for a status not in the table.
QString waiting_on_for_status(const QString& status);

namespace Priority {
inline const QString NORMAL = QStringLiteral("normal");
inline const QString HIGH = QStringLiteral("high");
inline const QString URGENT = QStringLiteral("urgent");

extern const QStringList ALL;
QString label(const QString& code);
} // namespace Priority

namespace SourceType {
inline const QString MANUAL = QStringLiteral("manual");
inline const QString OUTLOOK = QStringLiteral("outlook");
inline const QString TEAMS = QStringLiteral("teams");
inline const QString SLACK = QStringLiteral("slack");
inline const QString CHATWORK = QStringLiteral("chatwork");
inline const QString LINEWORKS = QStringLiteral("lineworks");
inline const QString GOOGLE_CHAT = QStringLiteral("google_chat");
inline const QString OTHER = QStringLiteral("other");

extern const QStringList ALL;
QString label(const QString& code);
} // namespace SourceType

namespace FileKind {
inline const QString RECEIVED = QStringLiteral("received");
inline const QString ADDITIONAL = QStringLiteral("additional");
inline const QString LEGAL_WORKING = QStringLiteral("legal_working");
inline const QString COUNTERPARTY_REVISION = QStringLiteral("counterparty_revision");
inline const QString FINAL = QStringLiteral("final");
inline const QString REFERENCE = QStringLiteral("reference");
inline const QString SOURCE_EMAIL = QStringLiteral("source_email");

/// source_email last, although its folder sorts first.
extern const QStringList ALL;
QString label(const QString& code);
/// Sub-folder of the incident folder for a kind; the code itself when unknown.
QString folder(const QString& code);
} // namespace FileKind

namespace TimelineEvent {
inline const QString CREATED = QStringLiteral("created");
inline const QString STATUS_CHANGED = QStringLiteral("status_changed");
inline const QString WAITING_CHANGED = QStringLiteral("waiting_changed");
inline const QString NOTE_ADDED = QStringLiteral("note_added");
inline const QString FILE_ADDED = QStringLiteral("file_added");
inline const QString ASSIGNED = QStringLiteral("assigned");
inline const QString COMPLETED = QStringLiteral("completed");
inline const QString REOPENED = QStringLiteral("reopened");
inline const QString WITHDRAWN = QStringLiteral("withdrawn");
inline const QString INCIDENT_UPDATED = QStringLiteral("incident_updated");
/// The stored files were re-read and compared with their recorded digests.
inline const QString FILES_VERIFIED = QStringLiteral("files_verified");

QString label(const QString& code);
} // namespace TimelineEvent

namespace UserRole {
inline const QString ADMIN = QStringLiteral("admin");
inline const QString LEGAL_MANAGER = QStringLiteral("legal_manager");
inline const QString LEGAL = QStringLiteral("legal");

extern const QStringList ALL;
QString label(const QString& code);
} // namespace UserRole

using OptDateTime = std::optional<QDateTime>;

struct Incident
{
    qint64 id = 0;
    QString incident_no;
    QString title;
    QString source_type = SourceType::MANUAL;
    QString requester_name;
    QString requester_email;
    QString requester_department;
    OptDateTime received_at;
    QString registered_by;
    QString assigned_to;
    QString category = QStringLiteral("その他");
    QString priority = Priority::NORMAL;
    std::optional<QString> due_date; // YYYY-MM-DD text, never a date-time
    QString status = IncidentStatus::NEW;
    QString waiting_on = WaitingOn::LEGAL;
    QString body_text;
    QString body_text_format = QStringLiteral("plain");
    QString source_message_id;
    QString source_subject;
    QString source_sender;
    OptDateTime source_received_at;
    OptDateTime created_at;
    OptDateTime updated_at;
    OptDateTime completed_at;
    bool is_deleted = false;
    int file_count = 0; // not a column: visible files, filled by the repository
};

struct IncidentFile
{
    qint64 id = 0;
    qint64 incident_id = 0;
    QString file_kind = FileKind::RECEIVED;
    QString original_filename;
    QString stored_filename;
    QString stored_path;
    QString file_ext; // lower case, no dot
    QString mime_type;
    qint64 size_bytes = 0;
    QString sha256;
    QString uploaded_by;
    OptDateTime uploaded_at;
    QString note;
    bool is_hidden = false;
};

struct IncidentNote
{
    qint64 id = 0;
    qint64 incident_id = 0;
    QString note_type = QStringLiteral("internal");
    QString note_text;
    QString created_by;
    OptDateTime created_at;
    bool is_deleted = false;
};

struct IncidentTimelineEntry
{
    qint64 id = 0;
    qint64 incident_id = 0;
    QString event_type;
    QString event_text;
    QString actor;
    OptDateTime occurred_at;
    QString meta_json; // a JSON object, empty when the event carries no details
};

struct IncidentStatusLog
{
    qint64 id = 0;
    qint64 incident_id = 0;
    std::optional<QString> old_status;
    QString new_status;
    std::optional<QString> old_waiting_on;
    std::optional<QString> new_waiting_on;
    QString changed_by;
    OptDateTime changed_at;
    QString comment;
};

struct User
{
    qint64 id = 0;
    QString login_id;
    QString display_name;
    QString role = UserRole::LEGAL;
    QString password_hash;
    QString password_salt;
    int password_iterations = 0;
    bool is_active = true;
    OptDateTime created_at;
    OptDateTime updated_at;
    OptDateTime last_login_at;
    /// Consecutive wrong passwords since the last sign-in.
    int failed_logins = 0;
    /// No sign-in is tried before this moment (a growing wait, then the lock).
    OptDateTime locked_until;

    /// The display name without surrounding white space, or the login ID when that is empty.
    QString display() const;
};

struct InboxSummary
{
    int new_count = 0;
    int legal_working_count = 0;
    int requester_waiting_count = 0;
    int overdue_count = 0;
    int received_today_count = 0;
    int completed_this_week_count = 0;
};

} // namespace tessary
