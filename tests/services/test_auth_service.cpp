#include "tessary/core/auth.h"
#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/core/logging.h"
#include "tessary/repositories/user_repository.h"
#include "tessary/services/auth_service.h"

#include "support/temp_data_root.h"
#include "support/two_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <thread>

using namespace tessary;

namespace {

const QString LAST_ADMIN = QStringLiteral(
    "最後の管理者ユーザーは無効化／権限変更できません。別の管理者を作成してから操作してください。");
const QString SELF_DEACTIVATE = QStringLiteral("自分自身を無効化することはできません。");
const QString NOT_FOUND = QStringLiteral("対象ユーザーが見つかりません。");
const QString NOT_PERMITTED = QStringLiteral("この操作を行う権限がありません。");
const QString PASSWORD = QStringLiteral("pass-word-1");

class AuthServiceTest : public test::TempDataRoot
{
protected:
    /// A stored user hashed at a small count, so the suite stays fast; sign-in uses the stored count.
    qint64 seed(const QString& login, const QString& role = UserRole::LEGAL, bool active = true,
                const QString& password = PASSWORD)
    {
        const PasswordHash h = hash_password(password, 1000);
        return UserRepo::create_user(cfg, login, login.toUpper(), role, h.hash_b64, h.salt_b64, h.iterations, active);
    }

    /// Runs an operation that must be refused; returns the refusal's message.
    template <typename F>
    static QString refusal(F&& f)
    {
        try {
            f();
        } catch (const AuthError& e) {
            EXPECT_STREQ(e.kind(), "AuthError");
            return e.message();
        }
        ADD_FAILURE() << "not refused";
        return {};
    }

    User user(qint64 id) { return UserRepo::get_by_id(cfg, id).value(); }

    void make_unreadable_database()
    {
        if (on_postgresql()) // a server that is not there
            cfg.db_url = QStringLiteral("postgresql://nobody@/nowhere?host=") + path(QStringLiteral("no_server"));
        else
            cfg.db_path = write_file(QStringLiteral("broken.db"), QByteArray(4096, 'x'));
    }
};

} // namespace

TEST_F(AuthServiceTest, SetupUserIsStoredNormalisedAndSignsInWithAnySpelling)
{
    EXPECT_FALSE(AuthService::has_any_active_user(cfg));
    logging::LogCapture log;
    const User u = AuthService::create_user(cfg, QStringLiteral("\u3000 Admin.User  "), QStringLiteral("  管理者  "),
                                            QStringLiteral(" admin "), PASSWORD);
    EXPECT_EQ(u.login_id, QStringLiteral("admin.user"));
    EXPECT_EQ(u.display_name, QStringLiteral("管理者"));
    EXPECT_EQ(u.role, UserRole::ADMIN);
    EXPECT_TRUE(u.is_active);
    EXPECT_EQ(u.password_iterations, PBKDF2_ITER_DEFAULT);
    EXPECT_TRUE(u.created_at);
    EXPECT_TRUE(log.contains(QStringLiteral("tessary.services.auth_service: ユーザー作成: login_id=admin.user role=admin id=%1").arg(u.id)));
    EXPECT_TRUE(AuthService::has_any_active_user(cfg));

    const std::optional<User> signed_in = AuthService::authenticate(cfg, QStringLiteral(" ADMIN.User"), PASSWORD);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->id, u.id);
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("admin.user"), PASSWORD.toUpper()));

    // add_user is the same operation for an administrator; an empty role gives a legal staff member.
    const User staff = AuthService::add_user(cfg, u.login_id, QStringLiteral("Staff"), QStringLiteral("担当"), QStringLiteral("  "), PASSWORD);
    EXPECT_EQ(staff.role, UserRole::LEGAL);
    EXPECT_EQ(staff.login_id, QStringLiteral("staff"));
}

