#include "command_line.h"
#include "first_paint_probe.h"
#include "tessary/buildconfig.h"
#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/core/strings.h"
#include "tessary/db/copy_database.h"
#include "tessary/db/db.h"
#include "tessary/core/logging.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/platform/platform.h"
#include "self_check.h"
#include "tessary/services/calendar_report.h"
#include "tessary/services/backup_service.h"
#include "tessary/services/export_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/daily_backup.h"
#include "tessary/ui/shell/instance_handoff.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/shell/eula_dialog.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/dashboard/weekly_chart.h"
#include "tessary/ui/shell/startup.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcMain, "tessary.main")

bool switched_off(const char* variable)
{
    const QByteArray value = qgetenv(variable);
    return !value.isEmpty() && value != "0";
}

/// A command-line mode's own output: standard output, which only it writes (the log goes to
/// standard error).
void print_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void print_error(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

/// "--copy-database-to <postgresql://...>": moves the configured SQLite database to a server,
/// without any window (it runs on a machine without a display as well).
int copy_database(int argc, char* argv[], const QString& target)
{
    QCoreApplication app(argc, argv);
    if (target.isEmpty() || target.startsWith(QLatin1String("--"))) {
        print_error(QStringLiteral("使い方: quorin-inbox --copy-database-to postgresql://ユーザー@ホスト:ポート/データベース名"));
        return 2;
    }
    try {
        const auto cfg = tessary::load_config();
        const auto counts = tessary::db::copy_database_to(*cfg, target, print_line);
        return counts.isEmpty() ? 1 : 0;
    } catch (const std::exception& e) {
        print_error(QStringLiteral("コピーできませんでした: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

/// "--backup", "--verify-backup", "--restore-backup --to", "--list-backups": without any window.
int backup_mode(int argc, char* argv[], const tessary::CommandLine& cl)
{
    using Mode = tessary::CommandLine::Mode;
    using tessary::BackupService;
    QCoreApplication app(argc, argv);
    const auto error_text = [](const std::exception& e) { return QString::fromUtf8(e.what()); };
    if (cl.mode == Mode::VerifyBackup) {
        const auto problems = BackupService::verify(cl.backup_path);
        if (problems.isEmpty()) {
            print_line(S::BACKUP_CLI_OK);
            return 0;
        }
        for (const auto& p : problems)
            print_line(p.line());
        return 1;
    }
    if (cl.mode == Mode::RestoreBackup) {
        if (cl.backup_path.isEmpty() || cl.restore_to.isEmpty()) {
            print_error(S::BACKUP_CLI_RESTORE_USAGE);
            return 2;
        }
        try {
            const auto restored = BackupService::restore(cl.backup_path, cl.restore_to);
            print_line(S::BACKUP_CLI_RESTORED);
            print_line(restored.config_line);
            return 0;
        } catch (const std::exception& e) {
            print_error(S::fill(S::BACKUP_CLI_RESTORE_FAILED, {{"error", error_text(e)}}));
            return 1;
        }
    }
    try {
        const auto cfg = tessary::load_config();
        if (cl.mode == Mode::ListBackups) {
            for (const auto& g : BackupService::list(cfg->resolved_backup_root()))
                print_line(QStringLiteral("%1\t%2\t%3\t%4")
                               .arg(QDir::toNativeSeparators(g.path), g.created_at)
                               .arg(g.incidents)
                               .arg(g.size_bytes));
            return 0;
        }
        // As at every start: a new data root gets its schema, an older one the current one.
        tessary::db::init_db(*cfg);
        const auto made = BackupService::create(*cfg);
        for (const QString& w : made.warnings)
            print_error(w);
        print_line(QDir::toNativeSeparators(made.path));
        return 0;
    } catch (const std::exception& e) {
        print_error(S::fill(cl.mode == Mode::ListBackups ? S::BACKUP_CLI_LIST_FAILED : S::BACKUP_CLI_FAILED,
                            {{"error", error_text(e)}}));
        return 1;
    }
}

/// Runs work once, right after the first window has been painted: what only decorates or needs
/// no window then does not hold up the first screen.
class AfterFirstPaint : public QObject
{
public:
    /// With a window: after that window's first paint, not an earlier dialog's; it goes with the
    /// window, work and all.
    explicit AfterFirstPaint(std::function<void()> work, QWidget* window = nullptr)
        : QObject(window ? static_cast<QObject*>(window) : QCoreApplication::instance()), m_work(std::move(work)),
          m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_work && event->type() == QEvent::Paint && watched->isWidgetType()
            && (!m_window || static_cast<QWidget*>(watched)->window() == m_window)) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(m_work, nullptr));
        }
        return false;
    }

private:
    std::function<void()> m_work;
    const QWidget* m_window;
};

QStringList raw_arguments(int argc, char* argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char* argv[])
{
    tessary::platform::pin_local_time_zone();
    tessary::logging::setup_console_logging();
    // The per-user folders (data, configuration) are named after the program, with no maker folder.
    QCoreApplication::setApplicationName(QStringLiteral("Quorin_Inbox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARY_VERSION));

    // The modes without a window are told apart before any application object exists.
    using Mode = tessary::CommandLine::Mode;
    const tessary::CommandLine early = tessary::parse_command_line(raw_arguments(argc, argv));
    if (early.mode != Mode::Window && early.mode != Mode::SelfCheck)
        tessary::platform::attach_parent_console();
    switch (early.mode) {
    case Mode::Version:
        print_line(tessary::version_line());
        return 0;
    case Mode::Help:
        print_line(S::CLI_USAGE);
        return 0;
    case Mode::Invalid:
        print_error(S::fill(S::CLI_BAD_OPTION, {{"detail", early.error}}) + QLatin1Char('\n'));
        print_error(S::CLI_USAGE);
        return 2;
    case Mode::CopyDatabase:
        return copy_database(argc, argv, early.copy_target);
    case Mode::Calendar: {
        QCoreApplication app(argc, argv);
        return tessary::run_calendar_mode(early.calendar_year, print_line, print_error);
    }
    case Mode::Backup:
    case Mode::VerifyBackup:
    case Mode::RestoreBackup:
    case Mode::ListBackups:
        return backup_mode(argc, argv, early);
    case Mode::Window:
    case Mode::SelfCheck:
        break;
    }

    // Before the application object: DPI awareness must be set before any window exists.
    tessary::platform::enable_dpi_awareness();

    QApplication app(argc, argv);
    // Seven decoded sizes; until they are set the desktop shows the program's own icon (the
    // .desktop entry, the Windows resource).
    new AfterFirstPaint([] {
        QIcon icon;
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
        QApplication::setWindowIcon(icon);
    });
    // After the icon's filter: event filters run newest first, so the probe sees the paint first.
    tessary::FirstPaintProbe::install_if_asked(app);
    tessary::ui::install_qt_japanese_translation();
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSARY_APP_ID));

    // The files again from the application's own arguments: on Windows those keep every
    // character of a file name, which the local 8-bit argv may not.
    const QStringList files = tessary::parse_command_line(QApplication::arguments()).files;
    const QString handoffName = tessary::platform::instance_socket_name();
    if (early.mode == Mode::Window && !files.isEmpty() && tessary::ui::hand_off_files(files, handoffName)) {
        tessary::logging::info(lcMain(),
                               QStringLiteral("ファイル %1 件を起動中のウィンドウに渡しました").arg(files.size()));
        return 0;
    }

    // Optional facilities can be switched off to run (and check) the program without them.
    if (switched_off("TESSARY_DISABLE_XLSX"))
        tessary::set_excel_available_override(false);
    if (switched_off("TESSARY_DISABLE_MSG"))
        tessary::msg::set_msg_reader_forced_unavailable(true);

    tessary::ui::QtPrompter prompter;
    tessary::ui::StartupSteps steps;
    steps.self_check = [] {
        return tessary::run_self_check({.widgets_version = [] { return QString::fromLatin1(qVersion()); },
                                        .dnd_available = tessary::ui::is_dnd_available,
                                        .charts_version = tessary::ui::charts_version},
                                       print_line);
    };
    steps.consent_gate = [&prompter] { return tessary::ui::check_eula_or_block_startup(prompter); };
    steps.dnd_available = tessary::ui::is_dnd_available;
    // A facility that cannot be loaded raises, so the start line says why it is missing.
    steps.msg_available = [] {
        if (!tessary::msg::is_msg_reader_available())
            throw tessary::Error(tessary::msg::msg_reader_unavailable_reason(), "ImportError");
        return true;
    };
    steps.excel_available = [] {
        tessary::xlsx_writer_version(); // throws ExcelNotAvailable when the writer is missing
        return true;
    };
    // One turn of the event loop after the paint's own follow-ups, the start-up timing probe's
    // exit among them: what runs after the first paint is not counted as start-up.
    steps.after_first_paint = [](std::function<void()> work) {
        new AfterFirstPaint([work = std::move(work)] { QTimer::singleShot(0, work); });
    };
    steps.run_main_window = [&prompter, &files, &handoffName](std::shared_ptr<tessary::InboxConfig> cfg) {
        tessary::ui::InboxApp window(std::move(cfg), prompter);
        // Later starts by this user hand their files to this window, from just after its first
        // paint on: listening needs no window, so it does not hold up the first screen.
        std::unique_ptr<tessary::ui::HandoffServer> handoff;
        new AfterFirstPaint(
            [&] {
                handoff = std::make_unique<tessary::ui::HandoffServer>(
                    handoffName, [&window](const QStringList& paths) { window.open_files(paths); });
            },
            &window);
        window.open_files(files);
        window.show();
        // Reading stored documents needs no window: it starts once the first screen is up,
        // so the start-up does not share the processor with it.
        QTimer::singleShot(std::chrono::seconds(1), &window, [&window] { window.start_document_indexing(); });
        // The day's backup, if it is due and this instance takes it: first a little after start.
        auto* backup = new tessary::ui::DailyBackup(window.cfg, window.statusBar(), &window);
        QTimer::singleShot(std::chrono::minutes(2), backup, &tessary::ui::DailyBackup::check);
        QApplication::exec();
    };
    // Before the consent screen, so it shows the same focus rings and colours as the rest.
    tessary::ui::theme::apply_to_application(app);
    const int code = tessary::ui::run_startup(QApplication::arguments(), prompter, steps);
    tessary::db::close_kept_connections();
    return code;
}
