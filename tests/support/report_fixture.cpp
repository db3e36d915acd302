/*
 * Writes one incident and its attachment rows straight into the database for reporting tests,
 * filling in what the seed leaves empty. insert_incident first works out the incident number, the
 * waiting-on value and the update time. It then runs both inserts inside one db::with_retry call,
 * so the file rows get the id of the incident just written. The two helpers turn seed fields into
 * bound values: an empty optional becomes NULL, while a plain string never binds as NULL.
 */
#include "support/report_fixture.h"

#include "tessary/db/db.h"
#include "tessary/core/models.h"

namespace tessary::test {

namespace {

// An empty optional becomes a null QVariant that still carries the QString type, so the column
// receives a NULL of text type.
QVariant nullable(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

// A null QString binds as NULL; NOT NULL columns get a real empty text.
QString not_null(const QString& v)
{
    return v.isNull() ? QStringLiteral("") : v;
}

} // namespace

qint64 insert_incident(const InboxConfig& cfg, const IncidentSeed& s)
{
    // Shared by every call in the test binary and never reset, so generated numbers keep rising
    // across tests. For example, the third seed without a number gets the suffix 0003.
    static int running = 0;
    const QString no = s.incident_no.isEmpty()
                           ? QStringLiteral("INQ-2026-%1").arg(++running, 4, 10, QLatin1Char('0'))
                           : s.incident_no;
    // An empty waiting_on takes the value waiting_on_for_status gives for the seed's status, so a
    // seed that sets only the status still gets a matching pair.
    const QString waiting = s.waiting_on.isEmpty() ? waiting_on_for_status(s.status) : s.waiting_on;
    // An empty updated_at repeats received_at; received_at is also bound as created_at below.
    const QString updated = s.updated_at.isEmpty() ? s.received_at : s.updated_at;
    return db::with_retry(cfg, [&](db::Connection& c) {
        const qint64 id = c.insert(
            QStringLiteral(
                "INSERT INTO incidents (incident_no, title, source_type, requester_name,"
                " requester_email, requester_department, received_at, registered_by, assigned_to,"
                " category, priority, due_date, status, waiting_on, body_text, body_text_format,"
                " source_message_id, source_subject, source_sender, source_received_at, created_at,"
                " updated_at, completed_at, is_deleted)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {no, not_null(s.title), not_null(s.source_type), nullable(s.requester_name), nullable(s.requester_email),
             nullable(s.requester_department), not_null(s.received_at), QStringLiteral("受付 担当"),
             nullable(s.assigned_to), nullable(s.category), nullable(s.priority),
             nullable(s.due_date), s.status, waiting, not_null(s.body_text), QStringLiteral("plain"),
             QVariant(QMetaType::fromType<QString>()), nullable(s.source_subject),
             nullable(s.source_sender), nullable(s.source_received_at), s.received_at, updated,
             nullable(s.completed_at), s.is_deleted});
        // Writes visible_files + hidden_files rows, and only the first visible_files of them get
        // is_hidden 0. For example, visible 2 and hidden 1 give file0 and file1 visible and file2
        // hidden. Every row gets a 64-character zero hash, size 1 and received_at as its upload
        // time.
        for (int i = 0; i < s.visible_files + s.hidden_files; ++i) {
            const QString name = QStringLiteral("file%1.pdf").arg(i);
            c.exec(QStringLiteral(
                       "INSERT INTO incident_files (incident_id, file_kind, original_filename,"
                       " stored_filename, stored_path, file_ext, mime_type, size_bytes, sha256,"
                       " uploaded_by, uploaded_at, note, is_hidden)"
                       " VALUES (?, 'received', ?, ?, ?, 'pdf', 'application/pdf', 1, ?, 'tester', ?,"
                       " '', ?)"),
                   {id, name, name, QString(QStringLiteral("/nowhere/") + name),
                    QString(64, u'0'), s.received_at, i < s.visible_files ? 0 : 1});
        }
        // The lambda's value is what insert_incident returns, so the caller gets the new
        // incident's id.
        return id;
    });
}

} // namespace tessary::test