TEST_F(AuthServiceTest, CreateRefusalsInOrderAndNothingStored)
{
    seed(QStringLiteral("sato"), UserRole::LEGAL, /*active=*/false);
    struct Case
    {
        const char* what;
        QString login, name, role, password, message;
    };
    const Case cases[] = {
        {"blank ID before everything", QStringLiteral(" \u3000 "), QString(), QStringLiteral("boss"), QString(),
         QStringLiteral("ユーザーIDを入力してください。")},
        {"blank name before role", QStringLiteral("new"), QStringLiteral("  "), QStringLiteral("boss"), QString(),
         QStringLiteral("表示名を入力してください。")},
        {"unknown role, trimmed, before password", QStringLiteral("new"), QStringLiteral("N"), QStringLiteral(" boss "),
         QString(), QStringLiteral("未知の role です: boss")},
        {"role codes are case-sensitive", QStringLiteral("new"), QStringLiteral("N"), QStringLiteral("Admin"), PASSWORD,
         QStringLiteral("未知の role です: Admin")},
        {"empty password before the duplicate", QStringLiteral("sato"), QStringLiteral("N"), QString(), QString(),
         QStringLiteral("パスワードを入力してください。")},
        {"a deactivated user's ID", QStringLiteral(" SATO "), QStringLiteral("別の佐藤"), QString(), PASSWORD,
         QStringLiteral("ユーザーID 'sato' は既に登録されています。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal([&] { AuthService::create_user(cfg, c.login, c.name, c.role, c.password); }), c.message);
    }
    EXPECT_EQ(AuthService::list_all_users(cfg).size(), 1);
}

TEST_F(AuthServiceTest, OnePasswordPolicyForSetupAddAndReset)
{
    // Every path that sets a password refuses the same passwords with the same message.
    const qint64 target = seed(QStringLiteral("target"));
    seed(QStringLiteral("chief"), UserRole::ADMIN);
    const QString by = QStringLiteral("chief");
    const struct
    {
        QString password;
        QString refusal; // empty: accepted
    } cases[] = {
        {QString(QLatin1String("")), QStringLiteral("パスワードを入力してください。")},
        {QStringLiteral(" \u3000\t "), QStringLiteral("空白のみのパスワードは設定できません。")},
        {QStringLiteral("abcdefg"), QStringLiteral("パスワードは 8 文字以上で設定してください。")},
        {QStringLiteral("abc"), QStringLiteral("パスワードは 8 文字以上で設定してください。")},
        {QStringLiteral("abcdefgh"), QString()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        const QString id = QStringLiteral("u%1").arg(++n);
        const std::pair<const char*, std::function<void()>> paths[] = {
            {"setup", [&] { AuthService::create_first_admin(cfg, id + QStringLiteral("s"), QStringLiteral("S"), c.password); }},
            {"add", [&] { AuthService::add_user(cfg, by, id + QStringLiteral("a"), QStringLiteral("A"), QString(), c.password); }},
            {"reset", [&] { AuthService::reset_password(cfg, by, target, c.password, c.password); }},
        };
        for (const auto& [path, run] : paths) {
            SCOPED_TRACE(path);
            EXPECT_EQ(AuthService::password_policy_refusal(c.password), c.refusal);
            if (c.refusal.isEmpty()) {
                // The first administrator only while nobody is active: here the setup is closed.
                if (std::string(path) == "setup")
                    EXPECT_THROW(run(), SetupClosedError);
                else
                    EXPECT_NO_THROW(run());
            } else {
                EXPECT_EQ(refusal(run), c.refusal);
            }
        }
    }
    EXPECT_EQ(AuthService::list_all_users(cfg).size(), 3) << "only the accepted add stored a user";
}

TEST_F(AuthServiceTest, SetupRefusesAShortPasswordWhileNobodyIsActive)
{
    EXPECT_EQ(refusal([&] { AuthService::create_first_admin(cfg, QStringLiteral("boss"), QStringLiteral("B"), QStringLiteral("abcdefg")); }),
              QStringLiteral("パスワードは 8 文字以上で設定してください。"));
    EXPECT_FALSE(AuthService::has_any_active_user(cfg));
}

TEST_F(AuthServiceTest, SignInFailuresLookAlikeAndInactiveUserKeepsLastLogin)
{
    const QDateTime t0(QDate(2026, 5, 1), QTime(9, 0, 0));
    clock::FixedClock fixed(t0);
    const qint64 id = seed(QStringLiteral("tanaka"));

    const std::optional<User> first = AuthService::authenticate(cfg, QStringLiteral("tanaka"), PASSWORD);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->last_login_at); // the user as read before this sign-in
    EXPECT_EQ(user(id).last_login_at, t0);

    clock::advance_seconds(3600);
    const std::optional<User> second = AuthService::authenticate(cfg, QStringLiteral("TANAKA"), PASSWORD);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->last_login_at, t0);
    EXPECT_EQ(user(id).last_login_at, t0.addSecs(3600));

    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("tanaka"), QStringLiteral("wrong-pass")));
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("nobody"), PASSWORD));
    EXPECT_FALSE(AuthService::authenticate(cfg, QString(), PASSWORD));
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("tanaka"), QString()));
    // The password is not trimmed.
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("tanaka"), PASSWORD + QLatin1Char(' ')));

    UserRepo::update_fields(cfg, id, {{QStringLiteral("is_active"), false}});
    const QDateTime before = *user(id).last_login_at;
    clock::advance_seconds(3600);
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("tanaka"), PASSWORD));
    EXPECT_EQ(user(id).last_login_at, before);

    // A row without iterations cannot sign in, even with the right hash and salt.
    const PasswordHash h = hash_password(PASSWORD, 1000);
    UserRepo::update_fields(cfg, id, {{QStringLiteral("is_active"), true}});
    UserRepo::update_password(cfg, id, h.hash_b64, h.salt_b64, 0);
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("tanaka"), PASSWORD));
}

TEST_F(AuthServiceTest, SignInSucceedsWhenRecordingItFails)
{
    if (on_postgresql())
        GTEST_SKIP() << "the refusing trigger is written for SQLite";
    seed(QStringLiteral("kato"));
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("CREATE TRIGGER no_login_stamp BEFORE UPDATE OF last_login_at ON users"
                              " BEGIN SELECT RAISE(ABORT, 'stamp refused'); END"));
    });
    logging::LogCapture log;
    EXPECT_TRUE(AuthService::authenticate(cfg, QStringLiteral("kato"), PASSWORD));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.services.auth_service: update_last_login 失敗（認証は成功扱い）")));
    EXPECT_TRUE(log.contains(QStringLiteral("stamp refused")));
}

