/*
 * Tests load_config, which looks for tessary_config.yaml in the working directory, the program
 * directory or the user's settings folder. It fills an InboxConfig over the defaults, checks
 * bounds and the work calendar, resolves and creates the data folders, and caches the record. The
 * fixture points the program directory at one temporary folder and the current directory at
 * another. It clears the cache around each test so no record crosses tests. A true second argument
 * rereads the file instead of returning the cached record. Bound and calendar failures throw
 * InboxConfigError, while unreadable values throw ValueError.
 */
#include "support/qt_printers.h"
#include "tessary/core/calendar.h"
#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

/// A program directory and a separate working directory, both temporary.
class ConfigTest : public ::testing::Test
{
protected:
    // The override and the cache clear come after the directory switch, so the first load of a
    // test searches only these temporary folders.
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        ASSERT_TRUE(m_work.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_work.path());
        platform::set_program_dir_override(m_program.path());
        clear_config_cache();
    }
    // Restores the current directory and the program-directory override and drops the cached
    // record, which points into folders about to be deleted.
    void TearDown() override
    {
        QDir::setCurrent(m_oldCwd);
        platform::set_program_dir_override({});
        clear_config_cache();
    }

    // The ASSERT inside this void helper ends only the helper, not the calling test.
    static void write_file_at(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Writes the YAML under the file name that the search looks for and returns its path.
    QString write(const QTemporaryDir& dir, const QByteArray& yaml)
    {
        const QString p = QDir(dir.path()).filePath(QStringLiteral("tessary_config.yaml"));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(yaml);
        return p;
    }

    /// Loads a file in the program directory with its data root kept inside the temporary folder.
    std::shared_ptr<InboxConfig> load(const QByteArray& yaml)
    {
        return load_config(write(m_program, yaml), true);
    }

    QTemporaryDir m_program;
    QTemporaryDir m_work;
    QString m_oldCwd;
};

