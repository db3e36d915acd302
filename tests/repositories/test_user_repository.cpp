/*
 * Tests the user repository against a temporary data root: creation and exact lookup, reading rows
 * whose values are missing or malformed, list order and counts, which keys update_fields accepts,
 * password and last-login updates, and folded login lookup. add creates users with fixed password
 * fields ("h", "s", 1000), so later checks can confirm those were left alone. column reads raw
 * stored values. Time-sensitive tests pin the clock at T0.
 */
#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/repositories/user_repository.h"

#include "support/temp_data_root.h"

#include <QSqlQuery>

using namespace tessary;

namespace {

class UserRepoTest : public test::TempDataRoot
{
protected:
    // The pinned instant; it is stored as 2026-05-01T09:00:00.
    const QDateTime T0 = QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0));

    // Users are active unless active is passed as false.
    qint64 add(const QString& login, const QString& name, const QString& role = UserRole::LEGAL, bool active = true)
    {
        return UserRepo::create_user(cfg, login, name, role, QStringLiteral("h"), QStringLiteral("s"), 1000, active);
    }

    /// Raw column text, to see what was really stored.
    QVariant column(qint64 id, const QString& name)
    {
        return db::readonly(cfg, [&](db::Connection& c) {
            // The column name is pasted into the SQL, so only literal names from the tests belong
            // here.
            return c.scalar(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(name), {id});
        });
    }

    // Login ids in returned order, for order checks.
    static QStringList logins(const QList<User>& users)
    {
        QStringList out;
        for (const User& u : users)
            out << u.login_id;
        return out;
    }
};

} // namespace

TEST_F(UserRepoTest, CreateAndReadBack)
{
    clock::FixedClock fixed(T0);
    // active is omitted here, and the row reads back active.
    const qint64 id = UserRepo::create_user(cfg, QStringLiteral("yamada"), QStringLiteral("山田 太郎"),
                                            UserRole::LEGAL_MANAGER, QStringLiteral("HASH"), QStringLiteral("SALT"), 1234);
    const qint64 off = UserRepo::create_user(cfg, QStringLiteral("sato"), QStringLiteral("佐藤"), UserRole::LEGAL,
                                             QStringLiteral("H2"), QStringLiteral("S2"), 5, false);
    EXPECT_EQ(column(off, QStringLiteral("is_active")).toInt(), 0);
    // created_at and updated_at both take the pinned clock time, and last_login_at stays empty.
    EXPECT_EQ(column(id, QStringLiteral("created_at")).toString(), QStringLiteral("2026-05-01T09:00:00"));

    const std::optional<User> u = UserRepo::get_by_id(cfg, id);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->login_id, QStringLiteral("yamada"));
    EXPECT_EQ(u->display_name, QStringLiteral("山田 太郎"));
    EXPECT_EQ(u->role, UserRole::LEGAL_MANAGER);
    EXPECT_EQ(u->password_hash, QStringLiteral("HASH"));
    EXPECT_EQ(u->password_salt, QStringLiteral("SALT"));
    EXPECT_EQ(u->password_iterations, 1234);
    EXPECT_TRUE(u->is_active);
    EXPECT_EQ(u->created_at, T0);
    EXPECT_EQ(u->updated_at, T0);
    EXPECT_FALSE(u->last_login_at);

    const std::optional<User> inactive = UserRepo::get_by_id(cfg, off);
    ASSERT_TRUE(inactive);
    EXPECT_FALSE(inactive->is_active);

    // Exact match only: normalising is the service's job.
    EXPECT_TRUE(UserRepo::get_by_login_id(cfg, QStringLiteral("yamada")));
    EXPECT_FALSE(UserRepo::get_by_login_id(cfg, QStringLiteral("Yamada")));
    EXPECT_FALSE(UserRepo::get_by_login_id(cfg, QStringLiteral(" yamada")));
    EXPECT_FALSE(UserRepo::get_by_id(cfg, 999));
    // The unique key is the last line of defence against duplicate IDs; the failure propagates.
    EXPECT_THROW(add(QStringLiteral("yamada"), QStringLiteral("別人")), DatabaseError);
}

