// bench_add_file <source_file> <work_dir> [runs]
//
// Times IncidentService::add_file of one source into a fresh data root under <work_dir>. Each
// stored copy is removed after its run so every run writes a new file, as the peer's copy does.
// Prints one line per run ("run <i> <seconds>") and last "median=<seconds>".

#include "tessary/core/config.h"
#include "tessary/platform/platform.h"
#include "tessary/db/db.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    const char* usage = "bench_add_file <source_file> <work_dir> [runs]";
    const QStringList args = app.arguments().mid(1);
    tessary::bench::refuse_unknown_options(args, usage);
    if (args.size() < 2 || args.size() > 3)
        tessary::bench::usage_exit(usage);
    const QString source = args.at(0);
    InboxConfig cfg;
    cfg.data_root = QDir(args.at(1)).absoluteFilePath(QStringLiteral("bench_data"));
    cfg.max_file_size_mb = 4096;
    const int runs = args.size() > 2 ? int(tessary::bench::count_arg(args.at(2), usage)) : 5;

    QDir().mkpath(cfg.resolved_files_root());
    db::init_db(cfg);
    const qint64 id = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("ベンチマーク"), .actor = QStringLiteral("bench")});

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const qint64 file_id = IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, QStringLiteral("bench"));
        const double seconds = timer.nsecsElapsed() / 1e9;
        times.push_back(seconds);
        std::printf("run %d %.4f\n", i + 1, seconds);
        QFile::remove(IncidentFileRepo::get(cfg, file_id)->stored_path);
    }
    std::sort(times.begin(), times.end());
    std::printf("median=%.4f\n", times[times.size() / 2]);
    return 0;
}