// A document that is not a mapping (empty, a list, a scalar or only a comment) leaves every field
// at its default.
TEST_F(ConfigTest, EmptyListOrScalarDocumentGivesDefaults)
{
    for (const QByteArray& doc : {QByteArray(""), QByteArray("- a\n- b\n"), QByteArray("just text\n"),
                                  QByteArray("# only a comment\n")}) {
        const auto cfg = load(doc);
        const InboxConfig defaults;
        EXPECT_EQ(cfg->incident_id_prefix, QStringLiteral("INQ")) << doc.constData();
        EXPECT_EQ(cfg->legal_users, QStringList{QStringLiteral("legal_user")});
        EXPECT_EQ(cfg->categories, InboxConfig::default_categories());
        EXPECT_EQ(cfg->retry_max_attempts, 6);
        EXPECT_DOUBLE_EQ(cfg->retry_base_wait_sec, 0.5);
        EXPECT_EQ(cfg->max_file_size_mb, 50);
        // By default the data root is Tessary_Data in the program directory, with the database and
        // the files folder below it.
        EXPECT_EQ(cfg->resolved_data_root(), QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data")));
        EXPECT_EQ(cfg->resolved_db_path(), cfg->resolved_data_root() + QStringLiteral("/tessary.db"));
        EXPECT_EQ(cfg->resolved_files_root(), cfg->resolved_data_root() + QStringLiteral("/files"));
    }
    EXPECT_EQ(InboxConfig::default_categories().size(), 7);
    EXPECT_EQ(InboxConfig::default_categories().first(), QStringLiteral("契約審査"));
}

TEST_F(ConfigTest, ListsAreCleanedAndReplacedWhole)
{
    // A list holding only blank entries, or no entries at all, falls back to the default list.
    auto cfg = load("legal_users: ['  ', '']\ncategories: []\n");
    EXPECT_EQ(cfg->legal_users, QStringList{QStringLiteral("legal_user")});
    EXPECT_EQ(cfg->categories, InboxConfig::default_categories());

    // legal_users entries are trimmed and blank ones dropped.
    cfg = load("legal_users: [' 佐藤 ', '', 鈴木]\ncategories: [契約審査, ' 規程 ', 契約審査]\n");
    EXPECT_EQ(cfg->legal_users, (QStringList{QStringLiteral("佐藤"), QStringLiteral("鈴木")}));
    // Categories keep their blanks and duplicates exactly as written.
    EXPECT_EQ(cfg->categories,
              (QStringList{QStringLiteral("契約審査"), QStringLiteral(" 規程 "), QStringLiteral("契約審査")}));
}

TEST_F(ConfigTest, NullKeysKeepDefaultsAndScalarsBecomeOneElementLists)
{
    // An empty value or ~ is null and keeps the default. A scalar given for a list field becomes a
    // one-element list.
    const auto cfg = load("incident_id_prefix:\nlegal_users: 山田\ncategories: 契約審査\nretry_max_attempts: ~\n"
                          "company_name: 株式会社テスト\n");
    EXPECT_EQ(cfg->incident_id_prefix, QStringLiteral("INQ"));
    EXPECT_EQ(cfg->retry_max_attempts, 6);
    EXPECT_EQ(cfg->legal_users, QStringList{QStringLiteral("山田")});
    EXPECT_EQ(cfg->categories, QStringList{QStringLiteral("契約審査")});
    EXPECT_EQ(cfg->company_name, QStringLiteral("株式会社テスト"));
}

TEST_F(ConfigTest, NumbersConvert)
{
    // 2.9 is truncated to 2 rather than rounded, and the quoted '017' is parsed as decimal 17.
    auto cfg = load("retry_max_attempts: 2.9\nmax_file_size_mb: '017'\nretry_base_wait_sec: 0.01\n");
    EXPECT_EQ(cfg->retry_max_attempts, 2);
    EXPECT_EQ(cfg->max_file_size_mb, 17); // decimal, not octal
    EXPECT_DOUBLE_EQ(cfg->retry_base_wait_sec, 0.01);
    // Both upper bounds are inclusive.
    cfg = load("retry_max_attempts: 100\nmax_file_size_mb: 10240\nretry_base_wait_sec: 60\n");
    EXPECT_EQ(cfg->retry_max_attempts, 100);
    EXPECT_EQ(cfg->max_file_size_mb, 10240);
}

TEST_F(ConfigTest, NumbersOutsideTheirBoundsAreRefusedWithTheirMessage)
{
    const struct
    {
        const char* yaml;
        const char* message;
    } cases[] = {
        {"retry_max_attempts: 0\n", "retry_max_attempts は 1 以上にしてください。"},
        {"retry_max_attempts: -3\n", "retry_max_attempts は 1 以上にしてください。"},
        {"retry_max_attempts: 101\n", "retry_max_attempts は 100 以下にしてください。"},
        {"retry_max_attempts: 2147483647\n", "retry_max_attempts は 100 以下にしてください。"},
        {"retry_base_wait_sec: 1e308\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"retry_base_wait_sec: 0\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"retry_base_wait_sec: -1.5\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"max_file_size_mb: -1\n", "max_file_size_mb は 1 以上 10240 以下にしてください。"},
        {"max_file_size_mb: 10241\n", "max_file_size_mb は 1 以上 10240 以下にしてください。"},
        {"idle_lock_minutes: -1\n", "idle_lock_minutes は 0 以上 1440 以下にしてください。"},
        {"idle_lock_minutes: 1441\n", "idle_lock_minutes は 0 以上 1440 以下にしてください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        try {
            load(c.yaml);
            ADD_FAILURE() << "no InboxConfigError";
        } catch (const InboxConfigError& e) {
            // The message is a header line followed by one "  - " line per problem; each case here
            // has exactly one problem.
            EXPECT_EQ(e.message(), QStringLiteral("設定エラー:\n  - ") + QString::fromUtf8(c.message));
        }
    }
    // Validation runs before the data folders are created.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data"))))
        << "a failed validation creates no folder";

    // A file over 1 MB is refused before the YAML reader sees it.
    try {
        // The comment pushes the file past 1 MB. The size check throws ValueError, not
        // InboxConfigError.
        load("company_name: x\n#" + QByteArray(1024 * 1024, 'x') + "\n");
        ADD_FAILURE() << "a 1 MB file was read";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("設定ファイルが大きすぎます。1 MB 以下にしてください。"));
    }
}

/// "[a, b, ...]" of `count` days from `first` on, and any further days.
QByteArray day_list(const QDate& first, int count, const char* format, const QStringList& more = {})
{
    // Builds a YAML flow list of consecutive days. The format picks month-day entries for
    // company_holidays or full dates for extra_holidays.
    QStringList days;
    for (int i = 0; i < count; ++i)
        days << first.addDays(i).toString(QLatin1String(format));
    return '[' + (days + more).join(QStringLiteral(", ")).toUtf8() + ']';
}

TEST_F(ConfigTest, ACalendarWithoutAWorkingDayWithin366DaysIsRefused)
{
    // All seven weekdays are worked and there are no company days, so only the listed days are
    // off.
    const QByteArray every_day = "working_weekdays: [1, 2, 3, 4, 5, 6, 7]\ncompany_holidays: []\n";
    const struct
    {
        const char* label;
        QByteArray yaml;
        const char* from; // the day after which no working day comes; empty: accepted
    } cases[] = {
        {"all 366 month-days off", "company_holidays: " + day_list(QDate(2000, 1, 1), 366, "MM-dd") + "\n",
         "1968-12-31"},
        {"only 29 February worked", "working_weekdays: [1, 2, 3, 4, 5, 6, 7]\ncompany_holidays: "
                                        + day_list(QDate(2001, 1, 1), 365, "MM-dd") + "\n",
         "1968-12-31"},
        {"only Saturdays worked, a year of them off",
         "working_weekdays: [土]\ncompany_holidays: []\nextra_holidays: [" + [] {
             QStringList saturdays;
             for (QDate d(2030, 1, 5); d.year() == 2030; d = d.addDays(7))
                 saturdays << d.toString(Qt::ISODate);
             return saturdays.join(QStringLiteral(", ")).toUtf8();
         }() + "]\n",
         "2029-12-29"},
        {"one month-day worked a year", "working_weekdays: [1, 2, 3, 4, 5, 6, 7]\ncompany_holidays: "
                                            + day_list(QDate(2001, 7, 2), 364, "MM-dd", {QStringLiteral("02-29")}) + "\n",
         ""},
        // Past the national holidays' range, so the one-off days alone make the gap.
        {"365 days off: the next working day is the 366th", every_day + "extra_holidays: "
                                                                  + day_list(QDate(2150, 3, 1), 365, "yyyy-MM-dd") + "\n",
         ""},
        {"366 days off", every_day + "extra_holidays: " + day_list(QDate(2150, 3, 1), 366, "yyyy-MM-dd") + "\n",
         "2150-02-28"},
    };
    const QString dataRoot = QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removed before each case, so a folder from an earlier accepted case cannot hide one made
        // by a refused case.
        QDir(dataRoot).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        try {
            const auto cfg = load(c.yaml);
            EXPECT_STREQ(c.from, "") << "accepted";
            // What the window's thread asks of an accepted calendar answers at once.
            EXPECT_TRUE(WorkCalendar::of(*cfg)->add_business_days(QDate(2026, 5, 1), 3).isValid());
        } catch (const InboxConfigError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("設定エラー:\n  - 営業日のない期間が 366 日を超えます（%1 の翌日から）。"
                                     "期限を営業日で数えられないため、company_holidays・extra_holidays・"
                                     "working_weekdays を見直してください。")
                          .arg(QLatin1String(c.from)));
            EXPECT_FALSE(QFileInfo::exists(dataRoot)) << "a refused calendar creates no folder";
        }
        // Each load, with its calendar check, must finish within 10 seconds.
        EXPECT_LT(timer.elapsed(), 10000);
    }

    // A calendar built without the check (defence in depth): the search for the n-th working day
    // gives up after 366 days off instead of running for ever.
    InboxConfig unchecked;
    // Every month-day of a leap year is set as a company day directly, which bypasses the check in
    // load_config, so every day is off.
    unchecked.company_holidays.clear();
    for (QDate d(2000, 1, 1); d.year() == 2000; d = d.addDays(1))
        unchecked.company_holidays << d.toString(QStringLiteral("MM-dd"));
    const WorkCalendar none(unchecked);
    // With no working day found, add_business_days stops 366 days on and due_soon_limit 365 days
    // on.
    EXPECT_EQ(none.add_business_days(QDate(2026, 5, 1), 3), QDate(2026, 5, 1).addDays(366));
    EXPECT_EQ(none.due_soon_limit(QDate(2026, 5, 1), 60), QDate(2026, 5, 1).addDays(365));
}

