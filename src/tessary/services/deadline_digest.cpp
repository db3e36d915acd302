/*
 * Builds a user's deadline digest and keeps a small JSON state file per user that records what was
 * already shown today. list_for reads that user's not-closed, not-on-hold incidents due up to the
 * due-soon limit and sorts each into overdue, due today or due soon, with business-day counts from
 * the work calendar. The two claim functions read the state file, compare its stored ISO date with
 * today, and write it back. As a result, a claim returns true once a day for the panel and once a
 * day per incident for notifications.
 */
#include "tessary/services/deadline_digest.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/db/db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlQuery>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcDigest, "tessary.services.deadline_digest")

const QString DIGEST_SQL = QStringLiteral(
    "SELECT id, incident_no, title, due_date, waiting_on FROM incidents"
    " WHERE is_deleted = 0 AND assigned_to = ? AND status NOT IN ('completed', 'withdrawn', 'on_hold')"
    " AND due_date IS NOT NULL AND due_date <> '' AND due_date < ?"
    " ORDER BY due_date ASC, id ASC");

/// One small file per user under the data root; the login id is hashed into the name so any
/// id makes a safe file name.
QString state_path(const InboxConfig& cfg, const QString& login_id)
{
    // The first 16 hex characters of the SHA-256 of the UTF-8 login id, so any id, with slashes or
    // of any length, becomes "digest_" plus 16 hex characters.
    const QByteArray hash = QCryptographicHash::hash(login_id.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(cfg.resolved_data_root()).filePath(QStringLiteral("state/digest_%1.json").arg(QString::fromLatin1(hash)));
}

QJsonObject read_state(const QString& path)
{
    QFile f(path);
    // A missing file gives an empty object, and so does invalid JSON because fromJson then yields
    // a null document; either way the claims start fresh and return true.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void write_state(const QString& path, const QJsonObject& state)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    // QSaveFile replaces the file only on commit, so a failed write leaves the old state in place;
    // the failure is only logged and the claim still returns true.
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0 || !f.commit())
        logging::warning(lcDigest(), QStringLiteral("digest state not saved: %1").arg(path));
}

} // namespace

QList<DigestRow> DeadlineDigest::list_for(const InboxConfig& cfg, const QString& assignee)
{
    QList<DigestRow> rows;
    if (assignee.isEmpty())
        return rows;
    const QDate today = clock::today();
    const auto calendar = WorkCalendar::of(cfg);
    const QDate limit = calendar->due_soon_limit(today, cfg.due_soon_business_days);
    const QString today_text = today.toString(QStringLiteral("yyyy-MM-dd"));
    db::readonly(cfg, [&](db::Connection& c) {
        // The bound is the day after the limit, compared as text with "<": a due date on the limit
        // day still matches even with a time part after it.
        QSqlQuery q = c.exec(DIGEST_SQL, {assignee, limit.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))});
        while (q.next()) {
            DigestRow r;
            r.id = q.value(0).toLongLong();
            r.incident_no = q.value(1).toString();
            r.title = q.value(2).toString();
            r.due_date = q.value(3).toString();
            r.waiting_on = q.value(4).toString();
            // Overdue and due today as the home list and the dashboard count them: on the text.
            const QString day_text = r.due_date.left(10);
            const QDate due = QDate::fromString(day_text, QStringLiteral("yyyy-MM-dd"));
            // A due text that sorts before today's date text is overdue, unless its first ten
            // characters are today's date.
            if (r.due_date < today_text && day_text != today_text) {
                r.kind = DigestRow::Kind::Overdue;
                // Day counts are set only for a readable date; otherwise business_days stays
                // empty.
                if (due.isValid())
                    r.business_days = calendar->business_days_between(due, today);
            } else if (day_text == today_text) {
                r.kind = DigestRow::Kind::DueToday;
                r.business_days = 0;
            } else {
                // Rows left here fall after today and before the SQL bound, so they are due within
                // the due-soon limit.
                r.kind = DigestRow::Kind::DueSoon;
                if (due.isValid())
                    r.business_days = calendar->business_days_between(today, due);
            }
            rows.append(std::move(r));
        }
    });
    return rows;
}

bool DeadlineDigest::claim_daily_panel(const InboxConfig& cfg, const QString& login_id, const QDate& today)
{
    const QString path = state_path(cfg, login_id);
    QJsonObject state = read_state(path);
    const QString day = today.toString(Qt::ISODate);
    // If the panel was already shown today, the function returns without writing anything.
    if (state.value(QStringLiteral("panel_shown")).toString() == day)
        return false;
    state.insert(QStringLiteral("panel_shown"), day);
    write_state(path, state);
    return true;
}

bool DeadlineDigest::claim_notification(const InboxConfig& cfg, const QString& login_id, qint64 incident_id,
                                        const QDate& today)
{
    const QString path = state_path(cfg, login_id);
    QJsonObject state = read_state(path);
    const QString day = today.toString(Qt::ISODate);
    // Only today's notifications are kept: the file never grows.
    QJsonArray ids = state.value(QStringLiteral("notified_on")).toString() == day
                         ? state.value(QStringLiteral("notified")).toArray()
                         : QJsonArray();
    // JSON numbers are doubles, so the id is stored and matched as a double.
    if (ids.contains(QJsonValue(double(incident_id))))
        return false;
    ids.append(double(incident_id));
    // Storing the date together with the array means the first claim of a new day replaces
    // yesterday's list.
    state.insert(QStringLiteral("notified_on"), day);
    state.insert(QStringLiteral("notified"), ids);
    write_state(path, state);
    return true;
}

} // namespace tessary
