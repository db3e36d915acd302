// bench_list <data_root> [runs]       times IncidentRepo::list (default filters) + count_summary
// bench_list <data_root> --sql        prints the same statements, values inlined, for the sqlite3 shell
//
// With a run count it prints one line per run ("run <i> <seconds>") and last "median=<seconds>".

#include "tessary/core/config.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "bench_config.h"
#include "sql_text.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;
using tessary::bench::inline_params;

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    const char* usage = "bench_list <data_root> [runs | --sql]";
    {
        const QStringList args = app.arguments().mid(1);
        // "--sql" is the only dash argument accepted. Anything else, such as "--help", ends with
        // the usage before a data root is read.
        tessary::bench::refuse_unknown_options(args, usage, {QStringLiteral("--sql")});
        // "--sql" in first place would otherwise be taken as the data root, so it is refused
        // there.
        if (args.isEmpty() || args.size() > 2 || args.at(0) == QLatin1String("--sql"))
            tessary::bench::usage_exit(usage);
        // Here the count is only checked; the value used is parsed again from mode below.
        if (args.size() == 2 && args.at(1) != QLatin1String("--sql"))
            tessary::bench::count_arg(args.at(1), usage);
    }
    const InboxConfig cfg = tessary::bench::bench_config(QString::fromLocal8Bit(argv[1]));
    // Five runs are used when no count is given.
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("5");

    if (mode == QLatin1String("--sql")) {
        const auto [sql, params] = IncidentRepo::list_sql({});
        std::printf("%s;\n", inline_params(sql, params).toUtf8().constData());
        for (const auto& [count_sql, count_params] : IncidentRepo::count_summary_sql())
            std::printf("%s;\n", inline_params(count_sql, count_params).toUtf8().constData());
        return 0;
    }

    const int runs = std::max(1, mode.toInt());
    std::vector<double> times;
    size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Both calls sit inside the timer and their results are used, so the whole list plus
        // summary is measured. rows keeps the last run's size.
        const auto list = IncidentRepo::list(cfg);
        const InboxSummary summary = IncidentRepo::count_summary(cfg);
        const double seconds = timer.nsecsElapsed() / 1e9;
        rows = list.size();
        times.push_back(seconds);
        std::printf("run %d %.4f (new=%d)\n", i + 1, seconds, summary.new_count);
    }
    std::sort(times.begin(), times.end());
    // Sorted times: index size/2 gives the median, or the upper middle value for an even count.
    std::printf("rows=%zu\nmedian=%.4f\n", rows, times[times.size() / 2]);
    return 0;
}