TEST_F(AuthServiceTest, OnlyAdministratorCannotBeDemotedOrDeactivatedEvenByThemselves)
{
    const qint64 admin = seed(QStringLiteral("admin"), UserRole::ADMIN);
    const qint64 staff = seed(QStringLiteral("staff"));
    seed(QStringLiteral("oldadmin"), UserRole::ADMIN, /*active=*/false); // an inactive admin does not count
    const User before = user(admin);

    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, admin, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("admin")}); }),
              LAST_ADMIN);
    // A non-administrator is refused before any other rule.
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, admin, {.role = UserRole::LEGAL_MANAGER, .actor_login_id = QStringLiteral("staff")}); }),
              NOT_PERMITTED);
    // Acting on their own account: the last-administrator guard speaks first.
    EXPECT_EQ(refusal([&] { AuthService::deactivate_user(cfg, admin, QStringLiteral(" Admin ")); }), LAST_ADMIN);
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, admin, {.display_name = QStringLiteral("新"), .role = UserRole::LEGAL, .is_active = false, .actor_login_id = QStringLiteral("admin")}); }),
              LAST_ADMIN);

    const User after = user(admin);
    EXPECT_EQ(after.role, UserRole::ADMIN);
    EXPECT_TRUE(after.is_active);
    EXPECT_EQ(after.display_name, before.display_name);
    EXPECT_EQ(after.updated_at, before.updated_at);

    // Changing a non-administrator never meets the guard; granting the role never does either.
    const QString by = QStringLiteral("admin");
    EXPECT_EQ(AuthService::update_user(cfg, staff, {.role = UserRole::LEGAL_MANAGER, .actor_login_id = by}).role,
              UserRole::LEGAL_MANAGER);
    EXPECT_FALSE(AuthService::deactivate_user(cfg, staff, by).is_active);
    EXPECT_TRUE(AuthService::update_user(cfg, staff, {.role = UserRole::ADMIN, .is_active = true, .actor_login_id = by}).is_active);
    EXPECT_EQ(AuthService::count_active_admins(cfg), 2);
}

TEST_F(AuthServiceTest, TwoAdministratorsAndTheSelfGuard)
{
    const qint64 a = seed(QStringLiteral("admin_a"), UserRole::ADMIN);
    const qint64 b = seed(QStringLiteral("admin_b"), UserRole::ADMIN);

    EXPECT_EQ(refusal([&] { AuthService::deactivate_user(cfg, a, QStringLiteral("ADMIN_A")); }), SELF_DEACTIVATE);
    EXPECT_TRUE(user(a).is_active);

    // Demoting oneself is allowed while another administrator remains.
    logging::LogCapture log;
    const User demoted = AuthService::update_user(cfg, a, {.role = QStringLiteral(" legal "), .actor_login_id = QStringLiteral("admin_a")});
    EXPECT_EQ(demoted.role, UserRole::LEGAL);
    EXPECT_TRUE(log.contains(QStringLiteral("ユーザー更新: id=%1 login_id=admin_a display=ADMIN_A role=legal active=True").arg(a)));
    // Now b is the last one, and a no longer administers anybody.
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, b, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("admin_b")}); }),
              LAST_ADMIN);
    EXPECT_EQ(refusal([&] { AuthService::deactivate_user(cfg, b, QStringLiteral("admin_a")); }), NOT_PERMITTED);

    // Back to two: one may deactivate the other; the deactivated one cannot reactivate itself,
    // the other administrator can.
    AuthService::update_user(cfg, a, {.role = UserRole::ADMIN, .actor_login_id = QStringLiteral("admin_b")});
    EXPECT_FALSE(AuthService::deactivate_user(cfg, b, QStringLiteral("admin_a")).is_active);
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, b, {.is_active = true, .actor_login_id = QStringLiteral("admin_b")}); }),
              NOT_PERMITTED);
    EXPECT_TRUE(AuthService::update_user(cfg, b, {.is_active = true, .actor_login_id = QStringLiteral("admin_a")}).is_active);
}

TEST_F(AuthServiceTest, UpdateUserInputChecks)
{
    const QDateTime t0(QDate(2026, 5, 1), QTime(9, 0, 0));
    clock::FixedClock fixed(t0);
    const qint64 id = seed(QStringLiteral("ito"));
    seed(QStringLiteral("chief"), UserRole::ADMIN);
    const QString by = QStringLiteral("chief");

    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, 999, {.display_name = QString(), .actor_login_id = by}); }), NOT_FOUND);
    EXPECT_EQ(refusal([&] { AuthService::deactivate_user(cfg, 999, by); }), NOT_FOUND);
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, id, {.display_name = QStringLiteral(" \u3000"), .actor_login_id = by}); }),
              QStringLiteral("表示名を入力してください。"));
    // The unknown-role message names the role as passed, untrimmed here.
    EXPECT_EQ(refusal([&] { AuthService::update_user(cfg, id, {.role = QStringLiteral(" boss "), .actor_login_id = by}); }),
              QStringLiteral("未知の role です:  boss "));
    EXPECT_EQ(user(id).updated_at, t0);

    // Absent fields keep their values, and updated_at moves even when nothing else changed.
    clock::advance_seconds(10);
    const User same = AuthService::update_user(cfg, id, {.actor_login_id = by});
    EXPECT_EQ(same.display_name, QStringLiteral("ITO"));
    EXPECT_EQ(same.role, UserRole::LEGAL);
    EXPECT_TRUE(same.is_active);
    EXPECT_EQ(same.updated_at, t0.addSecs(10));

    const User renamed = AuthService::update_user(cfg, id, {.display_name = QStringLiteral("  伊藤  "), .actor_login_id = by});
    EXPECT_EQ(renamed.display_name, QStringLiteral("伊藤"));
    EXPECT_EQ(renamed.password_hash, user(id).password_hash);
}

