#pragma once

#include <QString>

#include <functional>

namespace tessary {

/// What the self-check needs from outside the core: the widget toolkit's check, the
/// drag-and-drop answer and what draws the chart.
struct SelfCheckProbes
{
    std::function<QString()> widgets_version;
    std::function<bool()> dnd_available;
    /// What draws the weekly chart.
    std::function<QString()> charts_version;
};

/// Runs every check, writes the "[smoke] " lines through `out` and returns the exit status:
/// 0 when every check passed, 1 otherwise.
int run_self_check(const SelfCheckProbes& probes, const std::function<void(const QString&)>& out);

} // namespace tessary
