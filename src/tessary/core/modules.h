#pragma once

// The program's own modules: shared libraries it loads on first use rather than at start-up, so
// that the libraries under them cost nothing while the first window is being shown. Each module
// exports one function returning its table, whose first member is the int abi.

#include <QString>
#include <QStringList>

namespace tessary::modules {

struct Loaded
{
    const void* table = nullptr; // the module's table, null when none loaded
    QString reason; // why not, when it is null
};

/// Beside the executable (a build, the portable folder, Windows), then the installed layout's
/// module folder relative to it.
QStringList default_dirs();

/// The first module called name in dirs whose entry answers with a table of this abi; one that
/// does not is unloaded again. Logs the outcome. Never throws.
Loaded load(const char* name, const char* entry, int abi, const QStringList& dirs = default_dirs());

} // namespace tessary::modules
