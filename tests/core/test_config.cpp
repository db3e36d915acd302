#include "support/qt_printers.h"
#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

/// A program directory and a separate working directory, both temporary.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        ASSERT_TRUE(m_work.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_work.path());
        platform::set_program_dir_override(m_program.path());
        clear_config_cache();
    }
    void TearDown() override
    {
        QDir::setCurrent(m_oldCwd);
        platform::set_program_dir_override({});
        clear_config_cache();
    }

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
        EXPECT_EQ(cfg->resolved_data_root(), QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data")));
        EXPECT_EQ(cfg->resolved_db_path(), cfg->resolved_data_root() + QStringLiteral("/tessary.db"));
        EXPECT_EQ(cfg->resolved_files_root(), cfg->resolved_data_root() + QStringLiteral("/files"));
    }
    EXPECT_EQ(InboxConfig::default_categories().size(), 7);
    EXPECT_EQ(InboxConfig::default_categories().first(), QStringLiteral("契約審査"));
}

TEST_F(ConfigTest, ListsAreCleanedAndReplacedWhole)
{
    auto cfg = load("legal_users: ['  ', '']\ncategories: []\n");
    EXPECT_EQ(cfg->legal_users, QStringList{QStringLiteral("legal_user")});
    EXPECT_EQ(cfg->categories, InboxConfig::default_categories());

    cfg = load("legal_users: [' 佐藤 ', '', 鈴木]\ncategories: [契約審査, ' 規程 ', 契約審査]\n");
    EXPECT_EQ(cfg->legal_users, (QStringList{QStringLiteral("佐藤"), QStringLiteral("鈴木")}));
    // Categories keep their blanks and duplicates exactly as written.
    EXPECT_EQ(cfg->categories,
              (QStringList{QStringLiteral("契約審査"), QStringLiteral(" 規程 "), QStringLiteral("契約審査")}));
}

TEST_F(ConfigTest, NullKeysKeepDefaultsAndScalarsBecomeOneElementLists)
{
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
    auto cfg = load("retry_max_attempts: 2.9\nmax_file_size_mb: '017'\nretry_base_wait_sec: 0.01\n");
    EXPECT_EQ(cfg->retry_max_attempts, 2);
    EXPECT_EQ(cfg->max_file_size_mb, 17); // decimal, not octal
    EXPECT_DOUBLE_EQ(cfg->retry_base_wait_sec, 0.01);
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
        {"retry_max_attempts: 0\n", "retry_max_attempts は 1 以上 100 以下にしてください。"},
        {"retry_max_attempts: 2147483647\n", "retry_max_attempts は 1 以上 100 以下にしてください。"},
        {"retry_base_wait_sec: 1e308\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"retry_base_wait_sec: 0\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"retry_base_wait_sec: -1.5\n", "retry_base_wait_sec は 0.01 以上 60 以下にしてください。"},
        {"max_file_size_mb: -1\n", "max_file_size_mb は 1 以上 10240 以下にしてください。"},
        {"max_file_size_mb: 10241\n", "max_file_size_mb は 1 以上 10240 以下にしてください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        try {
            load(c.yaml);
            ADD_FAILURE() << "no InboxConfigError";
        } catch (const InboxConfigError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("設定エラー:\n  - ") + QString::fromUtf8(c.message));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data"))))
        << "a failed validation creates no folder";

    // A file over 1 MB is refused before the YAML reader sees it.
    try {
        load("company_name: x\n#" + QByteArray(1024 * 1024, 'x') + "\n");
        ADD_FAILURE() << "a 1 MB file was read";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("設定ファイルが大きすぎます。1 MB 以下にしてください。"));
    }
}

TEST_F(ConfigTest, BadFilesPassTheirErrorOnAndCacheNothing)
{
    EXPECT_THROW(load("retry_max_attempts: [1\n"), ValueError);          // malformed YAML
    EXPECT_THROW(load("retry_max_attempts: many\n"), ValueError);        // not a number
    EXPECT_THROW(load("legal_users: {a: 1}\n"), ValueError);             // a mapping for a list
    // Nothing was cached: a default search now reads the defaults.
    QFile::remove(QDir(m_program.path()).filePath(QStringLiteral("tessary_config.yaml")));
    EXPECT_EQ(load_config()->retry_max_attempts, 6);
}

TEST_F(ConfigTest, RelativeFoldersResolveAgainstTheProgramDirectoryAndAreCreated)
{
    const auto cfg = load("data_root: data\ndb_path: db/../dbdir/main.db\n");
    const QString programDir = QFileInfo(m_program.path()).canonicalFilePath();
    EXPECT_EQ(cfg->resolved_data_root(), programDir + QStringLiteral("/data"));
    EXPECT_EQ(cfg->resolved_db_path(), programDir + QStringLiteral("/dbdir/main.db"));
    EXPECT_TRUE(QFileInfo(cfg->resolved_data_root()).isDir());
    EXPECT_TRUE(QFileInfo(cfg->resolved_files_root()).isDir());
    EXPECT_TRUE(QFileInfo(programDir + QStringLiteral("/dbdir")).isDir());
    EXPECT_FALSE(QFileInfo::exists(cfg->resolved_db_path())) << "loading opens no database";

    const QString absolute = QDir(m_work.path()).filePath(QStringLiteral("abs_root"));
    EXPECT_EQ(load("data_root: '" + absolute.toUtf8() + "'\n")->data_root, absolute);
    EXPECT_EQ(load("data_root: '~/x'\n")->data_root, programDir + QStringLiteral("/~/x")) << "no ~ expansion";
}

TEST_F(ConfigTest, WorkingDirectoryFileWinsAndTheCacheHolds)
{
    write(m_work, "incident_id_prefix: CWD\n");
    write(m_program, "incident_id_prefix: PROG\n");
    const auto first = load_config();
    EXPECT_EQ(first->incident_id_prefix, QStringLiteral("CWD"));

    const QString other = QDir(m_program.path()).filePath(QStringLiteral("tessary_config.yaml"));
    EXPECT_EQ(load_config(other).get(), first.get()) << "a cached record ignores a new path";
    EXPECT_EQ(load_config(other, true)->incident_id_prefix, QStringLiteral("PROG"));
}

TEST_F(ConfigTest, MissingFileIsNoFailure)
{
    const auto cfg = load_config(QDir(m_work.path()).filePath(QStringLiteral("absent.yaml")), true);
    EXPECT_EQ(cfg->incident_id_prefix, QStringLiteral("INQ"));
}

} // namespace
