#pragma once

#include <QString>

#include <functional>

namespace tessary {

/// "--calendar YEAR": every non-working day of the year other than the weekly days off, one line
/// "YYYY-MM-DD<TAB>name" each through out, with the configured company days. Messages go through
/// err. Returns the exit status: 0, 2 for a year that is not one of 1970–2099, 1 when the
/// configuration cannot be loaded.
int run_calendar_mode(const QString& year_text, const std::function<void(const QString&)>& out,
                      const std::function<void(const QString&)>& err, const QString& config_path = {});

} // namespace tessary
