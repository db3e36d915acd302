/*
 * Reads and writes the users table and the login_throttle table of failed sign-ins under unknown
 * login keys. Most operations come in two forms: one taking the config, which opens its own
 * connection through db::readonly or db::with_retry and calls the other, and one taking a
 * connection the caller already holds, so several steps can share one transaction. Every user read
 * selects the same column list and maps each row through one function. Field updates pass the
 * caller's keys through a fixed list before any SQL is built.
 */
#include "tessary/repositories/user_repository.h"

#include "tessary/core/clock.h"
#include "tessary/core/text_norm.h"
#include "tessary/db/db.h"

#include <QSqlQuery>

#include <algorithm>

namespace tessary {

namespace {

// The column list shared by every user read, so row_to_user can find each value by name; callers
// append their own WHERE or ORDER BY clause after the table name.
const QString SELECT_USER = QStringLiteral(
    "SELECT id, login_id, display_name, role, password_hash, password_salt, password_iterations,"
    " is_active, created_at, updated_at, last_login_at, failed_logins, locked_until FROM users");

// Maps the current row. An empty role becomes UserRole::LEGAL, is_active is true for any non-zero
// value, and each time column goes through parse_dt.
User row_to_user(const QSqlQuery& q)
{
    User u;
    u.id = q.value(QStringLiteral("id")).toLongLong();
    u.login_id = q.value(QStringLiteral("login_id")).toString();
    u.display_name = q.value(QStringLiteral("display_name")).toString();
    const QString role = q.value(QStringLiteral("role")).toString();
    u.role = role.isEmpty() ? UserRole::LEGAL : role;
    u.password_hash = q.value(QStringLiteral("password_hash")).toString();
    u.password_salt = q.value(QStringLiteral("password_salt")).toString();
    u.password_iterations = q.value(QStringLiteral("password_iterations")).toInt(); // NULL: 0, cannot sign in
    u.is_active = q.value(QStringLiteral("is_active")).toLongLong() != 0;
    u.created_at = parse_dt(q.value(QStringLiteral("created_at")).toString());
    u.updated_at = parse_dt(q.value(QStringLiteral("updated_at")).toString());
    u.last_login_at = parse_dt(q.value(QStringLiteral("last_login_at")).toString());
    u.failed_logins = q.value(QStringLiteral("failed_logins")).toInt();
    u.locked_until = parse_dt(q.value(QStringLiteral("locked_until")).toString());
    return u;
}

// Reads only the first row and returns none when the result is empty; the id and login_id lookups
// match at most one row.
std::optional<User> first_user(QSqlQuery q)
{
    if (!q.next())
        return std::nullopt;
    return row_to_user(q);
}

// Keeps the order of the statement the caller passed.
QList<User> all_users(QSqlQuery q)
{
    QList<User> users;
    while (q.next())
        users.append(row_to_user(q));
    return users;
}

/// true, or a non-zero number; anything else (text, null) is false.
bool counts_as_true(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Any integer type counts by value, so 2 and -1 both give true.
        return v.toLongLong() != 0;
    case QMetaType::Float:
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    // Text such as "1" or "true" lands here and counts as false, so honoured_fields stores
    // is_active as 0 for it.
    default:
        return false;
    }
}

/// The changes update_fields may make, in the caller's order, with is_active as 1 or 0. Column
/// names come from this fixed list only, never from the caller's keys.
UserFields honoured_fields(const UserFields& fields)
{
    // The column name written into SQL is always taken from this list at the matched index, never
    // from the caller's key; unknown keys are dropped without error.
    static const QStringList HONOURED = {QStringLiteral("display_name"), QStringLiteral("role"),
                                         QStringLiteral("is_active")};
    UserFields out;
    for (const auto& [key, value] : fields) {
        const qsizetype known = HONOURED.indexOf(key);
        if (known < 0)
            continue;
        const QString& column = HONOURED.at(known);
        // Example: the pairs (is_active, 5), (role, admin), (is_active, false) give [(is_active,
        // 0), (role, admin)]. A repeated column keeps the position of its first appearance but
        // takes the value of its last.
        const QVariant stored = column == QLatin1String("is_active") ? QVariant(counts_as_true(value) ? 1 : 0) : value;
        auto seen = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == column; });
        if (seen != out.end())
            seen->second = stored; // a repeated key: the later value wins, as in a map
        else
            out.append({column, stored});
    }
    return out;
}

} // namespace

qint64 UserRepo::create_user(const InboxConfig& cfg, const QString& login_id, const QString& display_name,
                             const QString& role, const QString& password_hash,
                             const QString& password_salt, int password_iterations, bool is_active)
{
    // with_retry may run this lambda more than once, so the creation time is taken inside the
    // inner create_user on each attempt.
    return db::with_retry(cfg, [&](db::Connection& c) {
        return create_user(c, login_id, display_name, role, password_hash, password_salt, password_iterations,
                           is_active);
    });
}

