#include "tessary/services/auth_service.h"

#include "tessary/core/auth.h"
#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/core/text_norm.h"
#include "tessary/repositories/user_repository.h"

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcAuthService, "tessary.services.auth_service")

const QString MSG_USER_NOT_FOUND = QStringLiteral("対象ユーザーが見つかりません。");
const QString MSG_DISPLAY_NAME_EMPTY = QStringLiteral("表示名を入力してください。");
const QString MSG_LAST_ADMIN = QStringLiteral(
    "最後の管理者ユーザーは無効化／権限変更できません。別の管理者を作成してから操作してください。");
const QString MSG_SELF_DEACTIVATE = QStringLiteral("自分自身を無効化することはできません。");

QString unknown_role(const QString& role)
{
    return QStringLiteral("未知の role です: %1").arg(role);
}

QString bool_text(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

namespace {

/// Refuses unless the acting user is, as this write transaction reads it, an active
/// administrator: a right taken away on another PC holds at the next action.
void require_active_admin(db::Connection& c, const QString& actor_login_id)
{
    const QString actor = normalize_login_id(actor_login_id);
    const std::optional<User> user = actor.isEmpty() ? std::nullopt : UserRepo::get_by_login_id(c, actor);
    if (!user || !user->is_active || user->role != UserRole::ADMIN) {
        logging::warning(lcAuthService(), QStringLiteral("管理操作を拒否: login_id=%1").arg(actor));
        throw AuthError(S::USER_ADMIN_MSG_NOT_PERMITTED);
    }
}

} // namespace

std::optional<User> AuthService::find_user(const InboxConfig& cfg, const QString& login_id)
{
    const QString lid = normalize_login_id(login_id);
    if (lid.isEmpty())
        return std::nullopt;
    return UserRepo::get_by_login_id(cfg, lid);
}

bool AuthService::has_any_active_user(const InboxConfig& cfg)
{
    return UserRepo::count_active_users(cfg) > 0;
}

namespace {

struct NewUserInput
{
    QString login_id;
    QString display_name;
    QString role;
};

/// The normalised fields of a new user, or the first refusal.
NewUserInput checked_new_user(const QString& login_id, const QString& display_name, const QString& role,
                              const QString& password)
{
    NewUserInput in{normalize_login_id(login_id), display_name.trimmed(), role.trimmed()};
    if (in.role.isEmpty())
        in.role = UserRole::LEGAL;
    if (in.login_id.isEmpty())
        throw AuthError(QStringLiteral("ユーザーIDを入力してください。"));
    if (in.display_name.isEmpty())
        throw AuthError(MSG_DISPLAY_NAME_EMPTY);
    if (!UserRole::ALL.contains(in.role))
        throw AuthError(unknown_role(in.role));
    if (const QString refusal = AuthService::password_policy_refusal(password); !refusal.isEmpty())
        throw AuthError(refusal);
    return in;
}

QString duplicate_id(const QString& lid)
{
    return QStringLiteral("ユーザーID '%1' は既に登録されています。").arg(lid);
}

/// The form two IDs are the same person's in: "ｓａｔｏ" and "Sato" both fold to "sato".
QString folded_login_id(const QString& lid)
{
    return text_norm::normal_form(normalize_login_id(lid));
}

/// Refuses an ID that differs from a stored one only in width or case: with an input method on
/// and off the same person types both, and the second would sign in as somebody else.
template <typename Lookup>
void refuse_width_twin(const QString& lid, Lookup&& users_folding_to)
{
    const QList<User> twins = users_folding_to(folded_login_id(lid));
    for (const User& u : twins)
        if (u.login_id != lid)
            throw AuthError(S::fill(S::USER_ADMIN_MSG_ID_CLASH, {{"login_id", lid}, {"existing", u.login_id}}));
}

/// Inside the caller's write transaction: refuses a taken ID, inserts, and reads the user back.
User insert_user(db::Connection& c, const NewUserInput& in, const PasswordHash& h)
{
    if (UserRepo::get_by_login_id(c, in.login_id))
        throw AuthError(duplicate_id(in.login_id));
    refuse_width_twin(in.login_id, [&c](const QString& folded) { return UserRepo::list_by_folded_login_id(c, folded); });
    const qint64 id = UserRepo::create_user(c, in.login_id, in.display_name, in.role, h.hash_b64, h.salt_b64,
                                            h.iterations, true);
    const std::optional<User> user = UserRepo::get_by_id(c, id);
    if (!user)
        throw AuthError(QStringLiteral("作成したユーザー情報を取得できませんでした。"));
    return *user;
}

// A sign-in for an unknown or inactive ID is checked against this hash at the default cost,
// so it takes as long as a wrong password for an active ID. No password derives to it.
const QString DUMMY_HASH = QStringLiteral("JLFBmUp3/CS3QVDSAptGH0xsE154kI5sWnR7hqCCw64=");
const QString DUMMY_SALT = QStringLiteral("cXVvcmluLWR1bW15LXNsdA==");

} // namespace

User AuthService::create_first_admin(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                                     const QString& password)
{
    const NewUserInput in = checked_new_user(login_id, display_name, UserRole::ADMIN, password);
    // Hashed before the write lock is taken: the key derivation takes a noticeable moment.
    const PasswordHash h = hash_password(password, PBKDF2_ITER_DEFAULT);
    const User created = db::with_retry(cfg, [&](db::Connection& c) {
        if (UserRepo::count_active_users(c) != 0)
            throw SetupClosedError(QStringLiteral(
                "管理者ユーザーは既に作成されています（別の画面でセットアップが完了しました）。\n"
                "ログイン画面からログインしてください。"));
        return insert_user(c, in, h);
    });
    logging::info(lcAuthService(), QStringLiteral("ユーザー作成: login_id=%1 role=%2 id=%3")
                                       .arg(created.login_id, created.role, QString::number(created.id)));
    return created;
}

User AuthService::create_user(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                              const QString& role, const QString& password)
{
    const NewUserInput in = checked_new_user(login_id, display_name, role, password);
    const QString& lid = in.login_id;
    const QString& name = in.display_name;
    const QString& r = in.role;
    const QString duplicate = duplicate_id(lid);
    if (UserRepo::get_by_login_id(cfg, lid))
        throw AuthError(duplicate);
    refuse_width_twin(lid, [&cfg](const QString& folded) { return UserRepo::list_by_folded_login_id(cfg, folded); });

    const PasswordHash h = hash_password(password, PBKDF2_ITER_DEFAULT);
    qint64 id = 0;
    try {
        id = UserRepo::create_user(cfg, lid, name, r, h.hash_b64, h.salt_b64, h.iterations, true);
    } catch (const DatabaseError&) {
        // Another instance registered the same ID between the check and the insert: the unique
        // key refused it, and the user gets the same refusal as above.
        if (UserRepo::get_by_login_id(cfg, lid))
            throw AuthError(duplicate);
        throw;
    }
    logging::info(lcAuthService(), QStringLiteral("ユーザー作成: login_id=%1 role=%2 id=%3").arg(lid, r, QString::number(id)));

    if (auto created = UserRepo::get_by_login_id(cfg, lid))
        return *created;
    User fallback;
    fallback.id = id;
    fallback.login_id = lid;
    fallback.display_name = name;
    fallback.role = r;
    return fallback;
}

User AuthService::add_user(const InboxConfig& cfg, const QString& actor_login_id, const QString& login_id,
                           const QString& display_name, const QString& role, const QString& password)
{
    const NewUserInput in = checked_new_user(login_id, display_name, role, password);
    // Hashed before the write lock is taken: the key derivation takes a noticeable moment.
    const PasswordHash h = hash_password(password, PBKDF2_ITER_DEFAULT);
    const User created = db::with_retry(cfg, [&](db::Connection& c) {
        require_active_admin(c, actor_login_id);
        return insert_user(c, in, h);
    });
    logging::info(lcAuthService(), QStringLiteral("ユーザー作成: login_id=%1 role=%2 id=%3 by=%4")
                                       .arg(created.login_id, created.role, QString::number(created.id),
                                            normalize_login_id(actor_login_id)));
    return created;
}

std::optional<User> AuthService::authenticate(const InboxConfig& cfg, const QString& login_id,
                                              const QString& password)
{
    return sign_in(cfg, login_id, password).user;
}

QString SignInResult::message() const
{
    switch (outcome) {
    case SignInOutcome::SignedIn:
        return {};
    case SignInOutcome::Refused:
        return S::LOGIN_MSG_FAILED;
    case SignInOutcome::Waiting:
        return S::fill(S::LOGIN_MSG_WAIT, {{"seconds", QString::number(wait_seconds)}});
    case SignInOutcome::Locked:
        return S::LOGIN_MSG_LOCKED;
    }
    return S::LOGIN_MSG_FAILED;
}

namespace {

/// The moment before which the next attempt is refused, after `failures` wrong passwords in a
/// row; invalid while they are still free.
QDateTime not_before(int failures, const QDateTime& now)
{
    if (failures >= SIGN_IN_LOCK_FAILURES)
        return now.addSecs(qint64(SIGN_IN_LOCK_MINUTES) * 60);
    if (failures >= SIGN_IN_FREE_FAILURES)
        return now.addSecs(qint64(1) << (failures - SIGN_IN_FREE_FAILURES));
    return {};
}

/// Waiting or Locked while the stored moment has not come; absent when an attempt may be made.
std::optional<SignInResult> held_back(const LoginThrottle& t, const QDateTime& now)
{
    if (!t.locked_until || now >= *t.locked_until)
        return std::nullopt;
    if (t.failed_logins >= SIGN_IN_LOCK_FAILURES)
        return SignInResult{.outcome = SignInOutcome::Locked};
    return SignInResult{.outcome = SignInOutcome::Waiting,
                        .wait_seconds = int(std::max<qint64>(1, now.secsTo(*t.locked_until)))};
}

SignInResult after_failures(int failures)
{
    return {.outcome = failures >= SIGN_IN_LOCK_FAILURES ? SignInOutcome::Locked : SignInOutcome::Refused};
}

} // namespace

SignInResult AuthService::sign_in(const InboxConfig& cfg, const QString& login_id, const QString& password)
{
    const QString lid = normalize_login_id(login_id);
    if (lid.isEmpty() || password.isEmpty())
        return {};
    std::optional<User> user = UserRepo::get_by_login_id(cfg, lid);
    const QString key = folded_login_id(lid);
    if (!user) {
        // Typed with the input method on ("ｓａｔｏ") or off ("sato") while stored the other way:
        // the folded form decides, but only when it names one user.
        const QList<User> twins = UserRepo::list_by_folded_login_id(cfg, key);
        if (twins.size() == 1)
            user = twins.first();
    }
    const QDateTime now = clock::now();
    const LoginThrottle before = user ? LoginThrottle{user->failed_logins, user->locked_until}
                                      : UserRepo::get_unknown_throttle(cfg, key);
    if (auto held = held_back(before, now)) {
        logging::warning(lcAuthService(), QStringLiteral("ログイン試行を保留: login_id=%1").arg(lid));
        return *held;
    }

    const bool right = user && user->is_active
        && verify_password(password, user->password_hash, user->password_salt, user->password_iterations);
    if (!user || !user->is_active)
        verify_password(password, DUMMY_HASH, DUMMY_SALT, PBKDF2_ITER_DEFAULT);

    if (!right) {
        // Counted and the next moment set in one write transaction: attempts from several PCs
        // are serialised by the write lock and each is counted.
        const int failures = db::with_retry(cfg, [&](db::Connection& c) {
            const int n = user ? UserRepo::count_failed_login(c, user->id) : UserRepo::count_failed_unknown_login(c, key);
            const QDateTime until = not_before(n, clock::now());
            if (user)
                UserRepo::set_locked_until(c, user->id, until);
            else
                UserRepo::set_unknown_locked_until(c, key, until);
            return n;
        });
        if (failures >= SIGN_IN_LOCK_FAILURES)
            logging::warning(lcAuthService(), QStringLiteral("ログイン試行の上限によりロック: login_id=%1").arg(lid));
        return after_failures(failures);
    }

    // Another PC may have locked the ID while the password was being checked: read again where
    // the reset is written.
    const std::optional<SignInResult> late = db::with_retry(cfg, [&](db::Connection& c) -> std::optional<SignInResult> {
        const std::optional<User> now_stored = UserRepo::get_by_id(c, user->id);
        if (!now_stored)
            return SignInResult{};
        if (auto held = held_back({now_stored->failed_logins, now_stored->locked_until}, clock::now()))
            return held;
        if (now_stored->failed_logins != 0 || now_stored->locked_until)
            UserRepo::clear_failed_logins(c, user->id);
        return std::nullopt;
    });
    if (late)
        return *late;
    try {
        UserRepo::update_last_login(cfg, user->login_id);
    } catch (const std::exception& e) {
        logging::error(lcAuthService(), QStringLiteral("update_last_login 失敗（認証は成功扱い）"), e);
    }
    return {.outcome = SignInOutcome::SignedIn, .user = user};
}

bool AuthService::is_locked(const User& user)
{
    return user.failed_logins >= SIGN_IN_LOCK_FAILURES && user.locked_until && clock::now() < *user.locked_until;
}

void AuthService::unlock_user(const InboxConfig& cfg, const QString& actor_login_id, qint64 user_id)
{
    const User target = db::with_retry(cfg, [&](db::Connection& c) {
        require_active_admin(c, actor_login_id);
        const std::optional<User> u = UserRepo::get_by_id(c, user_id);
        if (!u)
            throw AuthError(MSG_USER_NOT_FOUND);
        UserRepo::clear_failed_logins(c, user_id);
        return *u;
    });
    logging::info(lcAuthService(), QStringLiteral("ロック解除: id=%1 login_id=%2 by=%3")
                                       .arg(QString::number(user_id), target.login_id, normalize_login_id(actor_login_id)));
}

QList<User> AuthService::list_active_users(const InboxConfig& cfg)
{
    try {
        return UserRepo::list_active_users(cfg);
    } catch (const std::exception& e) {
        logging::error(lcAuthService(), QStringLiteral("list_active_users 失敗"), e);
        return {};
    }
}

QList<User> AuthService::list_all_users(const InboxConfig& cfg)
{
    try {
        return UserRepo::list_all_users(cfg);
    } catch (const std::exception& e) {
        logging::error(lcAuthService(), QStringLiteral("list_all_users 失敗"), e);
        return {};
    }
}

int AuthService::count_active_admins(const InboxConfig& cfg)
{
    try {
        return UserRepo::count_active_admins(cfg);
    } catch (const std::exception& e) {
        logging::error(lcAuthService(), QStringLiteral("count_active_admins 失敗"), e);
        return 0;
    }
}

User AuthService::update_user(const InboxConfig& cfg, qint64 user_id, const UserUpdate& update)
{
    const QString actor = update.actor_login_id ? normalize_login_id(*update.actor_login_id) : QString();

    // The target, the administrator count and the write share one write transaction: another
    // instance demoting the other administrator waits for our commit and then counts anew.
    // Only database statements and refusals happen in here, since the work may be retried.
    const User updated = db::with_retry(cfg, [&](db::Connection& c) {
        require_active_admin(c, actor);
        const std::optional<User> target = UserRepo::get_by_id(c, user_id);
        if (!target)
            throw AuthError(MSG_USER_NOT_FOUND);

        QString name = target->display_name;
        QString role = target->role.isEmpty() ? UserRole::LEGAL : target->role;
        bool active = target->is_active;
        if (update.display_name) {
            name = update.display_name->trimmed();
            if (name.isEmpty())
                throw AuthError(MSG_DISPLAY_NAME_EMPTY);
        }
        if (update.role) {
            role = update.role->trimmed();
            if (!UserRole::ALL.contains(role))
                throw AuthError(unknown_role(*update.role));
        }
        if (update.is_active)
            active = *update.is_active;

        const bool was_active_admin = target->role == UserRole::ADMIN && target->is_active;
        if (was_active_admin && (role != UserRole::ADMIN || !active)) {
            int admins = 0;
            try {
                admins = UserRepo::count_active_admins(c);
            } catch (const std::exception& e) {
                // A count that fails protects like a count of 0.
                logging::error(lcAuthService(), QStringLiteral("count_active_admins 失敗"), e);
            }
            if (admins <= 1)
                throw AuthError(MSG_LAST_ADMIN);
        }
        if (target->login_id == actor && !active)
            throw AuthError(MSG_SELF_DEACTIVATE);

        // All three are written, so updated_at moves even when nothing else did.
        UserRepo::update_fields(c, user_id,
                                {{QStringLiteral("display_name"), name},
                                 {QStringLiteral("role"), role},
                                 {QStringLiteral("is_active"), active}});
        const std::optional<User> after = UserRepo::get_by_id(c, user_id);
        if (!after)
            throw AuthError(QStringLiteral("更新後のユーザー情報を取得できませんでした。"));
        return *after;
    });

    logging::info(lcAuthService(), QStringLiteral("ユーザー更新: id=%1 login_id=%2 display=%3 role=%4 active=%5")
                                       .arg(QString::number(updated.id), updated.login_id, updated.display_name,
                                            updated.role, bool_text(updated.is_active)));
    return updated;
}

User AuthService::deactivate_user(const InboxConfig& cfg, qint64 user_id, const QString& actor_login_id)
{
    return update_user(cfg, user_id, {.is_active = false, .actor_login_id = actor_login_id});
}

QString AuthService::password_policy_refusal(const QString& password)
{
    if (password.isEmpty())
        return QStringLiteral("パスワードを入力してください。");
    const PasswordCheck check = validate_password_strength(password, password);
    return check.ok ? QString() : check.message;
}

void AuthService::reset_password(const InboxConfig& cfg, const QString& actor_login_id, qint64 user_id,
                                 const std::optional<QString>& new_password,
                                 const std::optional<QString>& confirm_password)
{
    const std::optional<User> target = UserRepo::get_by_id(cfg, user_id);
    if (!target)
        throw AuthError(MSG_USER_NOT_FOUND);
    const QString password = new_password.value_or(QString());
    const QString confirm = confirm_password.value_or(password);
    if (const QString refusal = password_policy_refusal(password); !refusal.isEmpty())
        throw AuthError(refusal);
    const PasswordCheck check = validate_password_strength(password, confirm);
    if (!check.ok)
        throw AuthError(check.message);

    const PasswordHash h = hash_password(password, PBKDF2_ITER_DEFAULT);
    db::with_retry(cfg, [&](db::Connection& c) {
        require_active_admin(c, actor_login_id);
        if (!UserRepo::get_by_id(c, user_id))
            throw AuthError(MSG_USER_NOT_FOUND);
        UserRepo::update_password(c, user_id, h.hash_b64, h.salt_b64, h.iterations);
    });
    logging::info(lcAuthService(), QStringLiteral("パスワード再設定: id=%1 login_id=%2").arg(QString::number(user_id), target->login_id));
}

} // namespace tessary