TEST_F(ConfigTest, BadFilesPassTheirErrorOnAndCacheNothing)
{
    // Syntax errors and values of the wrong type throw ValueError rather than InboxConfigError.
    EXPECT_THROW(load("retry_max_attempts: [1\n"), ValueError);          // malformed YAML
    EXPECT_THROW(load("retry_max_attempts: many\n"), ValueError);        // not a number
    EXPECT_THROW(load("legal_users: {a: 1}\n"), ValueError);             // a mapping for a list
    // Nothing was cached: a default search now reads the defaults.
    QFile::remove(QDir(m_program.path()).filePath(QStringLiteral("tessary_config.yaml")));
    EXPECT_EQ(load_config()->retry_max_attempts, 6);
}

TEST_F(ConfigTest, RelativeFoldersResolveAgainstTheProgramDirectoryAndAreCreated)
{
    // Relative paths are joined to the canonical program directory and cleaned of "..". The
    // folders are created, but no database file is.
    const auto cfg = load("data_root: data\ndb_path: db/../dbdir/main.db\n");
    // The expected paths are compared in canonical form, with any symlinks in the temporary path
    // resolved.
    const QString programDir = QFileInfo(m_program.path()).canonicalFilePath();
    EXPECT_EQ(cfg->resolved_data_root(), programDir + QStringLiteral("/data"));
    EXPECT_EQ(cfg->resolved_db_path(), programDir + QStringLiteral("/dbdir/main.db"));
    EXPECT_TRUE(QFileInfo(cfg->resolved_data_root()).isDir());
    EXPECT_TRUE(QFileInfo(cfg->resolved_files_root()).isDir());
    EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/dbdir")).isDir());
    EXPECT_FALSE(QFileInfo::exists(cfg->resolved_db_path())) << "loading opens no database";

    const QString absolute = QDir(m_work.path()).filePath(QStringLiteral("abs_root"));
    // An absolute data_root is kept as written. "~" is not expanded and counts as a relative path.
    EXPECT_EQ(load("data_root: '" + absolute.toUtf8() + "'\n")->data_root, absolute);
    EXPECT_EQ(load("data_root: '~/x'\n")->data_root, programDir + QStringLiteral("/~/x")) << "no ~ expansion";
}