qint64 UserRepo::create_user(db::Connection& c, const QString& login_id, const QString& display_name,
                             const QString& role, const QString& password_hash, const QString& password_salt,
                             int password_iterations, bool is_active)
{
    // created_at and updated_at get the same text; last_login_at starts as NULL and is set only by
    // update_last_login.
    const QString now = now_text();
    return c.insert(QStringLiteral("INSERT INTO users (login_id, display_name, role, password_hash, password_salt,"
                                   " password_iterations, is_active, created_at, updated_at, last_login_at)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)"),
                    {login_id, display_name, role, password_hash, password_salt, password_iterations,
                     is_active ? 1 : 0, now, now});
}

std::optional<User> UserRepo::get_by_login_id(const InboxConfig& cfg, const QString& login_id)
{
    return db::readonly(cfg, [&](db::Connection& c) { return get_by_login_id(c, login_id); });
}

std::optional<User> UserRepo::get_by_login_id(db::Connection& c, const QString& login_id)
{
    return first_user(c.exec(SELECT_USER + QStringLiteral(" WHERE login_id = ?"), {login_id}));
}

QList<User> UserRepo::list_by_folded_login_id(const InboxConfig& cfg, const QString& folded_login_id)
{
    return db::readonly(cfg, [&](db::Connection& c) { return list_by_folded_login_id(c, folded_login_id); });
}

QList<User> UserRepo::list_by_folded_login_id(db::Connection& c, const QString& folded_login_id)
{
    // Folded here rather than in SQL: the two engines fold Unicode differently, and the users
    // of one installation are few.
    QList<User> found;
    // Every login_id is folded here and compared with the argument as given, so the caller must
    // pass a value already in text_norm::normal_form, or nothing matches. Ids are collected first
    // and the whole rows are read afterwards by id, so the result comes in ascending id order.
    QSqlQuery q = c.exec(QStringLiteral("SELECT id, login_id FROM users ORDER BY id ASC"));
    QList<qint64> ids;
    while (q.next())
        if (text_norm::normal_form(q.value(1).toString()) == folded_login_id)
            ids << q.value(0).toLongLong();
    for (const qint64 id : ids)
        if (auto u = get_by_id(c, id))
            found << *u;
    return found;
}

std::optional<User> UserRepo::get_by_id(const InboxConfig& cfg, qint64 user_id)
{
    return db::readonly(cfg, [&](db::Connection& c) { return get_by_id(c, user_id); });
}

std::optional<User> UserRepo::get_by_id(db::Connection& c, qint64 user_id)
{
    return first_user(c.exec(SELECT_USER + QStringLiteral(" WHERE id = ?"), {user_id}));
}

QList<User> UserRepo::list_active_users(const InboxConfig& cfg)
{
    return db::readonly(cfg, [](db::Connection& c) {
        // Sorted by display name, with id breaking ties so that equal names keep a stable order.
        return all_users(c.exec(SELECT_USER + QStringLiteral(" WHERE is_active = 1 ORDER BY display_name ASC, id ASC")));
    });
}

QList<User> UserRepo::list_all_users(const InboxConfig& cfg)
{
    return db::readonly(cfg, [](db::Connection& c) {
        // Active users come before inactive ones, then the same name and id order as
        // list_active_users.
        return all_users(
            c.exec(SELECT_USER + QStringLiteral(" ORDER BY is_active DESC, display_name ASC, id ASC")));
    });
}

int UserRepo::count_active_users(const InboxConfig& cfg)
{
    return db::readonly(cfg, [](db::Connection& c) { return count_active_users(c); });
}

int UserRepo::count_active_users(db::Connection& c)
{
    const QVariant n = c.scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE is_active = 1"));
    return n.toInt();
}

int UserRepo::count_active_admins(const InboxConfig& cfg)
{
    return db::readonly(cfg, [](db::Connection& c) { return count_active_admins(c); });
}

int UserRepo::count_active_admins(db::Connection& c)
{
    // Counts only rows whose role text equals UserRole::ADMIN exactly.
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE is_active = 1 AND role = ?"), {UserRole::ADMIN})
        .toInt();
}

void UserRepo::update_last_login(const InboxConfig& cfg, const QString& login_id)
{
    // Matched by login_id rather than id; when no row has that login_id, nothing changes and no
    // error is raised.
    db::with_retry(cfg, [&](db::Connection& c) {
        const QString now = now_text();
        c.exec(QStringLiteral("UPDATE users SET last_login_at = ?, updated_at = ? WHERE login_id = ?"),
               {now, now, login_id});
    });
}

