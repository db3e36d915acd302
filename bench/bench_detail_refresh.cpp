// bench_detail_refresh [runs]
//
// Times IncidentDetailFrame::refresh for an incident with 1,000 history events (a tenth of them
// notes) and 200 files, offscreen, in a temporary data root. Prints one line per run and last
// "median=<seconds>" (the goal is under 0.2 s).

#include "tessary/core/config.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/incident/incident_detail_frame.h"
#include "tessary/ui/widgets/prompter.h"
#include "bench_args.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    // The platform plugin is chosen when QApplication is built, so the offscreen setting must come
    // first; the frame can then show and paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* usage = "bench_detail_refresh [runs]";
    const QStringList args = app.arguments().mid(1);
    if (args.size() > 1)
        tessary::bench::usage_exit(usage);
    // Ten runs unless a count is given. count_arg rejects text such as "--help" or "0" with the
    // usage and status 2 before any folder is made.
    const int runs = args.isEmpty() ? 10 : int(tessary::bench::count_arg(args.at(0), usage));
    // The temporary folder and its database are removed when main returns, so each invocation
    // builds its fixture from an empty data root.
    QTemporaryDir tmp;
    auto cfg = std::make_shared<InboxConfig>();
    cfg->data_root = tmp.filePath(QStringLiteral("data"));
    QDir().mkpath(cfg->resolved_files_root());
    db::init_db(*cfg);

    const QString actor = QStringLiteral("法務 太郎");
    const qint64 id = IncidentService::create_manual_incident(
        *cfg, {.title = QStringLiteral("ベンチマーク案件"), .actor = actor,
               .body_text = QStringLiteral("ご確認をお願いします。\n").repeated(40)});
    // File rows are written straight through the repository with a stored_path that does not
    // exist, so no file is copied and only the rows cost time. Kinds cycle through FileKind::ALL
    // by i modulo its size, and sizes grow by 997 bytes per row, e.g. i = 3 gives 1000 + 2991 =
    // 3991.
    for (int i = 0; i < 200; ++i)
        IncidentFileRepo::add_file(*cfg, {.incident_id = id,
                                          .file_kind = FileKind::ALL[i % FileKind::ALL.size()],
                                          .original_filename = QStringLiteral("契約書_第%1版.docx").arg(i),
                                          .stored_filename = QStringLiteral("stored_%1.docx").arg(i),
                                          .stored_path = QStringLiteral("/nonexistent/stored_%1.docx").arg(i),
                                          .file_ext = QStringLiteral("docx"),
                                          .size_bytes = 1000 + i * 997,
                                          .sha256 = QString(64, QLatin1Char('0')),
                                          .uploaded_by = actor});
    // created + 99 notes (two events each with their note rows) + status and assignee changes.
    for (int i = 0; i < 99; ++i)
        IncidentService::add_note(*cfg, id, QStringLiteral("第%1回の打合せメモ。相手方の修正案を確認し、条項の修正を依頼した。").arg(i),
                                  actor);
    // Whatever number of events the creation and the notes produced, the loop below tops the total
    // up to exactly 1000. If there were already more, remaining is negative and nothing is added.
    const int remaining = 1000 - static_cast<int>(IncidentTimelineRepo::list_events(*cfg, id).size());
    for (int i = 0; i < remaining; ++i) {
        // Even steps add a status change and odd steps an assignee change, so the two kinds split
        // the filler about evenly.
        if (i % 2 == 0)
            IncidentTimelineRepo::add_event(*cfg, id, TimelineEvent::STATUS_CHANGED,
                                            QStringLiteral("ステータスを変更しました：法務対応中 → 依頼者確認中\nコメント：回答待ち"),
                                            actor);
        else
            IncidentTimelineRepo::add_event(*cfg, id, TimelineEvent::ASSIGNED,
                                            QStringLiteral("担当者を変更しました：法務 太郎 → 法務 花子"), actor);
    }

    ui::QtPrompter prompter;
    ui::InboxApp window(cfg, prompter);
    window.current_user = actor;
    // The frame reads its incident through this window, whose current_user is set just before.
    ui::IncidentDetailFrame frame(nullptr, window, id);
    frame.resize(1280, 900);
    frame.show();
    // The first show's layout and paint happen here, before the timer, so run 1 measures a refresh
    // and not the initial build.
    QApplication::processEvents();

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        frame.refresh();
        QApplication::processEvents(); // layout and paint of what changed
        const double seconds = timer.nsecsElapsed() / 1e9;
        times.push_back(seconds);
        std::printf("run %d %.4f\n", i + 1, seconds);
    }
    // The counts are read back after the runs to show the fixture really held the intended numbers
    // of events and files.
    std::printf("events=%zu files=%zu\n", IncidentTimelineRepo::list_events(*cfg, id).size(),
                IncidentFileRepo::list_files(*cfg, id).size());
    std::sort(times.begin(), times.end());
    // After sorting, index size/2 is the median for odd counts and the upper middle value for even
    // ones, e.g. 10 runs give index 5.
    std::printf("median=%.4f\n", times[times.size() / 2]);
    return 0;
}