// NULL and blank roles both read as LEGAL. NULL hash and salt read as empty text and NULL
// iterations as 0. is_active 2 reads as true. Timestamps 'garbage' and '' read as absent, while a
// space-separated date and time is parsed. After init_db, failed_logins reads 0 and locked_until
// reads as absent.
TEST_F(UserRepoTest, LooseRowsReadWithDefaults)
{
    // A table without the NOT NULL constraints, as a hand-edited or older file may have it.
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("DROP TABLE users"));
        c.exec(QStringLiteral("CREATE TABLE users (id INTEGER PRIMARY KEY, login_id TEXT, display_name TEXT, role TEXT,"
                              " password_hash TEXT, password_salt TEXT, password_iterations INTEGER, is_active INTEGER,"
                              " created_at TEXT, updated_at TEXT, last_login_at TEXT)"));
        c.exec(QStringLiteral("INSERT INTO users VALUES (1, 'nulls', 'N', NULL, NULL, NULL, NULL, 2, 'garbage', '',"
                              " '2026-04-30 18:05:00')"));
        c.exec(QStringLiteral("INSERT INTO users VALUES (2, 'blankrole', 'B', '', 'h', 's', 10, 0, NULL, NULL, NULL)"));
    });
    db::init_db(cfg); // a file from before the sign-in counters gets them at start
    const std::optional<User> u = UserRepo::get_by_id(cfg, 1);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->role, UserRole::LEGAL);
    EXPECT_EQ(u->password_hash, QString());
    EXPECT_EQ(u->password_salt, QString());
    EXPECT_EQ(u->password_iterations, 0);
    EXPECT_TRUE(u->is_active); // non-zero is true
    EXPECT_FALSE(u->created_at);
    EXPECT_FALSE(u->updated_at);
    ASSERT_TRUE(u->last_login_at);
    EXPECT_EQ(*u->last_login_at, QDateTime(QDate(2026, 4, 30), QTime(18, 5, 0)));
    EXPECT_EQ(u->failed_logins, 0);
    EXPECT_FALSE(u->locked_until);

    const std::optional<User> b = UserRepo::get_by_id(cfg, 2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->role, UserRole::LEGAL);
    EXPECT_FALSE(b->is_active);
}

TEST_F(UserRepoTest, ListsOrderAndCounts)
{
    // Code-point order: capitals before small letters; ties broken by id.
    add(QStringLiteral("b1"), QStringLiteral("b"));
    add(QStringLiteral("x1"), QStringLiteral("Z"), UserRole::ADMIN, false);
    add(QStringLiteral("a2"), QStringLiteral("a"), UserRole::ADMIN);
    add(QStringLiteral("bb"), QStringLiteral("B"));
    add(QStringLiteral("x2"), QStringLiteral("A"), UserRole::LEGAL, false);
    add(QStringLiteral("a1"), QStringLiteral("a"), UserRole::ADMIN);
    add(QStringLiteral("jp"), QStringLiteral("山田"));

    EXPECT_EQ(logins(UserRepo::list_active_users(cfg)),
              QStringList({"bb", "a2", "a1", "b1", "jp"}));
    EXPECT_EQ(logins(UserRepo::list_all_users(cfg)),
              QStringList({"bb", "a2", "a1", "b1", "jp", "x2", "x1"}));
    EXPECT_EQ(UserRepo::count_active_users(cfg), 5);
    // a2 and a1 are active admins; x1 is an admin but inactive.
    EXPECT_EQ(UserRepo::count_active_admins(cfg), 2); // the inactive admin does not count
}

