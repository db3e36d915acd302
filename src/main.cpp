#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/db/copy_database.h"
#include "tessary/db/db.h"
#include "tessary/core/logging.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/platform/platform.h"
#include "self_check.h"
#include "tessary/services/export_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/shell/eula_dialog.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/dashboard/weekly_chart.h"
#include "tessary/ui/shell/startup.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

bool switched_off(const char* variable)
{
    const QByteArray value = qgetenv(variable);
    return !value.isEmpty() && value != "0";
}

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

} // namespace

int main(int argc, char* argv[])
{
    tessary::platform::pin_local_time_zone();
    tessary::logging::setup_console_logging();
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--copy-database-to") == 0)
            return copy_database(argc, argv, i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString());
    // Before the application object: DPI awareness must be set before any window exists.
    tessary::platform::enable_dpi_awareness();

    QApplication app(argc, argv);
    tessary::ui::install_qt_japanese_translation();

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
    steps.run_main_window = [&prompter, &app](std::shared_ptr<tessary::InboxConfig> cfg) {
        tessary::ui::theme::apply_to_application(app);
        tessary::ui::InboxApp window(std::move(cfg), prompter);
        window.show();
        window.start_document_indexing();
        QApplication::exec();
    };
    const int code = tessary::ui::run_startup(QApplication::arguments(), prompter, steps);
    tessary::db::close_kept_connections();
    return code;
}
