#include "tessary/logging.h"
#include "tessary/platform/platform.h"
#include "tessary/ui/prompter.h"
#include "tessary/ui/startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    tessary::platform::pin_local_time_zone();
    // Before the application object: DPI awareness must be set before any window exists.
    tessary::platform::enable_dpi_awareness();
    tessary::logging::setup_console_logging();

    QApplication app(argc, argv);
    tessary::ui::install_qt_japanese_translation();

    tessary::ui::QtPrompter prompter;
    tessary::ui::StartupSteps steps;
    return tessary::ui::run_startup(QApplication::arguments(), prompter, steps);
}
