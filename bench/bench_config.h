#pragma once
// The configuration a benchmark tool runs with: the data root from its command line and, when a
// comparison runs with --postgresql, the server database that bench/common.sh seeded and names
// in TESSARY_BENCH_DB_URL.

#include "tessary/core/config.h"

#include <QDir>
#include <QString>

namespace tessary::bench {

inline InboxConfig bench_config(const QString& data_root)
{
    InboxConfig cfg;
    cfg.data_root = QDir(data_root).absolutePath();
    cfg.db_url = qEnvironmentVariable("TESSARY_BENCH_DB_URL");
    return cfg;
}

} // namespace tessary::bench
