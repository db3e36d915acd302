#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessary::test {

void TempDataRoot::SetUp()
{
    ASSERT_TRUE(m_tmp.isValid());
    platform::set_program_dir_override(QStringLiteral(TESSARY_BIN_DIR));
    cfg = InboxConfig{};
    cfg.data_root = path(QStringLiteral("data"));
    cfg.retry_base_wait_sec = 0.01; // keeps retry tests fast
    QDir().mkpath(cfg.resolved_files_root());
    db::init_db(cfg);
}

void TempDataRoot::TearDown()
{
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
