// bench_verify setup <work_dir> <size_mb> [files]
//     Builds a data root under <work_dir> with one incident whose stored files (random bytes,
//     <size_mb> in all, split over [files] files, default 8) are recorded with their digests.
//     Prints "incident=<id>" and one "path=<stored path>" per file.
// bench_verify run <work_dir> <incident_id>
//     Times IncidentService::verify_files of that incident; prints "seconds=<s>".

#include "tessary/core/config.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tessary;

namespace {

InboxConfig config_for(const char* work_dir)
{
    InboxConfig cfg;
    // Setup and run given the same work_dir resolve to the same absolute bench_data root, and so
    // to the same database and files.
    cfg.data_root = QDir(QString::fromLocal8Bit(work_dir)).absoluteFilePath(QStringLiteral("bench_data"));
    return cfg;
}

int setup(const char* work_dir, qint64 size_mb, int files)
{
    const InboxConfig cfg = config_for(work_dir);
    // mkpath also creates any missing parent folders, so a fresh work_dir can be used.
    QDir().mkpath(cfg.resolved_files_root());
    db::init_db(cfg);
    const qint64 id = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("整合性ベンチマーク"), .actor = QStringLiteral("bench")});
    // The stored files go into the new incident's 10_received subfolder; the lookup's result is
    // used without a check.
    const QString folder = *IncidentService::get_incident_folder(cfg, id) + QStringLiteral("/10_received");
    // Integer division drops any remainder: 64 MB over 8 files gives 8388608 bytes each, while 10
    // MB over 3 files gives 3495253 bytes each, 1 byte short of the total.
    const qint64 per_file = size_mb * 1024 * 1024 / files;
    // 2^18 four-byte words make a 1 MiB buffer, refilled with random data before each write.
    std::vector<quint32> block(1 << 18);
    std::printf("incident=%lld\n", static_cast<long long>(id));
    for (int i = 0; i < files; ++i) {
        const QString path = QStringLiteral("%1/bench_%2.bin").arg(folder).arg(i);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 left = per_file; left > 0;) {
            QRandomGenerator::global()->fillRange(block.data(), block.size());
            // Each write is at most 1048576 bytes and the last one only what is left, so a 1.5 MiB
            // file takes one full write and one half write.
            const qint64 n = std::min<qint64>(left, static_cast<qint64>(block.size() * sizeof(quint32)));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            left -= n;
        }
        // The file is closed before hashing, so file_sha256 reads back every byte that was
        // written.
        out.close();
        IncidentFileRepo::add_file(cfg, {.incident_id = id,
                                         .original_filename = QFileInfo(path).fileName(),
                                         .stored_filename = QFileInfo(path).fileName(),
                                         .stored_path = path,
                                         .file_ext = QStringLiteral("bin"),
                                         .size_bytes = per_file,
                                         .sha256 = *detail::file_sha256(path),
                                         .uploaded_by = QStringLiteral("bench")});
        std::printf("path=%s\n", qPrintable(path));
    }
    return 0;
}

int run(const char* work_dir, qint64 id)
{
    const InboxConfig cfg = config_for(work_dir);
    QElapsedTimer timer;
    timer.start();
    const FilesVerification result = IncidentService::verify_files(cfg, id, QStringLiteral("bench"));
    const double seconds = timer.nsecsElapsed() / 1e9;
    // A run with any problem, or with no checks at all, is refused, so a time is printed only when
    // files were actually checked.
    if (result.problem_count() != 0 || result.checks.empty()) {
        std::fprintf(stderr, "unexpected outcome: %d problems of %zu\n", result.problem_count(), result.checks.size());
        return 1;
    }
    std::printf("seconds=%.4f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    const char* usage = "bench_verify setup <work_dir> <size_mb> [files] | run <work_dir> <incident_id>";
    const QStringList args = app.arguments().mid(1);
    tessary::bench::refuse_unknown_options(args, usage);
    // argc counts the program name: only setup with [files] may reach 5, so more than five
    // arguments, or run with five, stops with the usage.
    if (argc > 5 || (argc == 5 && args.at(0) != QLatin1String("setup")))
        tessary::bench::usage_exit(usage);
    // After the mode and work_dir, every argument (size_mb, files or incident_id) goes through
    // count_arg with the usage text.
    for (qsizetype i = 2; i < args.size(); ++i)
        tessary::bench::count_arg(args.at(i), usage);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("setup") && argc >= 4)
        return setup(argv[2], std::atoll(argv[3]), argc > 4 ? std::max(1, std::atoi(argv[4])) : 8);
    if (mode == QLatin1String("run") && argc >= 4)
        return run(argv[2], std::atoll(argv[3]));
    // Reached for an unknown mode or too few arguments; exits with status 2.
    std::fprintf(stderr, "usage: bench_verify setup <work_dir> <size_mb> [files] | run <work_dir> <incident_id>\n");
    return 2;
}