// Only display_name, role and is_active are written. Other keys are dropped silently rather than
// raising.
TEST_F(UserRepoTest, UpdateFieldsHonoursOnlyItsThreeKeys)
{
    clock::FixedClock fixed(T0);
    const qint64 id = add(QStringLiteral("u"), QStringLiteral("元の名前"));
    const QString t0 = QStringLiteral("2026-05-01T09:00:00");

    clock::advance_seconds(60);
    UserRepo::update_fields(cfg, id, {});
    // No key here is accepted, so no statement runs and updated_at keeps t0 despite the 60-second
    // advance.
    UserRepo::update_fields(cfg, id, {{QStringLiteral("password_hash"), QStringLiteral("evil")},
                                      {QStringLiteral("login_id"), QStringLiteral("other")},
                                      {QStringLiteral("role = 'admin', display_name"), QStringLiteral("x")}});
    EXPECT_EQ(column(id, QStringLiteral("updated_at")).toString(), t0); // nothing executed
    EXPECT_EQ(column(id, QStringLiteral("password_hash")).toString(), QStringLiteral("h"));
    EXPECT_EQ(column(id, QStringLiteral("login_id")).toString(), QStringLiteral("u"));
    EXPECT_EQ(column(id, QStringLiteral("role")).toString(), UserRole::LEGAL);

    UserRepo::update_fields(cfg, id, {{QStringLiteral("is_active"), false}});
    EXPECT_EQ(column(id, QStringLiteral("is_active")).toInt(), 0);
    // A real update sets updated_at to now, 09:00 plus 60 seconds.
    EXPECT_EQ(column(id, QStringLiteral("updated_at")).toString(), QStringLiteral("2026-05-01T09:01:00"));

    // Truth of is_active: true or a non-zero number; anything else is stored as 0.
    const std::pair<QVariant, int> truths[] = {
        {QVariant(true), 1}, {QVariant(2), 1},  {QVariant(-1LL), 1},         {QVariant(0.5), 1},
        {QVariant(0), 0},    {QVariant(), 0},   {QVariant(QStringLiteral("yes")), 0},
    };
    for (const auto& [value, stored] : truths) {
        UserRepo::update_fields(cfg, id, {{QStringLiteral("is_active"), value}});
        EXPECT_EQ(column(id, QStringLiteral("is_active")).toInt(), stored) << value.toString().toStdString();
    }

    // display_name and role are written; password_salt is ignored and keeps "s".
    UserRepo::update_fields(cfg, id, {{QStringLiteral("display_name"), QStringLiteral("新しい名前")},
                                      {QStringLiteral("password_salt"), QStringLiteral("evil")},
                                      {QStringLiteral("role"), UserRole::ADMIN}});
    const std::optional<User> u = UserRepo::get_by_id(cfg, id);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->display_name, QStringLiteral("新しい名前"));
    EXPECT_EQ(u->role, UserRole::ADMIN);
    EXPECT_EQ(u->password_salt, QStringLiteral("s"));

    // A missing id changes nothing and reports nothing.
    EXPECT_NO_THROW(UserRepo::update_fields(cfg, 999, {{QStringLiteral("role"), UserRole::ADMIN}}));
}

TEST_F(UserRepoTest, PasswordAndLastLoginUpdates)
{
    clock::FixedClock fixed(T0);
    const qint64 id = add(QStringLiteral("u"), QStringLiteral("U"));
    const qint64 other = add(QStringLiteral("v"), QStringLiteral("V"));

    clock::advance_seconds(30);
    // update_password writes hash, salt, iterations and updated_at, but leaves last_login_at
    // empty.
    UserRepo::update_password(cfg, id, QStringLiteral("H2"), QStringLiteral("S2"), 7);
    std::optional<User> u = UserRepo::get_by_id(cfg, id);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->password_hash, QStringLiteral("H2"));
    EXPECT_EQ(u->password_salt, QStringLiteral("S2"));
    EXPECT_EQ(u->password_iterations, 7);
    EXPECT_EQ(u->updated_at, T0.addSecs(30));
    EXPECT_FALSE(u->last_login_at);

    clock::advance_seconds(30);
    // update_last_login is keyed by login id. It sets both last_login_at and updated_at to now, 60
    // seconds after T0, and keeps created_at.
    UserRepo::update_last_login(cfg, QStringLiteral("u"));
    u = UserRepo::get_by_id(cfg, id);
    EXPECT_EQ(u->last_login_at, T0.addSecs(60));
    EXPECT_EQ(u->updated_at, T0.addSecs(60));
    EXPECT_EQ(u->created_at, T0);

    // The other user keeps its original values, so both updates touched only the targeted row.
    const std::optional<User> v = UserRepo::get_by_id(cfg, other);
    EXPECT_EQ(v->password_hash, QStringLiteral("h"));
    EXPECT_FALSE(v->last_login_at);
    EXPECT_EQ(v->updated_at, T0);
}

TEST_F(UserRepoTest, FoldedLookupMatchesWidthAndCaseButKeepsStoredIds)
{
    const qint64 wide = add(QStringLiteral("ｓａｔｏ"), QStringLiteral("佐藤"));
    const qint64 narrow = add(QStringLiteral("sato"), QStringLiteral("佐藤二"), UserRole::LEGAL, false);
    add(QStringLiteral("satou"), QStringLiteral("佐藤三"));
    // Folding matches the full-width and the narrow login to "sato" but not "satou". Inactive
    // users are included. Results come in id order with their login ids as stored.
    const QList<User> both = UserRepo::list_by_folded_login_id(cfg, QStringLiteral("sato"));
    EXPECT_EQ(logins(both), (QStringList{QStringLiteral("ｓａｔｏ"), QStringLiteral("sato")}));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both.at(0).id, wide);
    EXPECT_EQ(both.at(1).id, narrow); // inactive users too
    EXPECT_TRUE(UserRepo::list_by_folded_login_id(cfg, QStringLiteral("sat")).isEmpty());
    // Exact lookup with the stored full-width form still finds that user.
    EXPECT_FALSE(UserRepo::get_by_login_id(cfg, QStringLiteral("ｓａｔｏ"))->login_id.isEmpty());
}
