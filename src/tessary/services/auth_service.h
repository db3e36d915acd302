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
/// normalised; an empty role becomes "legal". The password policy is the caller's business.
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
