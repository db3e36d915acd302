#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessary {

struct InboxConfig;

/// Working days as a Japanese office counts them: national holidays by rule, the company's own
/// days off from the configuration, and the weekly days off.
namespace calendar {

inline constexpr int FIRST_YEAR = 1970;
inline constexpr int LAST_YEAR = 2099;
/// The last year whose holidays the official gazette has fixed (the equinox days are announced in
/// February of the year before). Later years are computed the same way but are a forecast.
inline constexpr int LAST_GAZETTE_YEAR = 2027;
/// A configuration must have a working day within this many days after any date: the business-day
/// counts look for the next working day, and a calendar without one would have them look forever.
inline constexpr int MAX_DAYS_WITHOUT_WORKING_DAY = 366;

struct Holiday
{
    QDate date;
    QString name;
};

/// Whether the year lies in the supported range.
bool is_supported_year(int year);
/// Whether the year's holidays are computed ahead of the gazette.
bool is_forecast_year(int year);

/// The national holidays of one year in date order, with 振替休日 and 国民の休日 named as such.
/// Empty outside the supported range.
QList<Holiday> national_holidays(int year);
/// The name of the national holiday on that day, or an empty text.
QString national_holiday_name(const QDate& day);

/// Day of 春分の日 / 秋分の日 in March / September by the standard formula (valid 1900–2150).
int vernal_equinox_day(int year);
int autumnal_equinox_day(int year);

} // namespace calendar

/// One configuration's working-day calendar. Built once (tables for the whole supported range),
/// then read-only: safe to share between threads.
class WorkCalendar
{
public:
    /// Monday to Friday with the national holidays and no company days.
    WorkCalendar();
    explicit WorkCalendar(const InboxConfig& cfg);

    /// The calendar of a configuration, built once per distinct set of company days and kept.
    static std::shared_ptr<const WorkCalendar> of(const InboxConfig& cfg);

    bool is_working_day(const QDate& day) const;
    /// Whether the day falls on a weekday that is not worked.
    bool is_weekly_day_off(const QDate& day) const;
    /// The holiday's name, 会社休日 for a company day, or an empty text (a working day or a plain
    /// weekly day off).
    QString day_off_name(const QDate& day) const;

    /// Every non-working day of the year other than the plain weekly days off, in date order.
    QList<calendar::Holiday> days_off(int year) const;

    /// Working days in (from, to]: 0 when to is not after from, negative when to is before from.
    int business_days_between(const QDate& from, const QDate& to) const;
    /// The n-th working day after the day (n >= 1). Should no working day follow within
    /// MAX_DAYS_WITHOUT_WORKING_DAY days (a calendar the configuration check would refuse), the
    /// search stops there and that day is the answer.
    QDate add_business_days(const QDate& from, int n) const;

    /// The first day after which no working day comes within `days` days, or none. Checked from
    /// a year before the supported range to nine years after it (past the eight years without a
    /// 29 February around 2100) and around every one-off company day; later years repeat these.
    std::optional<QDate> first_day_without_working_day_within(int days) const;

    /// The last day that still counts as due soon from today: due dates after today and up to
    /// this day lie within `window` business days.
    QDate due_soon_limit(const QDate& today, int window) const;
    /// Business days left to a due date (text whose first ten characters read YYYY-MM-DD) when it
    /// lies after today and within the window; none otherwise.
    std::optional<int> due_soon_days(const QString& due_text, const QDate& today, int window) const;

private:
    void build(const QList<int>& working_weekdays);
    /// Working days from the table's start up to and including the day.
    int working_days_through(const QDate& day) const;

    bool m_working_weekday[8] = {false, true, true, true, true, true, false, false};
    QSet<int> m_company_month_days; // month * 100 + day
    QSet<QDate> m_extra_days;
    QDate m_first;
    std::vector<int> m_cumulative; // working days in [m_first, m_first + i]
};

} // namespace tessary
