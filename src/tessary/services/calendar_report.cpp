/*
 * Runs the calendar command. It checks the year text, loads the configuration and writes the
 * year's days off through out, one per line. Usage and error messages go through err, and the
 * return value is the exit status.
 */
#include "tessary/services/calendar_report.h"

#include "tessary/core/calendar.h"
#include "tessary/core/config.h"
#include "tessary/core/strings.h"

#include <QRegularExpression>

namespace tessary {

int run_calendar_mode(const QString& year_text, const std::function<void(const QString&)>& out,
                      const std::function<void(const QString&)>& err, const QString& config_path)
{
    const QString text = year_text.trimmed();
    // A blank argument, or one that looks like another option, gets the usage text rather than a
    // range message.
    if (text.isEmpty() || text.startsWith(QLatin1String("--"))) {
        err(S::CAL_USAGE);
        return 2;
    }
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    // Text that is not one to nine digits becomes 0 and so takes the out-of-range path with the
    // text as typed; nine digits always fit in an int.
    const int year = digits.match(text).hasMatch() ? text.toInt() : 0;
    if (!calendar::is_supported_year(year)) {
        err(S::fill(S::CAL_YEAR_OUT_OF_RANGE, {{"year", text}}));
        return 2;
    }
    std::shared_ptr<InboxConfig> cfg;
    try {
        // Listing days off needs no data folder.
        cfg = read_config(config_path);
    } catch (const std::exception& e) {
        err(S::fill(S::CAL_CONFIG_ERROR, {{"error", QString::fromUtf8(e.what())}}));
        return 1;
    }
    // A forecast year still lists its days; the note goes through err so that out carries only the
    // dated lines.
    if (calendar::is_forecast_year(year))
        err(S::fill(S::CAL_FORECAST_NOTE, {{"year", QString::number(year)}}));
    for (const calendar::Holiday& day : WorkCalendar(*cfg).days_off(year))
        out(day.date.toString(Qt::ISODate) + QLatin1Char('\t') + day.name);
    return 0;
}

} // namespace tessary
