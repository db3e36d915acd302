#pragma once

#include "tessary/core/config.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

/// One line of 「今日の確認」: an active incident of the user that is overdue, due today or due
/// soon.
struct DigestRow
{
    enum class Kind { Overdue, DueToday, DueSoon };
    qint64 id = 0;
    QString incident_no;
    QString title;
    QString due_date;
    QString waiting_on;
    Kind kind = Kind::DueSoon;
    /// Business days left (due soon) or past (overdue); none for an unreadable date.
    std::optional<int> business_days;
};

/// The morning digest and the due-date notifications of the signed-in user.
namespace DeadlineDigest {

/// Active incidents assigned to the user (by display name) that are overdue, due today or due
/// within due_soon_business_days business days, the earliest due first. Failures pass on.
QList<DigestRow> list_for(const InboxConfig& cfg, const QString& assignee);

/// Whether the panel is yet to be shown today to this user; records that it now has been.
/// Kept in the data root, so it holds across restarts. A record that cannot be read or written
/// lets the panel show.
bool claim_daily_panel(const InboxConfig& cfg, const QString& login_id, const QDate& today);

/// Whether this incident has not yet raised a notification today for this user; records it.
bool claim_notification(const InboxConfig& cfg, const QString& login_id, qint64 incident_id, const QDate& today);

} // namespace DeadlineDigest

} // namespace tessary