void UserRepo::update_fields(const InboxConfig& cfg, qint64 user_id, const UserFields& fields)
{
    // Checked before with_retry so that a map with no honoured key opens no write transaction at
    // all; the inner form repeats the check for callers holding their own connection.
    if (honoured_fields(fields).isEmpty())
        return;
    db::with_retry(cfg, [&](db::Connection& c) { update_fields(c, user_id, fields); });
}

void UserRepo::update_fields(db::Connection& c, qint64 user_id, const UserFields& fields)
{
    const UserFields honoured = honoured_fields(fields);
    if (honoured.isEmpty())
        return;
    QStringList assignments;
    QVariantList values;
    for (const auto& [column, value] : honoured) {
        assignments << column + QStringLiteral(" = ?");
        values << value;
    }
    // updated_at goes last so the bound values line up: the honoured values, then the time, then
    // user_id for the WHERE. Example: {role: admin} gives "UPDATE users SET role = ?, updated_at =
    // ? WHERE id = ?" bound to [admin, now, id].
    assignments << QStringLiteral("updated_at = ?");
    values << now_text() << user_id;
    c.exec(QStringLiteral("UPDATE users SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", "))), values);
}

void UserRepo::update_password(const InboxConfig& cfg, qint64 user_id, const QString& password_hash,
                               const QString& password_salt, int password_iterations)
{
    db::with_retry(cfg, [&](db::Connection& c) {
        update_password(c, user_id, password_hash, password_salt, password_iterations);
    });
}

void UserRepo::update_password(db::Connection& c, qint64 user_id, const QString& password_hash,
                               const QString& password_salt, int password_iterations)
{
    // Replaces the stored hash, salt and iteration count together; failed_logins and locked_until
    // are left as they are.
    c.exec(QStringLiteral("UPDATE users SET password_hash = ?, password_salt = ?, password_iterations = ?,"
                          " updated_at = ? WHERE id = ?"),
           {password_hash, password_salt, password_iterations, now_text(), user_id});
}

LoginThrottle UserRepo::get_unknown_throttle(const InboxConfig& cfg, const QString& login_key)
{
    return db::readonly(cfg, [&](db::Connection& c) { return get_unknown_throttle(c, login_key); });
}

LoginThrottle UserRepo::get_unknown_throttle(db::Connection& c, const QString& login_key)
{
    // With no row for the key, the throttle is returned exactly as it was constructed.
    LoginThrottle t;
    QSqlQuery q = c.exec(QStringLiteral("SELECT failed_logins, locked_until FROM login_throttle WHERE login_key = ?"),
                         {login_key});
    if (q.next()) {
        t.failed_logins = q.value(0).toInt();
        t.locked_until = parse_dt(q.value(1).toString());
    }
    return t;
}

int UserRepo::count_failed_login(db::Connection& c, qint64 user_id)
{
    // Increments in SQL and reads the count back on the same connection, so inside the caller's
    // transaction the read sees its own increment; the returned value is the count after this
    // failure.
    c.exec(QStringLiteral("UPDATE users SET failed_logins = failed_logins + 1 WHERE id = ?"), {user_id});
    return c.scalar(QStringLiteral("SELECT failed_logins FROM users WHERE id = ?"), {user_id}).toInt();
}

int UserRepo::count_failed_unknown_login(db::Connection& c, const QString& login_key)
{
    // The first failure for a key inserts a row with 1; each later one adds 1 to the stored count.
    // The ON CONFLICT clause relies on login_key being unique.
    c.exec(QStringLiteral("INSERT INTO login_throttle (login_key, failed_logins) VALUES (?, 1)"
                          " ON CONFLICT (login_key) DO UPDATE SET failed_logins = login_throttle.failed_logins + 1"),
           {login_key});
    return c.scalar(QStringLiteral("SELECT failed_logins FROM login_throttle WHERE login_key = ?"), {login_key}).toInt();
}

void UserRepo::set_locked_until(db::Connection& c, qint64 user_id, const QDateTime& until)
{
    // An invalid QDateTime stores NULL and so clears the lock.
    c.exec(QStringLiteral("UPDATE users SET locked_until = ? WHERE id = ?"),
           {until.isValid() ? QVariant(format_timestamp(until)) : QVariant(), user_id});
}

void UserRepo::set_unknown_locked_until(db::Connection& c, const QString& login_key, const QDateTime& until)
{
    // Only updates a row that already exists and never creates one, so a lock can be set only for
    // a key that count_failed_unknown_login has recorded.
    c.exec(QStringLiteral("UPDATE login_throttle SET locked_until = ? WHERE login_key = ?"),
           {until.isValid() ? QVariant(format_timestamp(until)) : QVariant(), login_key});
}

void UserRepo::clear_failed_logins(db::Connection& c, qint64 user_id)
{
    // Resets both the counter and the lock in one statement; last_login_at is not touched here.
    c.exec(QStringLiteral("UPDATE users SET failed_logins = 0, locked_until = NULL WHERE id = ?"), {user_id});
}

} // namespace tessary