TEST_F(AuthServiceTest, ResetPassword)
{
    const qint64 id = seed(QStringLiteral("mori"), UserRole::LEGAL, /*active=*/false);
    seed(QStringLiteral("chief"), UserRole::ADMIN);
    const QString by = QStringLiteral("chief");

    EXPECT_EQ(refusal([&] { AuthService::reset_password(cfg, by, 999, QStringLiteral("abcdefgh")); }), NOT_FOUND);
    EXPECT_EQ(refusal([&] { AuthService::reset_password(cfg, by, id, QString(QLatin1String(""))); }),
              QStringLiteral("パスワードを入力してください。"));
    EXPECT_EQ(refusal([&] { AuthService::reset_password(cfg, by, id, std::nullopt); }),
              QStringLiteral("パスワードを入力してください。"));
    EXPECT_EQ(refusal([&] { AuthService::reset_password(cfg, by, id, QStringLiteral("abcdefgh"), QStringLiteral("abcdefgX")); }),
              QStringLiteral("パスワード（確認）が一致しません。"));
    EXPECT_EQ(refusal([&] { AuthService::reset_password(cfg, by, id, QStringLiteral("short")); }),
              QStringLiteral("パスワードは 8 文字以上で設定してください。"));
    EXPECT_EQ(user(id).password_iterations, 1000); // refusals change nothing

    // An inactive user's password may be reset; the new hash uses the default count.
    logging::LogCapture log;
    AuthService::reset_password(cfg, by, id, QStringLiteral("new password"));
    EXPECT_TRUE(log.contains(QStringLiteral("パスワード再設定: id=%1 login_id=mori").arg(id)));
    const User u = user(id);
    EXPECT_EQ(u.password_iterations, PBKDF2_ITER_DEFAULT);
    EXPECT_TRUE(verify_password(QStringLiteral("new password"), u.password_hash, u.password_salt, u.password_iterations));

    AuthService::update_user(cfg, id, {.is_active = true, .actor_login_id = by});
    EXPECT_TRUE(AuthService::authenticate(cfg, QStringLiteral("mori"), QStringLiteral("new password")));
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("mori"), PASSWORD));
}

TEST_F(AuthServiceTest, QueriesAnswerEmptyWhileOperationsPropagate)
{
    seed(QStringLiteral("someone"), UserRole::ADMIN);
    make_unreadable_database();
    logging::LogCapture log;

    // An unreadable database must never pass for one without users (that would open the setup).
    EXPECT_THROW(AuthService::has_any_active_user(cfg), DatabaseError);
    EXPECT_TRUE(AuthService::list_active_users(cfg).isEmpty());
    EXPECT_TRUE(AuthService::list_all_users(cfg).isEmpty());
    EXPECT_EQ(AuthService::count_active_admins(cfg), 0);
    for (const char* line : {"list_active_users 失敗", "list_all_users 失敗", "count_active_admins 失敗"})
        EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.services.auth_service: ") + QString::fromUtf8(line)))
            << line;

    EXPECT_THROW(AuthService::authenticate(cfg, QStringLiteral("someone"), PASSWORD), DatabaseError);
    EXPECT_THROW(AuthService::create_user(cfg, QStringLiteral("x"), QStringLiteral("X"), QString(), PASSWORD), DatabaseError);
    EXPECT_THROW(AuthService::update_user(cfg, 1, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("someone")}),
                 DatabaseError);
    EXPECT_THROW(AuthService::reset_password(cfg, QStringLiteral("someone"), 1, QStringLiteral("abcdefgh")), DatabaseError);
}

// Two instances demote the last two administrators at the same moment. A third connection holds
// the write lock while both start, so both would read "two administrators" if the count ran
// outside the write transaction; counting inside it makes the second one count again and refuse.
TEST_F(AuthServiceTest, ConcurrentDemotionsKeepOneAdministrator)
{
    const qint64 a = seed(QStringLiteral("admin_a"), UserRole::ADMIN);
    const qint64 b = seed(QStringLiteral("admin_b"), UserRole::ADMIN);

    db::set_busy_timeout_for_tests(0); // both must wait for the lock, not give up on it
    auto blocker = db::get_connection(cfg);
    db::detail::begin_immediate(*blocker);

    struct Outcome
    {
        bool done = false;
        QString refusal;
    };
    Outcome outcome_a, outcome_b;
    auto run = [this](Outcome& out, auto op) {
        const InboxConfig own = cfg; // another instance: its own configuration and connections
        try {
            op(own);
            out.done = true;
        } catch (const AuthError& e) {
            out.refusal = e.message();
        } catch (const std::exception& e) {
            out.refusal = describe(e);
        }
    };
    // Each demotes themselves: allowed while the other remains an administrator.
    std::thread ta(run, std::ref(outcome_a), [a](const InboxConfig& c) {
        AuthService::update_user(c, a, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("admin_a")});
    });
    std::thread tb(run, std::ref(outcome_b), [b](const InboxConfig& c) {
        AuthService::update_user(c, b, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("admin_b")});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    db::detail::commit(*blocker);
    ta.join();
    tb.join();
    blocker.reset();

    EXPECT_NE(outcome_a.done, outcome_b.done) << outcome_a.refusal.toStdString() << " / " << outcome_b.refusal.toStdString();
    EXPECT_EQ(outcome_a.done ? outcome_b.refusal : outcome_a.refusal, LAST_ADMIN);
    EXPECT_EQ(AuthService::count_active_admins(cfg), 1);
}

