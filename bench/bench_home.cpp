// bench_home <data_root> [runs]    times the home screen's refresh (count_summary + list + model
//                                  fill, with the table view attached, offscreen)
// bench_home <data_root> --sql     prints the same statements, values inlined, for the sqlite3 shell
//
// With a run count it prints one line per run, then "rows=", "median=<seconds>" and
// "peak_rss_mb=<MiB>" (the process's peak resident memory with the list loaded).

#include "tessary/core/config.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/home/home_frame.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/widgets/prompter.h"
#include "sql_text.h"
#include "bench_args.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;
using tessary::bench::inline_params;

namespace {

/// Answers nothing: the benchmark shows no boxes.
class SilentPrompter : public ui::Prompter
{
public:
    void info(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&, DefaultAnswer) override { return false; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool open_path(const QString&) override { return false; }
};

} // namespace

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* usage_text = "bench_home <data_root> [runs | --sql]";
    {
        const QStringList args = app.arguments().mid(1);
        tessary::bench::refuse_unknown_options(args, usage_text, {QStringLiteral("--sql")});
        if (args.isEmpty() || args.size() > 2 || args.at(0) == QLatin1String("--sql"))
            tessary::bench::usage_exit(usage_text);
        if (args.size() == 2 && args.at(1) != QLatin1String("--sql"))
            tessary::bench::count_arg(args.at(1), usage_text);
    }
    auto cfg = std::make_shared<InboxConfig>();
    cfg->data_root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("5");

    if (mode == QLatin1String("--sql")) {
        for (const auto& [count_sql, count_params] : IncidentRepo::count_summary_sql())
            std::printf("%s;\n", inline_params(count_sql, count_params).toUtf8().constData());
        const auto [sql, params] = IncidentRepo::list_sql({});
        std::printf("%s;\n", inline_params(sql, params).toUtf8().constData());
        return 0;
    }

    SilentPrompter prompter;
    // A window without screens of its own; the home screen below is the one measured.
    ui::InboxApp window(cfg, prompter, ui::ScreenFactories{});
    User user;
    user.login_id = QStringLiteral("bench");
    user.display_name = QStringLiteral("bench");
    window.after_login_user(user);

    QElapsedTimer build;
    build.start();
    ui::InboxHomeFrame home_frame(nullptr, window); // refreshes once while being built
    ui::InboxHomeFrame* home = &home_frame;
    home->resize(1280, 780);
    home->show();
    QApplication::processEvents();
    std::printf("first build+refresh %.4f\n", build.nsecsElapsed() / 1e9);

    const int runs = std::max(1, mode.toInt());
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        home->refresh();
        QApplication::processEvents(); // the view lays out and paints the new rows
        const double seconds = timer.nsecsElapsed() / 1e9;
        times.push_back(seconds);
        std::printf("run %d %.4f\n", i + 1, seconds);
    }
    std::sort(times.begin(), times.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%d\nmedian=%.4f\npeak_rss_mb=%.1f\n", home->model()->rowCount(), times[times.size() / 2],
                usage.ru_maxrss / 1024.0);
    return 0;
}
