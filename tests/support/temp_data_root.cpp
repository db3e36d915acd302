/*
 * Sets up and tears down the per-test environment behind TempDataRoot: a temporary folder as data
 * root, a program directory override and an initialised database. SetUp may swap the database for
 * a fresh PostgreSQL schema before db::init_db runs. TearDown drops that schema and resets the
 * fixed clock, the config cache and the override, so the next test starts from defaults.
 */
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessary::test {

QString postgresql_test_url()
{
    return qEnvironmentVariable("TESSARY_TEST_PG_URL");
}

void TempDataRoot::SetUp()
{
    // Stops the test at once when no temporary folder could be made, since every path below lies
    // inside it.
    ASSERT_TRUE(m_tmp.isValid());
    platform::set_program_dir_override(QStringLiteral(TESSARY_BIN_DIR));
    cfg = InboxConfig{};
    cfg.data_root = path(QStringLiteral("data"));
    cfg.retry_base_wait_sec = 0.01; // keeps retry tests fast
    QDir().mkpath(cfg.resolved_files_root());
    // PostgreSQL is used only when the URL is set and TESSARY_TEST_ENGINE is exactly postgresql;
    // otherwise cfg keeps its default database.
    if (const QString base = postgresql_test_url();
        !base.isEmpty() && qEnvironmentVariable("TESSARY_TEST_ENGINE") == QLatin1String("postgresql")) {
        // One schema per test keeps the tests apart at a fraction of a database's cost.
        static int running = 0;
        // The pid separates concurrent test binaries and the counter separates tests within one
        // binary. For example, pid 4321 and the second test give t_4321_2.
        m_pgSchema = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(++running);
        db::Connection admin(parse_db_url(base));
        admin.exec(QStringLiteral("SET client_min_messages = warning"));
        // Dropping first removes any leftover schema of the same name before it is created again.
        admin.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(m_pgSchema));
        admin.exec(QStringLiteral("CREATE SCHEMA %1").arg(m_pgSchema));
        // Appends a libpq options parameter that sets search_path, with the = escaped as %3D. It
        // joins with & when the URL already has a query, so every connection made from cfg lands
        // in the test schema.
        cfg.db_url = base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
            + QStringLiteral("options=-csearch_path%3D") + m_pgSchema;
    }
    // Runs after the URL change, so the tables are created in the test schema rather than the
    // default one.
    db::init_db(cfg);
}

void TempDataRoot::TearDown()
{
    if (on_postgresql()) {
        try {
            db::Connection admin(parse_db_url(postgresql_test_url()));
            admin.exec(QStringLiteral("SET client_min_messages = warning"));
            admin.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(m_pgSchema));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "schema not dropped: " << e.what();
        }
    }
    // An empty value is passed to end any fixed time a test set, so later tests read the real
    // clock.
    clock::set_fixed({});
    clear_config_cache();
    platform::set_program_dir_override({});
}

QString TempDataRoot::path(const QString& relative) const
{
    return QDir(m_tmp.path()).filePath(relative);
}

QString TempDataRoot::write_file(const QString& relative, const QByteArray& bytes) const
{
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write test file");
    f.write(bytes);
    return p;
}

} // namespace tessary::test