// Two instances register the same new ID at the same moment: both pass the existence check
// while a third connection holds the write lock; the unique key stops the second insert and its
// user gets the usual refusal, not an engine error.
TEST_F(AuthServiceTest, ConcurrentRegistrationOfOneIdRefusesTheSecondPolitely)
{
    db::set_busy_timeout_for_tests(0);
    auto blocker = db::get_connection(cfg);
    db::detail::begin_immediate(*blocker);
    QStringList outcomes[2];
    auto run = [this](QStringList& out) {
        const InboxConfig own = cfg;
        try {
            AuthService::create_user(own, QStringLiteral("same"), QStringLiteral("同じ人"), UserRole::LEGAL,
                                     QStringLiteral("password123"));
            out << QStringLiteral("created");
        } catch (const AuthError& e) {
            out << e.message();
        } catch (const std::exception& e) {
            out << describe(e);
        }
    };
    std::thread t1(run, std::ref(outcomes[0]));
    std::thread t2(run, std::ref(outcomes[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    db::detail::commit(*blocker);
    t1.join();
    t2.join();
    blocker.reset();
    const QStringList all = outcomes[0] + outcomes[1];
    EXPECT_EQ(all.count(QStringLiteral("created")), 1) << all.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(all.count(QStringLiteral("ユーザーID 'same' は既に登録されています。")), 1)
        << all.join(QStringLiteral(" / ")).toStdString();
}

// No password, hash or salt leaves the process: not in a log line, the log file or a message.
TEST_F(AuthServiceTest, SecretsNeverReachLogsOrMessages)
{
    const QString marker = QStringLiteral("Mk7-secret-ZQX");
    const QString wrong = QStringLiteral("Wr0ng-secret-ZQX");
    const QString renewed = QStringLiteral("Nw9-secret-ZQX");
    const QString log_path = path(QStringLiteral("logs/quorin_inbox_test.log"));
    QDir().mkpath(QFileInfo(log_path).absolutePath());
    logging::attach_file(log_path);
    struct Detach
    {
        ~Detach() { logging::detach_file(); }
    } detach;
    logging::LogCapture log;
    QStringList messages;
    auto keep_message = [&](auto f) {
        try {
            f();
        } catch (const std::exception& e) {
            messages << describe(e);
        }
    };

    const User admin = AuthService::create_user(cfg, QStringLiteral("admin"), QStringLiteral("管理者"), UserRole::ADMIN, marker);
    const User created = UserRepo::get_by_id(cfg, admin.id).value();
    ASSERT_TRUE(AuthService::authenticate(cfg, QStringLiteral("admin"), marker));
    ASSERT_FALSE(AuthService::authenticate(cfg, QStringLiteral("admin"), wrong));
    keep_message([&] { AuthService::reset_password(cfg, QStringLiteral("admin"), admin.id, renewed, marker); });
    keep_message([&] { AuthService::reset_password(cfg, QStringLiteral("admin"), admin.id, QStringLiteral("short")); });
    keep_message([&] { AuthService::create_user(cfg, QStringLiteral("admin"), QStringLiteral("x"), QString(), marker); });
    AuthService::reset_password(cfg, QStringLiteral("admin"), admin.id, renewed);
    const User reset = UserRepo::get_by_id(cfg, admin.id).value();
    ASSERT_TRUE(AuthService::authenticate(cfg, QStringLiteral("admin"), renewed));
    ASSERT_EQ(messages.size(), 3);

    QFile file(log_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString file_text = QString::fromUtf8(file.readAll());
    const QString captured = log.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(file_text.contains(QStringLiteral("ユーザー作成: login_id=admin")));
    EXPECT_TRUE(file_text.contains(QStringLiteral("パスワード再設定: id=%1").arg(admin.id)));

    const QStringList secrets = {marker, wrong, renewed, QStringLiteral("secret-ZQX"),
                                 created.password_hash, created.password_salt, reset.password_hash, reset.password_salt};
    for (const QString& s : secrets) {
        ASSERT_FALSE(s.isEmpty());
        EXPECT_FALSE(file_text.contains(s)) << s.toStdString();
        EXPECT_FALSE(captured.contains(s)) << s.toStdString();
        for (const QString& m : messages)
            EXPECT_FALSE(m.contains(s)) << m.toStdString();
    }
}

// Two instances show the setup screen and both create "the first" administrator at once; a
// third still shows it afterwards. Counting inside the insert's write transaction lets only
// the first through; the others get the message that sends them to the sign-in.
TEST_F(AuthServiceTest, OnlyTheFirstSetupCreatesAnAdministrator)
{
    db::set_busy_timeout_for_tests(0);
    auto blocker = db::get_connection(cfg);
    db::detail::begin_immediate(*blocker);
    QString outcomes[2];
    auto run = [this](QString& out, const QString& login) {
        const InboxConfig own = cfg;
        try {
            AuthService::create_first_admin(own, login, QStringLiteral("管理者"), PASSWORD);
            out = QStringLiteral("created");
        } catch (const SetupClosedError& e) {
            out = QStringLiteral("closed: ") + e.message();
        } catch (const std::exception& e) {
            out = describe(e);
        }
    };
    std::thread t1(run, std::ref(outcomes[0]), QStringLiteral("admin_one"));
    std::thread t2(run, std::ref(outcomes[1]), QStringLiteral("admin_two"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    blocker->exec(QStringLiteral("COMMIT"));
    t1.join();
    t2.join();
    blocker.reset();

    const QString closed = QStringLiteral(
        "closed: 管理者ユーザーは既に作成されています（別の画面でセットアップが完了しました）。\n"
        "ログイン画面からログインしてください。");
    const QStringList all = {outcomes[0], outcomes[1]};
    EXPECT_EQ(all.count(QStringLiteral("created")), 1) << all.join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(all.count(closed), 1) << all.join(QStringLiteral(" / ")).toStdString();

    // A setup screen left open is refused the same way later on.
    run(outcomes[0], QStringLiteral("late"));
    EXPECT_EQ(outcomes[0], closed);
    EXPECT_EQ(AuthService::list_all_users(cfg).size(), 1);
    const User first = AuthService::list_all_users(cfg).first();
    EXPECT_EQ(first.role, UserRole::ADMIN);
    EXPECT_EQ(first.password_iterations, PBKDF2_ITER_DEFAULT);
    EXPECT_TRUE(AuthService::authenticate(cfg, first.login_id, PASSWORD));
}

// An unknown or inactive ID costs the same key derivation as a wrong password for an active
// one, so the time a refusal takes tells nothing about which IDs exist.
TEST_F(AuthServiceTest, EveryRefusedSignInCostsTheSameKeyDerivation)
{
    AuthService::create_user(cfg, QStringLiteral("active"), QStringLiteral("在籍"), UserRole::LEGAL, PASSWORD);
    const User gone = AuthService::create_user(cfg, QStringLiteral("gone"), QStringLiteral("退職"), UserRole::LEGAL, PASSWORD);
    AuthService::create_user(cfg, QStringLiteral("admin"), QStringLiteral("管理"), UserRole::ADMIN, PASSWORD);
    AuthService::deactivate_user(cfg, gone.id, QStringLiteral("admin"));

    const struct
    {
        const char* login;
        QString password;
    } refused[] = {
        {"active", QStringLiteral("wrong-password")},
        {"nobody", QStringLiteral("wrong-password")},
        {"nobody", PASSWORD},
        {"gone", PASSWORD},
    };
    for (const auto& r : refused) {
        const qint64 before = detail::key_derivation_iterations();
        EXPECT_FALSE(AuthService::authenticate(cfg, QString::fromUtf8(r.login), r.password)) << r.login;
        EXPECT_EQ(detail::key_derivation_iterations() - before, PBKDF2_ITER_DEFAULT) << r.login;
    }
}

// A right taken away holds at the next action: each administration call re-reads the acting
// user inside its write transaction, whatever the caller cached at sign-in.
TEST_F(AuthServiceTest, EveryAdministrationCallRefusesAnActorNoLongerAnActiveAdministrator)
{
    seed(QStringLiteral("boss"), UserRole::ADMIN);
    const qint64 demoted = seed(QStringLiteral("demoted"), UserRole::ADMIN);
    const qint64 gone = seed(QStringLiteral("gone"), UserRole::ADMIN);
    const qint64 staff = seed(QStringLiteral("staff"));
    AuthService::update_user(cfg, demoted, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("boss")});
    AuthService::deactivate_user(cfg, gone, QStringLiteral("boss"));
    const User staff_before = user(staff);

    for (const QString& actor : {QStringLiteral("demoted"), QStringLiteral("gone"), QStringLiteral("staff"),
                                 QStringLiteral("nobody"), QString()}) {
        SCOPED_TRACE(actor.toStdString());
        const struct
        {
            const char* call;
            std::function<void()> run;
        } calls[] = {
            {"add_user", [&] { AuthService::add_user(cfg, actor, QStringLiteral("new1"), QStringLiteral("新人"), UserRole::ADMIN, PASSWORD); }},
            {"promote self", [&] { AuthService::update_user(cfg, demoted, {.role = UserRole::ADMIN, .actor_login_id = actor}); }},
            {"reactivate self", [&] { AuthService::update_user(cfg, gone, {.is_active = true, .actor_login_id = actor}); }},
            {"rename other", [&] { AuthService::update_user(cfg, staff, {.display_name = QStringLiteral("x"), .actor_login_id = actor}); }},
            {"deactivate other", [&] { AuthService::deactivate_user(cfg, staff, actor); }},
            {"reset password", [&] { AuthService::reset_password(cfg, actor, staff, QStringLiteral("taken-over-1")); }},
        };
        for (const auto& c : calls)
            EXPECT_EQ(refusal(c.run), NOT_PERMITTED) << c.call;
    }
    EXPECT_FALSE(UserRepo::get_by_login_id(cfg, QStringLiteral("new1")));
    EXPECT_EQ(user(demoted).role, UserRole::LEGAL);
    EXPECT_FALSE(user(gone).is_active);
    const User staff_after = user(staff);
    EXPECT_EQ(staff_after.display_name, staff_before.display_name);
    EXPECT_TRUE(staff_after.is_active);
    EXPECT_EQ(staff_after.password_hash, staff_before.password_hash);

    // The active administrator still may.
    AuthService::reset_password(cfg, QStringLiteral(" BOSS "), staff, QStringLiteral("given-back-1"));
    EXPECT_TRUE(AuthService::authenticate(cfg, QStringLiteral("staff"), QStringLiteral("given-back-1")));
}

#ifndef _WIN32
// Two PCs: A signed in as administrator and keeps its screen; B then demotes A. A's next
// administration calls are refused, so A can neither promote itself back nor take over B.
TEST_F(AuthServiceTest, AnAdministratorDemotedOnAnotherPcIsRefusedAtTheNextAction)
{
    const qint64 a = seed(QStringLiteral("admin_a"), UserRole::ADMIN);
    const qint64 b = seed(QStringLiteral("admin_b"), UserRole::ADMIN);
    const User b_before = user(b);
    QString refusals;
    test::StaleInstance pc_a(
        [&] { return AuthService::authenticate(cfg, QStringLiteral("admin_a"), PASSWORD)->role == UserRole::ADMIN; },
        [&] {
            const QString by = QStringLiteral("admin_a");
            return refusal([&] { AuthService::update_user(cfg, a, {.role = UserRole::ADMIN, .actor_login_id = by}); })
                       == NOT_PERMITTED
                && refusal([&] { AuthService::reset_password(cfg, by, b, QStringLiteral("taken-over-1")); }) == NOT_PERMITTED
                && refusal([&] { AuthService::deactivate_user(cfg, b, by); }) == NOT_PERMITTED;
        });
    pc_a.wait_ready();
    EXPECT_TRUE(test::run_in_other_process([&] {
        return AuthService::update_user(cfg, a, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("admin_b")}).role
            == UserRole::LEGAL;
    }));
    EXPECT_TRUE(pc_a.resume_and_wait());

    EXPECT_EQ(user(a).role, UserRole::LEGAL);
    const User b_after = user(b);
    EXPECT_TRUE(b_after.is_active);
    EXPECT_EQ(b_after.password_hash, b_before.password_hash);
}
#endif

TEST_F(AuthServiceTest, IdsDifferingOnlyInWidthOrCaseAreOnePerson)
{
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
    seed(QStringLiteral("admin"), UserRole::ADMIN);
    const qint64 wide = seed(QStringLiteral("ｓａｔｏ")); // registered with the input method on
    seed(QStringLiteral("tanaka"));

    // A new ID whose folded form is taken is refused, naming the stored one; nothing is stored.
    const struct
    {
        const char* typed;
        const char* existing;
    } clashes[] = {{"sato", "ｓａｔｏ"}, {"Sato", "ｓａｔｏ"}, {"ＴＡＮＡＫＡ", "tanaka"}, {"ｔanaka", "tanaka"}};
    for (const auto& c : clashes) {
        const QString typed = QString::fromUtf8(c.typed);
        const QString expected = S::fill(S::USER_ADMIN_MSG_ID_CLASH, {{"login_id", normalize_login_id(typed)},
                                                                       {"existing", QString::fromUtf8(c.existing)}});
        EXPECT_EQ(refusal([&] { AuthService::add_user(cfg, QStringLiteral("admin"), typed, QStringLiteral("別人"), {}, PASSWORD); }),
                  expected) << c.typed;
        EXPECT_EQ(refusal([&] { AuthService::create_user(cfg, typed, QStringLiteral("別人"), {}, PASSWORD); }), expected)
            << c.typed;
    }
    EXPECT_EQ(AuthService::list_all_users(cfg).size(), 3);
    EXPECT_EQ(AuthService::add_user(cfg, QStringLiteral("admin"), QStringLiteral("satou"), QStringLiteral("佐藤"), {}, PASSWORD)
                  .login_id,
              QStringLiteral("satou"));

    // Signing in with the other width finds the one user that folds alike, and records it on that row.
    const std::optional<User> in = AuthService::authenticate(cfg, QStringLiteral("SATO"), PASSWORD);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->id, wide);
    EXPECT_TRUE(user(wide).last_login_at);
    EXPECT_FALSE(AuthService::authenticate(cfg, QStringLiteral("sato"), QStringLiteral("wrong-pass")));
}

TEST_F(AuthServiceTest, AnExactIdWinsAndTwoFoldedMatchesSignNobodyIn)
{
    // Two rows stored before IDs were compared folded: each keeps signing in under its own form.
    const qint64 narrow = seed(QStringLiteral("suzuki"), UserRole::LEGAL, true, QStringLiteral("narrow-pass-1"));
    const qint64 wide = seed(QStringLiteral("ｓｕｚｕｋｉ"), UserRole::LEGAL, true, QStringLiteral("wide-pass-1"));
    const struct
    {
        const char* typed;
        const char* password;
        qint64 id; // 0: refused
    } cases[] = {
        {"suzuki", "narrow-pass-1", narrow},
        {"SUZUKI", "narrow-pass-1", narrow},
        {"ｓｕｚｕｋｉ", "wide-pass-1", wide},
        {"ＳＵＺＵＫＩ", "wide-pass-1", wide},
        {"suzuki", "wide-pass-1", 0}, // no fall-back to the other row
        {"ｓuzuki", "narrow-pass-1", 0}, // folds to both: nobody
        {"ｓuzuki", "wide-pass-1", 0},
    };
    for (const auto& c : cases) {
        const std::optional<User> u =
            AuthService::authenticate(cfg, QString::fromUtf8(c.typed), QString::fromUtf8(c.password));
        EXPECT_EQ(u ? u->id : 0, c.id) << c.typed << " / " << c.password;
    }
}

namespace {

struct Attempt
{
    qint64 after_seconds; // the clock moves this far before the attempt
    bool right_password;
    SignInOutcome expected;
    int wait_seconds = 0;
};

QString outcome_name(SignInOutcome o)
{
    switch (o) {
    case SignInOutcome::SignedIn: return QStringLiteral("SignedIn");
    case SignInOutcome::Refused: return QStringLiteral("Refused");
    case SignInOutcome::Waiting: return QStringLiteral("Waiting");
    case SignInOutcome::Locked: return QStringLiteral("Locked");
    }
    return {};
}

// Five free failures, then waits of 1, 2, 4, 8, 16 s checked at the next attempt, then the lock.
const Attempt GUESSING[] = {
    {0, false, SignInOutcome::Refused},      {0, false, SignInOutcome::Refused},
    {0, false, SignInOutcome::Refused},      {0, false, SignInOutcome::Refused},
    {0, false, SignInOutcome::Refused},      // 5th: the next waits 1 s
    {0, true, SignInOutcome::Waiting, 1},    // even the right password, and not counted
    {1, false, SignInOutcome::Refused},      // 6th: 2 s
    {1, false, SignInOutcome::Waiting, 1},
    {1, false, SignInOutcome::Refused},      // 7th: 4 s
    {3, true, SignInOutcome::Waiting, 1},
    {1, false, SignInOutcome::Refused},      // 8th: 8 s
    {8, false, SignInOutcome::Refused},      // 9th: 16 s
    {15, false, SignInOutcome::Waiting, 1},
    {1, false, SignInOutcome::Locked},       // 10th: locked 15 minutes
    {60, true, SignInOutcome::Locked},
    {14 * 60 - 1, true, SignInOutcome::Locked},
};

} // namespace

// A real ID and one nobody has give the same answers at the same moments, so guessing tells
// nothing about which IDs exist; the right password is refused while waiting or locked.
TEST_F(AuthServiceTest, RepeatedWrongPasswordsWaitLongerThenLockTheIdAlikeForUnknownIds)
{
    const qint64 id = seed(QStringLiteral("tanaka"));
    for (const QString login : {QStringLiteral("tanaka"), QStringLiteral("ghost")}) {
        clock::FixedClock fixed(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
        int row = 0;
        for (const Attempt& a : GUESSING) {
            clock::advance_seconds(a.after_seconds);
            const SignInResult r =
                AuthService::sign_in(cfg, login, a.right_password ? PASSWORD : QStringLiteral("wrong-pass"));
            EXPECT_EQ(outcome_name(r.outcome), outcome_name(a.expected)) << login.toStdString() << " row " << row;
            EXPECT_EQ(r.wait_seconds, a.wait_seconds) << login.toStdString() << " row " << row;
            EXPECT_FALSE(r.user);
            ++row;
        }
        EXPECT_EQ(AuthService::sign_in(cfg, login, PASSWORD).message(),
                  QStringLiteral("ログインの試行回数が上限に達したため、このユーザーIDは 15 分間ロックされています。"
                                 "管理者に連絡してください。"));
        if (login == QLatin1String("tanaka")) {
            EXPECT_EQ(user(id).failed_logins, 10);
            EXPECT_TRUE(AuthService::is_locked(user(id)));
            // Once the 15 minutes are over the right password signs in and clears the counters.
            clock::advance_seconds(1);
            const SignInResult ok = AuthService::sign_in(cfg, login, PASSWORD);
            EXPECT_EQ(ok.outcome, SignInOutcome::SignedIn);
            EXPECT_TRUE(ok.message().isEmpty());
            EXPECT_EQ(user(id).failed_logins, 0);
            EXPECT_FALSE(user(id).locked_until);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(AuthService::sign_in(cfg, login, QStringLiteral("wrong-pass")).outcome, SignInOutcome::Refused);
        } else {
            // After the lock ran out one more wrong guess locks again.
            clock::advance_seconds(1);
            EXPECT_EQ(AuthService::sign_in(cfg, login, PASSWORD).outcome, SignInOutcome::Locked);
        }
    }
    EXPECT_EQ((SignInResult{.outcome = SignInOutcome::Waiting, .wait_seconds = 4}.message()),
              QStringLiteral("ログインの失敗が続いたため、4 秒待ってからもう一度お試しください。"));
    EXPECT_EQ(SignInResult{}.message(), QStringLiteral("ユーザーIDまたはパスワードが正しくありません。"));
}

// The counters are in the database: a lock made through one connection holds for a fresh
// one (another PC), the ID's other spellings share it, and only an administrator lifts it.
TEST_F(AuthServiceTest, TheLockHoldsForEverySpellingUntilAnAdministratorLiftsIt)
{
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
    const qint64 id = seed(QStringLiteral("sato"));
    seed(QStringLiteral("boss"), UserRole::ADMIN);
    for (int i = 0; i < SIGN_IN_LOCK_FAILURES; ++i) {
        AuthService::sign_in(cfg, i % 2 ? QStringLiteral("ＳＡＴＯ") : QStringLiteral("sato"), QStringLiteral("wrong-pass"));
        clock::advance_seconds(20);
    }
    InboxConfig other_pc = cfg;
    EXPECT_EQ(AuthService::sign_in(other_pc, QStringLiteral("Sato"), PASSWORD).outcome, SignInOutcome::Locked);
    EXPECT_EQ(refusal([&] { AuthService::unlock_user(cfg, QStringLiteral("sato"), id); }), NOT_PERMITTED);
    EXPECT_TRUE(AuthService::is_locked(user(id)));

    logging::LogCapture log;
    AuthService::unlock_user(cfg, QStringLiteral("boss"), id);
    EXPECT_TRUE(log.contains(QStringLiteral("ロック解除: id=%1 login_id=sato by=boss").arg(id)));
    EXPECT_FALSE(AuthService::is_locked(user(id)));
    EXPECT_EQ(user(id).failed_logins, 0);
    EXPECT_EQ(AuthService::sign_in(other_pc, QStringLiteral("sato"), PASSWORD).outcome, SignInOutcome::SignedIn);
}

// A database made before the counters existed gets them at the next start, on both engines.
TEST_F(AuthServiceTest, ADatabaseWithoutTheCountersGetsThemAtStart)
{
    const qint64 id = seed(QStringLiteral("old"));
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("ALTER TABLE users DROP COLUMN failed_logins"));
        c.exec(QStringLiteral("ALTER TABLE users DROP COLUMN locked_until"));
    });
    EXPECT_THROW(UserRepo::get_by_id(cfg, id), DatabaseError);
    db::init_db(cfg);
    db::init_db(cfg); // a second start finds them there
    EXPECT_EQ(user(id).failed_logins, 0);
    EXPECT_EQ(AuthService::sign_in(cfg, QStringLiteral("old"), QStringLiteral("wrong-pass")).outcome, SignInOutcome::Refused);
    EXPECT_EQ(user(id).failed_logins, 1);
    EXPECT_EQ(AuthService::sign_in(cfg, QStringLiteral("old"), PASSWORD).outcome, SignInOutcome::SignedIn);
}
