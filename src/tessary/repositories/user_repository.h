#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace tessary {

namespace db {
class Connection;
}

/// Consecutive wrong passwords for one login ID and the moment before which the next attempt is
/// refused.
struct LoginThrottle
{
    int failed_logins = 0;
    OptDateTime locked_until;
};

/// Column changes for UserRepo::update_fields, applied in the order given.
using UserFields = QList<std::pair<QString, QVariant>>;

/// The only code that reads and writes the users table. No rules of its own: checks, login ID
/// normalisation, hashing and the administrator guards live in AuthService. Nothing is caught:
/// database failures, constraint violations and DBRetryExhausted reach the caller.
namespace UserRepo {
/// Inserts one user with created_at = updated_at = now and no last sign-in; returns its id.
qint64 create_user(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                   const QString& role, const QString& password_hash,
                   const QString& password_salt, int password_iterations, bool is_active = true);

/// The user whose login ID equals the argument exactly (callers normalise first).
std::optional<User> get_by_login_id(const InboxConfig& cfg, const QString& login_id);
/// The users whose login ID, width- and case-folded (NFKC, case folding), equals folded_login_id,
/// inactive ones included, by id. Stored IDs stay as they were written; only the comparison folds.
QList<User> list_by_folded_login_id(const InboxConfig& cfg, const QString& folded_login_id);
/// The user with this id, inactive users included.
std::optional<User> get_by_id(const InboxConfig& cfg, qint64 user_id);
/// Active users by display name (code-point order), then id.
QList<User> list_active_users(const InboxConfig& cfg);
/// Every user: active ones first, each group by display name, then id.
QList<User> list_all_users(const InboxConfig& cfg);
int count_active_users(const InboxConfig& cfg);
int count_active_admins(const InboxConfig& cfg);

/// Sets last_login_at and updated_at to now on the row with this login ID.
void update_last_login(const InboxConfig& cfg, const QString& login_id);
/// Sets only "display_name", "role" and "is_active" (any other key is ignored) plus
/// updated_at = now, in one UPDATE. Nothing runs when no honoured key is present. Password
/// columns are never touched here.
void update_fields(const InboxConfig& cfg, qint64 user_id, const UserFields& fields);
/// Replaces the three password columns and sets updated_at = now.
void update_password(const InboxConfig& cfg, qint64 user_id, const QString& password_hash,
                     const QString& password_salt, int password_iterations);

/// The sign-in counters kept for a login ID no user has, under its folded form; zero and no
/// time when none are kept.
LoginThrottle get_unknown_throttle(const InboxConfig& cfg, const QString& login_key);

// The same operations on a connection the caller holds, so a check and the write it guards
// can share one write transaction (db::with_retry).
std::optional<User> get_by_id(db::Connection& c, qint64 user_id);
std::optional<User> get_by_login_id(db::Connection& c, const QString& login_id);
QList<User> list_by_folded_login_id(db::Connection& c, const QString& folded_login_id);
int count_active_users(db::Connection& c);
int count_active_admins(db::Connection& c);
qint64 create_user(db::Connection& c, const QString& login_id, const QString& display_name, const QString& role,
                   const QString& password_hash, const QString& password_salt, int password_iterations,
                   bool is_active = true);
void update_fields(db::Connection& c, qint64 user_id, const UserFields& fields);
void update_password(db::Connection& c, qint64 user_id, const QString& password_hash,
                     const QString& password_salt, int password_iterations);
LoginThrottle get_unknown_throttle(db::Connection& c, const QString& login_key);
/// Counts one wrong password in a single UPDATE (failed_logins = failed_logins + 1), so
/// attempts from two PCs at once are all counted, and returns the count after it.
int count_failed_login(db::Connection& c, qint64 user_id);
/// The same for an ID no user has: the row is made on its first failure.
int count_failed_unknown_login(db::Connection& c, const QString& login_key);
/// Sets the moment before which no sign-in is tried; an invalid one clears it.
void set_locked_until(db::Connection& c, qint64 user_id, const QDateTime& until);
void set_unknown_locked_until(db::Connection& c, const QString& login_key, const QDateTime& until);
/// Zero failures and no lock: after a sign-in, or an administrator's unlock.
void clear_failed_logins(db::Connection& c, qint64 user_id);
} // namespace UserRepo

} // namespace tessary
