// Times the dashboard screen's refresh on an existing data root: the seven reads (the weekly one
// included) and filling every table and the chart, with the screen shown offscreen and its
// events processed, as a user waits for it.
//
//   bench_dashboard_ui DATA_ROOT [RUNS]   best wall time of one refresh, seconds
#include "tessary/core/config.h"
#include "tessary/core/models.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/widgets/prompter.h"
#include "bench_config.h"
#include "bench_args.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <limits>

using namespace tessary;

namespace {

/// No box may open in a benchmark; every question answers no.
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const char* usage = "bench_dashboard_ui DATA_ROOT [RUNS]";
    tessary::bench::refuse_unknown_options(args.mid(1), usage);
    if (args.size() < 2 || args.size() > 3)
        tessary::bench::usage_exit(usage);
    auto cfg = std::make_shared<InboxConfig>(tessary::bench::bench_config(args.at(1)));
    const int runs = args.size() > 2 ? int(tessary::bench::count_arg(args.at(2), usage)) : 5;

    SilentPrompter prompter;
    ui::InboxApp window(cfg, prompter);
    User user;
    user.login_id = QStringLiteral("bench");
    user.display_name = QStringLiteral("bench");
    user.role = UserRole::ADMIN;
    window.after_login_user(user);
    window.resize(1280, 780);
    window.show();
    window.show_dashboard();
    auto* frame = qobject_cast<ui::DashboardFrame*>(window.screen(QStringLiteral("dashboard")));
    if (!frame)
        return 1;
    QApplication::processEvents();

    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        frame->refresh();
        QApplication::processEvents();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    QTextStream(stdout) << QString::number(best, 'f', 4) << "\n";
    return 0;
}
