#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// Code sets: the codes are what the database stores and the program compares; labels are for
// display only. label() of an unknown code returns the code unchanged so a stray stored value
// still shows as something.

struct IncidentStatus
{
    inline static const QString NEW = QStringLiteral("new");
    inline static const QString CHECKING = QStringLiteral("checking");
    inline static const QString LEGAL_WORKING = QStringLiteral("legal_working");
    inline static const QString REQUESTER_WAITING = QStringLiteral("requester_waiting");
    inline static const QString EXTERNAL_WAITING = QStringLiteral("external_waiting");
    inline static const QString INTERNAL_WAITING = QStringLiteral("internal_waiting");
    inline static const QString COMPLETED = QStringLiteral("completed");
    inline static const QString ON_HOLD = QStringLiteral("on_hold");
    inline static const QString WITHDRAWN = QStringLiteral("withdrawn");

    static const QStringList ALL;
    /// Order of status choices on screens (on_hold before completed).
    static const QStringList DISPLAY_ORDER;
    static const QStringList CLOSED;
    static QString label(const QString& code);
    static bool is_closed(const QString& code) { return CLOSED.contains(code); }
};

struct WaitingOn
{
    inline static const QString LEGAL = QStringLiteral("legal");
    inline static const QString REQUESTER = QStringLiteral("requester");
    inline static const QString EXTERNAL = QStringLiteral("external");
    inline static const QString INTERNAL = QStringLiteral("internal");
    inline static const QString NONE = QStringLiteral("none");

    static const QStringList ALL;
    static QString label(const QString& code);
};

/// The waiting-on party a status implies; "legal" for a status not in the table.
QString waiting_on_for_status(const QString& status);

struct Priority
{
    inline static const QString NORMAL = QStringLiteral("normal");
    inline static const QString HIGH = QStringLiteral("high");
    inline static const QString URGENT = QStringLiteral("urgent");

    static const QStringList ALL;
    static QString label(const QString& code);
};

struct SourceType
{
    inline static const QString MANUAL = QStringLiteral("manual");
    inline static const QString OUTLOOK = QStringLiteral("outlook");
    inline static const QString TEAMS = QStringLiteral("teams");
    inline static const QString SLACK = QStringLiteral("slack");
    inline static const QString CHATWORK = QStringLiteral("chatwork");
    inline static const QString LINEWORKS = QStringLiteral("lineworks");
    inline static const QString GOOGLE_CHAT = QStringLiteral("google_chat");
    inline static const QString OTHER = QStringLiteral("other");

    static const QStringList ALL;
    static QString label(const QString& code);
};

struct FileKind
{
    inline static const QString RECEIVED = QStringLiteral("received");
    inline static const QString ADDITIONAL = QStringLiteral("additional");
    inline static const QString LEGAL_WORKING = QStringLiteral("legal_working");
    inline static const QString COUNTERPARTY_REVISION = QStringLiteral("counterparty_revision");
    inline static const QString FINAL = QStringLiteral("final");
    inline static const QString REFERENCE = QStringLiteral("reference");
    inline static const QString SOURCE_EMAIL = QStringLiteral("source_email");

    /// source_email last, although its folder sorts first.
    static const QStringList ALL;
    static QString label(const QString& code);
    /// Sub-folder of the incident folder for a kind; the code itself when unknown.
    static QString folder(const QString& code);
};

struct TimelineEvent
{
    inline static const QString CREATED = QStringLiteral("created");
    inline static const QString STATUS_CHANGED = QStringLiteral("status_changed");
    inline static const QString WAITING_CHANGED = QStringLiteral("waiting_changed");
    inline static const QString NOTE_ADDED = QStringLiteral("note_added");
    inline static const QString FILE_ADDED = QStringLiteral("file_added");
    inline static const QString ASSIGNED = QStringLiteral("assigned");
    inline static const QString COMPLETED = QStringLiteral("completed");
    inline static const QString REOPENED = QStringLiteral("reopened");
    inline static const QString WITHDRAWN = QStringLiteral("withdrawn");
    inline static const QString INCIDENT_UPDATED = QStringLiteral("incident_updated");

    static QString label(const QString& code);
};

struct UserRole
{
    inline static const QString ADMIN = QStringLiteral("admin");
    inline static const QString LEGAL_MANAGER = QStringLiteral("legal_manager");
    inline static const QString LEGAL = QStringLiteral("legal");

    static const QStringList ALL;
    static QString label(const QString& code);
};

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
