// Times the reporting operations on an existing data root for the peer comparison scripts
// (compare_export.sh, compare_dashboard.sh).
//
//   bench_reporting DATA_ROOT csv|xlsx OUT_DIR [RUNS]   best wall time of the export, seconds
//   bench_reporting DATA_ROOT csv-progress|xlsx-progress OUT_DIR [RUNS]
//                                                       the same with progress reports and a
//                                                       cancel flag, as the dashboard runs them
//   bench_reporting DATA_ROOT dashboard [RUNS]          best wall time of the dashboard reads
//   bench_reporting DATA_ROOT sql                       the dashboard's statements for sqlite3
//   bench_reporting DATA_ROOT waiting                   what the workbook's 待ち時間 sheet reads, as
//                                                       JSON for peer_export.py: its statement, the
//                                                       periods' first days, the working weekdays
//                                                       and the other days off
//
// Timings go to standard output as one number; log lines go to standard error.
#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/core/config.h"
#include "tessary/services/dashboard_service.h"
#include "tessary/services/waiting_time_service.h"
#include "tessary/services/export_service.h"
#include "bench_config.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>

using namespace tessary;

namespace {

double best_of(int runs, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

QString sql_literal(const QVariant& v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    QString text = v.toString();
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

/// The statement with its parameters written in, as the sqlite3 shell takes it.
QString inline_params(const DashboardService::Statement& st)
{
    QString out;
    int next = 0;
    for (const QChar c : st.sql) {
        if (c == u'?' && next < st.params.size())
            out += sql_literal(st.params.at(next++));
        else
            out += c;
    }
    return out;
}

int usage()
{
    std::fputs("usage: bench_reporting DATA_ROOT csv|xlsx|csv-progress|xlsx-progress OUT_DIR [RUNS] | dashboard [RUNS]"
               " | sql | waiting\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 5)
        return usage();
    for (const QString& a : args.mid(1))
        if (a.startsWith(QLatin1Char('-')))
            return usage();
    for (qsizetype i = 3; i < args.size(); ++i)
        if (!(i == 3 && args.at(2) != QLatin1String("dashboard")) && args.at(i).toInt() < 1)
            return usage();
    const InboxConfig cfg = tessary::bench::bench_config(args.at(1));
    const QString mode = args.at(2);
    QTextStream out(stdout);

    if (mode == QLatin1String("sql")) {
        for (const auto& st : DashboardService::dashboard_statements(7))
            out << inline_params(st) << ";\n";
        // The 待ち時間 tab reads with the dashboard, for the period it opens on.
        out << inline_params(WaitingTimeService::statement(WaitingTimeService::Period::ThisMonth)) << ";\n";
        return 0;
    }
    if (mode == QLatin1String("waiting") && args.size() == 3) {
        const std::vector<WaitingTimeService::Period> periods(std::begin(WaitingTimeService::ALL_PERIODS),
                                                              std::end(WaitingTimeService::ALL_PERIODS));
        const QDate today = clock::today();
        QJsonArray starts;
        for (const auto p : periods)
            starts.append(QJsonArray{WaitingTimeService::period_label(p),
                                     WaitingTimeService::period_start(p, today).toString(Qt::ISODate)});
        QJsonArray weekdays;
        for (const int d : cfg.working_weekdays)
            weekdays.append(d);
        // The days off beyond the weekly ones, over the years the seeded incidents span.
        const auto calendar = WorkCalendar::of(cfg);
        QJsonArray days_off;
        for (int year = today.year() - 15; year <= today.year() + 1; ++year)
            for (const auto& day : calendar->days_off(year))
                if (!calendar->is_weekly_day_off(day.date))
                    days_off.append(day.date.toString(Qt::ISODate));
        const QJsonObject o{{QStringLiteral("sql"), inline_params(WaitingTimeService::statement(periods))},
                            {QStringLiteral("periods"), starts},
                            {QStringLiteral("working_weekdays"), weekdays},
                            {QStringLiteral("days_off"), days_off}};
        out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << "\n";
        return 0;
    }
    if (mode == QLatin1String("dashboard")) {
        const int runs = args.size() > 3 ? args.at(3).toInt() : 5;
        size_t sink = 0;
        const double t = best_of(runs, [&] {
            sink += DashboardService::get_dashboard_summary(cfg).status_counts.size();
            sink += DashboardService::get_assignee_summary(cfg).size();
            sink += DashboardService::get_source_summary(cfg).size();
            sink += DashboardService::get_category_summary(cfg).size();
            sink += DashboardService::list_overdue_incidents(cfg).size();
            sink += DashboardService::list_stale_incidents(cfg, 7).size();
            sink += DashboardService::list_due_soon_incidents(cfg).size();
            sink += DashboardService::get_weekly_summary(cfg, 12).size();
            sink += size_t(WaitingTimeService::get_report(cfg, WaitingTimeService::Period::ThisMonth).incident_count);
        });
        std::fprintf(stderr, "dashboard rows read: %zu\n", sink);
        out << QString::number(t, 'f', 4) << "\n";
        return 0;
    }
    const bool progress = mode.endsWith(QLatin1String("-progress"));
    const QString kind = progress ? mode.chopped(9) : mode;
    if ((kind == QLatin1String("csv") || kind == QLatin1String("xlsx")) && args.size() > 3) {
        const QString out_dir = args.at(3);
        const int runs = args.size() > 4 ? args.at(4).toInt() : 3;
        // What the dashboard's worker hands over: atomics the window reads on a timer.
        std::atomic<qint64> done{0}, total{0};
        std::atomic<bool> cancel{false};
        ExportControl control;
        if (progress) {
            control.progress = [&](qint64 d, qint64 t) {
                done.store(d, std::memory_order_relaxed);
                total.store(t, std::memory_order_relaxed);
            };
            control.cancel = &cancel;
        }
        const double t = best_of(runs, [&] {
            if (kind == QLatin1String("csv"))
                export_incidents_csv(cfg, true, out_dir, control);
            else
                export_management_excel(cfg, true, out_dir, control);
        });
        if (progress)
            std::fprintf(stderr, "progress reported: %lld of %lld\n", static_cast<long long>(done.load()),
                         static_cast<long long>(total.load()));
        out << QString::number(t, 'f', 4) << "\n";
        return 0;
    }
    return usage();
}
