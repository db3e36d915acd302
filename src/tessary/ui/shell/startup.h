#pragma once

#include "tessary/core/config.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tessary::ui {

class Prompter;

/// The steps of start-up that later parts of the program plug in; an empty step is skipped.
struct StartupSteps
{
    /// Runs the self-check and returns its exit status.
    std::function<int()> self_check;
    /// The terms-of-use gate: true to go on, false when the user declined.
    std::function<bool()> consent_gate;
    /// Builds the main window over the configuration and runs the event loop.
    std::function<void(std::shared_ptr<InboxConfig>)> run_main_window;
    /// Availability probes logged at start; each may throw.
    std::function<bool()> dnd_available;
    /// Availability probes that load a module: asked on a worker thread after the first paint
    /// when after_first_paint is set, else at once; logged when they answer.
    std::function<bool()> msg_available;
    std::function<bool()> excel_available;
    /// Runs work on the window's thread just after the first window is painted.
    std::function<void(std::function<void()> work)> after_first_paint;
};

/// Whether any argument after the program name is exactly "--smoke".
bool wants_self_check(const QStringList& args);

/// The start-up sequence after the DPI step and console logging. Returns the exit status.
int run_startup(const QStringList& args, Prompter& prompter, const StartupSteps& steps);

/// The probe's answer as "True"/"False", or "unavailable (<kind>)" when it throws.
QString safe_check(const std::function<bool()>& probe);

/// Full path of "tessary_config.yaml" in the program directory, for messages.
QString resolve_config_path_for_msg();

namespace detail {
/// Progress of the search index build at start: once the build has run for delay_ms, a dialog
/// ("indexProgressDialog") shows it and every step repaints the window; the dialog goes with the
/// returned function. Without a widget application it only counts.
std::function<void(qint64 done, qint64 total)> index_build_progress(int delay_ms = 500);
} // namespace detail

} // namespace tessary::ui
