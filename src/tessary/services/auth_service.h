#pragma once

#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/core/models.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

/// A refusal of AuthService: one Japanese message that screens show unchanged.
class AuthError : public Error
{
public:
    explicit AuthError(const QString& message) : Error(message, "AuthError") {}
};

/// The first administrator was refused because active users exist already (another instance
/// finished the setup meanwhile): the screen goes on to the sign-in.
class SetupClosedError : public AuthError
{
public:
    using AuthError::AuthError;
};

/// What AuthService::update_user changes; an absent field keeps the current value.
/// actor_login_id is the signed-in user making the change: it must be an active administrator,
/// and it may not deactivate itself. Without it the change is refused.
struct UserUpdate
{
    std::optional<QString> display_name;
    std::optional<QString> role;
    std::optional<bool> is_active;
    std::optional<QString> actor_login_id;
};

/// How a sign-in ended. Waiting and Locked are refused before the password is looked at.
enum class SignInOutcome
{
    SignedIn,
    Refused, ///< wrong password, unknown or inactive ID: one answer for all
    Waiting, ///< too soon after repeated failures: wait_seconds more
    Locked,  ///< too many failures: the ID is locked
};

struct SignInResult
{
    SignInOutcome outcome = SignInOutcome::Refused;
    /// The user as stored before this sign-in; only with SignedIn.
    std::optional<User> user;
    int wait_seconds = 0;

    /// The sign-in screen's text for a refusal; empty for SignedIn.
    QString message() const;
};

/// Wrong passwords in a row that cost nothing; from the next one on, each waits twice as long
/// as the one before (1, 2, 4, … seconds).
inline constexpr int SIGN_IN_FREE_FAILURES = 5;
/// Wrong passwords in a row that lock the ID for SIGN_IN_LOCK_MINUTES; each further one after
/// the lock ran out locks it again.
inline constexpr int SIGN_IN_LOCK_FAILURES = 10;
inline constexpr int SIGN_IN_LOCK_MINUTES = 15;

/// The user interface's only access to users and passwords. Stateless; every operation opens
/// and closes its own connections. Refusals are AuthError and change nothing; database failures
/// of the writing operations, of the sign-in lookup and of the active-user check pass on
/// unchanged; the lists and the administrator count log a failure and answer empty or 0. No password, hash or salt is
/// ever written to a log line or a message.
namespace AuthService {
/// Decides between the first-run setup and the sign-in screen. A failing count passes its
/// database error on: an unreadable database must never look like one without users.
bool has_any_active_user(const InboxConfig& cfg);

/// The first-run setup: creates an active administrator only while there is no active user,
/// counted in the same write transaction as the insert, so a second instance still showing
/// the setup screen cannot add one. Throws SetupClosedError otherwise; the other refusals and
/// failures as create_user.
User create_first_admin(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                        const QString& password);

/// Creates an active user with the password hashed at PBKDF2_ITER_DEFAULT. The login ID is
/// normalised; an empty role becomes "legal"; the password must pass password_policy_refusal.
/// Checks no rights: for tools and tests that set up users; the screens use add_user.
User create_user(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                 const QString& role, const QString& password);
/// create_user for the administration dialog: the acting user (its login ID) must still be an
/// active administrator, checked in the write transaction that inserts the user; else
/// AuthError with USER_ADMIN_MSG_NOT_PERMITTED. The other administration calls below check
/// the same way.
User add_user(const InboxConfig& cfg, const QString& actor_login_id, const QString& login_id,
              const QString& display_name, const QString& role, const QString& password);

/// The signed-in user as stored before this sign-in (so last_login_at is the previous one),
/// or absent for a missing or inactive user or a wrong password alike. Every refusal of a
/// filled-in form costs the same key derivation, so timing tells no active IDs apart.
std::optional<User> authenticate(const InboxConfig& cfg, const QString& login_id,
                                 const QString& password);
/// authenticate with the guard against guessing. The counters live in the database (users, and
/// login_throttle for IDs no user has), so a lock holds on every PC, and an unknown ID gets the
/// same answers, waits and lock as a real one. The wait is a moment stored with the counters and
/// checked at the next attempt: nothing here sleeps.
SignInResult sign_in(const InboxConfig& cfg, const QString& login_id, const QString& password);
/// Clears an ID's failures and lock, for the administration dialog; the same rights check as
/// update_user.
void unlock_user(const InboxConfig& cfg, const QString& actor_login_id, qint64 user_id);
/// Whether the user's ID is locked now (not merely waiting).
bool is_locked(const User& user);

QList<User> list_active_users(const InboxConfig& cfg);
QList<User> list_all_users(const InboxConfig& cfg);
int count_active_admins(const InboxConfig& cfg);

/// Changes display name, role and active flag under three guards, in this order: the acting
/// user is an active administrator; the last
/// active administrator keeps the role and stays active; nobody deactivates themselves. The
/// guard's count and the write share one write transaction, so instances sharing the
/// database cannot together remove the last administrator.
User update_user(const InboxConfig& cfg, qint64 user_id, const UserUpdate& update = {});
/// update_user with is_active false, under the same guards.
User deactivate_user(const InboxConfig& cfg, qint64 user_id, const QString& actor_login_id);
/// The one password policy of every path that sets a password (setup, add, reset): the refusal
/// message, or empty text when the password may be set. Blanks count as characters.
QString password_policy_refusal(const QString& password);

/// Replaces any user's password after the minimum policy; without a confirmation the
/// password serves as its own.
void reset_password(const InboxConfig& cfg, const QString& actor_login_id, qint64 user_id,
                    const std::optional<QString>& new_password,
                    const std::optional<QString>& confirm_password = std::nullopt);
/// The user with this login ID as stored now (normalised first), or none; a failing read
/// passes its database error on.
std::optional<User> find_user(const InboxConfig& cfg, const QString& login_id);
} // namespace AuthService

} // namespace tessary