TEST_F(ConfigTest, WorkingDirectoryFileWinsAndTheCacheHolds)
{
    // Both folders hold a file, and the one in the working directory is read first.
    write(m_work, "incident_id_prefix: CWD\n");
    write(m_program, "incident_id_prefix: PROG\n");
    const auto first = load_config();
    EXPECT_EQ(first->incident_id_prefix, QStringLiteral("CWD"));

    const QString other = QDir(m_program.path()).filePath(QStringLiteral("tessary_config.yaml"));
    // Without the second argument the cached record comes back even for another path; with true
    // the new path is read.
    EXPECT_EQ(load_config(other).get(), first.get()) << "a cached record ignores a new path";
    EXPECT_EQ(load_config(other, true)->incident_id_prefix, QStringLiteral("PROG"));
}

TEST_F(ConfigTest, MissingFileIsNoFailure)
{
    // A missing file gives the defaults, not an error.
    const auto cfg = load_config(QDir(m_work.path()).filePath(QStringLiteral("absent.yaml")), true);
    EXPECT_EQ(cfg->incident_id_prefix, QStringLiteral("INQ"));
}

TEST_F(ConfigTest, InstalledLayoutReadsSharedFilesAndKeepsDataAndSettingsPerUser)
{
    // <prefix>/bin holds the program, <prefix>/share/quorin-inbox its read-only files.
    QTemporaryDir prefix;
    QTemporaryDir home;
    const QString bin = QDir(prefix.path()).filePath(QStringLiteral("bin"));
    const QString share = QDir(prefix.path()).filePath(QStringLiteral("share/quorin-inbox"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(share));
    write_file_at(QDir(share).filePath(QStringLiteral("schema.sql")), "-- shared");
    platform::set_program_dir_override(bin);
    // Saves the environment and application name. The scope guard puts them back, unsetting
    // variables that were unset, even when an ASSERT ends the test early.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QString oldName = QCoreApplication::applicationName();
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Quorin_Inbox"));
    const auto restore = qScopeGuard([&] {
        oldData.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", oldData);
        oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
        QCoreApplication::setApplicationName(oldName);
    });

    // The program sits in bin with a share folder beside it holding schema.sql, so
    // installed_layout() is true.
    EXPECT_TRUE(installed_layout());
    EXPECT_EQ(asset_path(QStringLiteral("schema.sql")), QDir(share).filePath(QStringLiteral("schema.sql")));
    EXPECT_EQ(asset_path(QStringLiteral("EULA.txt")), QDir(bin).filePath(QStringLiteral("EULA.txt")))
        << "found nowhere: the name beside the program, for messages";
    // The installed data root lies under XDG_DATA_HOME and the application name, and its reason
    // text names the installation.
    const PathChoice root = default_data_root();
    EXPECT_EQ(root.path, QDir(home.path()).filePath(QStringLiteral("data/Quorin_Inbox/Tessary_Data")));
    EXPECT_TRUE(root.reason.contains(QStringLiteral("インストール"))) << root.reason.toStdString();

    // Neither the working folder nor the program folder has settings: the user's folder is read.
    const QString userFile = QDir(home.path()).filePath(QStringLiteral("config/Quorin_Inbox/tessary_config.yaml"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(userFile).absolutePath()));
    write_file_at(userFile, "incident_id_prefix: USR\n");
    // An empty path with true runs the full search and finds only the user's file.
    const auto cfg = load_config({}, true);
    EXPECT_EQ(cfg->incident_id_prefix, QStringLiteral("USR"));
    EXPECT_EQ(cfg->config_file, userFile);
    EXPECT_EQ(cfg->config_origin, QStringLiteral("ユーザーの設定フォルダ"));
    EXPECT_EQ(cfg->resolved_data_root(), root.path);
    EXPECT_TRUE(QFileInfo(root.path).isDir()) << "made at load";

    // A settings file in the program folder comes before the user's.
    write(m_program, "");
    // Moving the program directory to a folder holding a settings file makes that file win over
    // the user's.
    platform::set_program_dir_override(m_program.path());
    EXPECT_EQ(load_config({}, true)->config_origin, QStringLiteral("プログラムのフォルダ"));
    // A writable portable folder keeps its data beside the program.
    EXPECT_EQ(default_data_root().path, QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data")));
    EXPECT_FALSE(installed_layout());
}

} // namespace

TEST_F(ConfigTest, CompanyDaysWeekdaysAndDueSoonAreReadAndChecked)
{
    // Weekday names in Japanese, English short and long forms, and numbers all map to 1–7 with
    // Monday as 1. The result is sorted and free of repeats whatever the input order.
    auto cfg = load("company_holidays: ['08-13', '08-14']\nextra_holidays: 2026-05-01\n"
                    "working_weekdays: [土, 月曜日, tue, Wednesday, 4, 金曜]\ndue_soon_business_days: 3\nnotifications: off\n");
    EXPECT_EQ(cfg->company_holidays, (QStringList{"08-13", "08-14"}));
    EXPECT_EQ(cfg->extra_holidays, QStringList{"2026-05-01"});
    EXPECT_EQ(cfg->working_weekdays, (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(cfg->due_soon_business_days, 3);
    EXPECT_FALSE(cfg->notifications);
    cfg = load("retry_max_attempts: 2\n");
    // The defaults: year-end and New Year company days, Monday to Friday, a two-day due-soon
    // window, and notifications on.
    EXPECT_EQ(cfg->company_holidays, (QStringList{"12-29", "12-30", "12-31", "01-02", "01-03"}));
    EXPECT_EQ(cfg->working_weekdays, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(cfg->due_soon_business_days, 2);
    EXPECT_TRUE(cfg->notifications);

    const struct
    {
        const char* yaml;
        const char* message;
    } bad[] = {
        {"company_holidays: [12-29, '2-30']\n", "company_holidays の「2-30」は MM-DD の形の日付にしてください（例: 12-29）。"},
        {"company_holidays: ['02-30']\n", "company_holidays の「02-30」は MM-DD の形の日付にしてください（例: 12-29）。"},
        {"extra_holidays: [2026-13-01]\n", "extra_holidays の「2026-13-01」は YYYY-MM-DD の形の日付にしてください（例: 2026-08-14）。"},
        {"working_weekdays: []\n", "working_weekdays には少なくとも 1 つの曜日を指定してください。"},
        {"due_soon_business_days: -1\n", "due_soon_business_days は 0〜60 にしてください。"},
    };
    for (const auto& b : bad) {
        try {
            load(b.yaml);
            ADD_FAILURE() << "accepted: " << b.yaml;
        } catch (const InboxConfigError& e) {
            EXPECT_EQ(e.message(), QString(QStringLiteral("設定エラー:\n  - ") + QString::fromUtf8(b.message))) << b.yaml;
        }
    }
    // An unknown weekday name or a non-boolean for notifications throws ValueError, not
    // InboxConfigError.
    EXPECT_THROW(load("working_weekdays: [月, 祝]\n"), ValueError);
    EXPECT_THROW(load("notifications: sometimes\n"), ValueError);
}
