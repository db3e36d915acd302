/*
 * Computes Japan's national holidays for each supported year by rule, and builds a working-day
 * calendar for each configuration on top of them. named_holidays lists the statutory days of a
 * year, and compute_year adds substitute days and in-between days to them. all_years and by_date
 * then keep every year of the range in function-local statics, built on first use. WorkCalendar
 * combines those holidays with the configured month-day and one-off company days and with the
 * worked weekdays. It then fills a cumulative count of working days over the whole range, so a
 * business-day difference becomes two table reads. WorkCalendar::of shares one built calendar per
 * distinct configuration key, under a mutex.
 */
#include "tessary/core/calendar.h"

#include "tessary/core/clock.h"
#include "tessary/core/config.h"
#include "tessary/core/strings.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessary {

namespace calendar {

namespace {

/// The n-th Monday of the month (n >= 1).
QDate nth_monday(int year, int month, int n)
{
    const QDate first(year, month, 1);
    // Qt numbers Monday 1 to Sunday 7, so (8 - dayOfWeek) % 7 is the distance from the 1st to the
    // first Monday. Example: a 1st on a Wednesday (3) gives 5, so the first Monday is the 6th. A
    // 1st that is already a Monday gives 0.
    const int to_monday = (8 - first.dayOfWeek()) % 7;
    return first.addDays(to_monday + 7 * (n - 1));
}

/// Days whose date the special laws of 2020 and 2021 moved (the Olympic Games), and the days the
/// laws of 1989, 1990, 1993 and 2019 made holidays once.
struct Override
{
    int year;
    const char* name;
    int month;
    int day;
};
// Each entry replaces the rule date of the holiday with the same name in that year. The name must
// match the text added in named_holidays exactly, or the rule date stays in the list as well.
const Override MOVED[] = {
    {2020, "海の日", 7, 23},       {2020, "スポーツの日", 7, 24}, {2020, "山の日", 8, 10},
    {2021, "海の日", 7, 22},       {2021, "スポーツの日", 7, 23}, {2021, "山の日", 8, 8},
};
// These are added on top of the rule days for their year only; nothing is removed for them.
const Override ONCE[] = {
    {1989, "昭和天皇の大喪の礼", 2, 24},
    {1990, "即位礼正殿の儀", 11, 12},
    {1993, "皇太子徳仁親王の結婚の儀", 6, 9},
    {2019, "即位の日", 5, 1},
    {2019, "即位礼正殿の儀", 10, 22},
};

/// The holidays the law names (国民の祝日 and the one-off days counted as such), before the
/// substitute and in-between days.
QMap<QDate, QString> named_holidays(int year)
{
    // QMap keeps the days sorted by date, and compute_year's output order relies on that.
    // Inserting an existing date overwrites its name.
    QMap<QDate, QString> days;
    auto add = [&days, year](int month, int day, const char* name) {
        days.insert(QDate(year, month, day), QString::fromUtf8(name));
    };
    auto add_date = [&days](const QDate& date, const char* name) { days.insert(date, QString::fromUtf8(name)); };

    add(1, 1, "元日");
    // From 2000 this is the second Monday of January; before 2000 it is fixed on 15 January.
    add_date(year >= 2000 ? nth_monday(year, 1, 2) : QDate(year, 1, 15), "成人の日");
    add(2, 11, "建国記念の日");
    if (year >= 2020)
        add(2, 23, "天皇誕生日");
    // The equinox days come from the formula, not from a table. That is why years after
    // LAST_GAZETTE_YEAR count as forecasts.
    add(3, vernal_equinox_day(year), "春分の日");
    if (year <= 1988)
        add(4, 29, "天皇誕生日");
    else if (year <= 2006)
        add(4, 29, "みどりの日");
    else
        add(4, 29, "昭和の日");
    add(5, 3, "憲法記念日");
    if (year >= 2007)
        add(5, 4, "みどりの日");
    add(5, 5, "こどもの日");
    if (year >= 2003)
        add_date(nth_monday(year, 7, 3), "海の日");
    else if (year >= 1996)
        add(7, 20, "海の日");
    if (year >= 2016)
        add(8, 11, "山の日");
    add_date(year >= 2003 ? nth_monday(year, 9, 3) : QDate(year, 9, 15), "敬老の日");
    add(9, autumnal_equinox_day(year), "秋分の日");
    if (year >= 2020)
        add_date(nth_monday(year, 10, 2), "スポーツの日");
    else if (year >= 2000)
        add_date(nth_monday(year, 10, 2), "体育の日");
    else
        add(10, 10, "体育の日");
    add(11, 3, "文化の日");
    add(11, 23, "勤労感謝の日");
    if (year >= 1989 && year <= 2018)
        add(12, 23, "天皇誕生日");

    // For a moved holiday, the first entry with the same name is erased before the new date is
    // added. Example: in 2020, スポーツの日 at 12 October (second Monday) is replaced by 24 July. The
    // loop breaks right after erase because the iterator is no longer usable.
    for (const Override& o : MOVED) {
        if (o.year != year)
            continue;
        const QString name = QString::fromUtf8(o.name);
        for (auto it = days.begin(); it != days.end(); ++it)
            if (it.value() == name) {
                days.erase(it);
                break;
            }
        add(o.month, o.day, o.name);
    }
    for (const Override& o : ONCE)
        if (o.year == year)
            add(o.month, o.day, o.name);
    return days;
}

// Named holidays on a Sunday before this date get no substitute day.
const QDate SUBSTITUTE_FROM(1973, 4, 12);   // 振替休日 begins
const QDate IN_BETWEEN_FROM(1985, 12, 27);  // 国民の休日 begins

QList<Holiday> compute_year(int year)
{
    const QMap<QDate, QString> named = named_holidays(year);
    QMap<QDate, QString> all = named;
    const QString substitute = QStringLiteral("振替休日");
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        const QDate day = it.key();
        // Only a named holiday that falls on a Sunday produces a substitute.
        if (day < SUBSTITUTE_FROM || day.dayOfWeek() != Qt::Sunday)
            continue;
        // Example for 2007 and later: 3 May 2015 is a Sunday, and 4 and 5 May are named holidays,
        // so the substitute lands on 6 May.
        QDate next = day.addDays(1);
        // Until 2006 simply the next day; from 2007 the next day that is no holiday itself.
        if (year >= 2007)
            while (named.contains(next))
                next = next.addDays(1);
        // A substitute that would fall into the following year is left out of this year's list.
        if (next.year() == year)
            all.insert(next, substitute);
    }
    // An in-between day lies between two named holidays one day apart on each side. Substitutes do
    // not count as neighbours, because both ends are checked in named only. Example for 2015: 21
    // September (third Monday) and the equinox on 23 September make Tuesday the 22nd 国民の休日.
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        const QDate between = it.key().addDays(1);
        if (between >= IN_BETWEEN_FROM && named.contains(between.addDays(1)) && !all.contains(between)
            && between.dayOfWeek() != Qt::Sunday)
            all.insert(between, QStringLiteral("国民の休日"));
    }
    // Copying from the QMap gives the list in date order.
    QList<Holiday> out;
    out.reserve(all.size());
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

/// Every year of the supported range, computed once.
const QList<QList<Holiday>>& all_years()
{
    // Built on the first call and indexed by year - FIRST_YEAR; C++ makes this static's
    // initialisation happen once even across threads.
    static const QList<QList<Holiday>> years = [] {
        QList<QList<Holiday>> list;
        for (int y = FIRST_YEAR; y <= LAST_YEAR; ++y)
            list.append(compute_year(y));
        return list;
    }();
    return years;
}

const QHash<QDate, QString>& by_date()
{
    // Flattens all years into one date lookup. Each date carries one name because compute_year's
    // map holds one per date.
    static const QHash<QDate, QString> map = [] {
        QHash<QDate, QString> m;
        for (const QList<Holiday>& year : all_years())
            for (const Holiday& h : year)
                m.insert(h.date, h.name);
        return m;
    }();
    return map;
}

/// The standard approximation: constant + 0.242194 × (year − 1980) − leap days since 1980,
/// with constants per range.
int equinox_day(int year, double before_1980, double until_2099, double from_2100)
{
    // Example: the 2015 vernal equinox is 20.8431 + 0.242194 × 35 − 8 = 21.32, which floors to 21
    // March. Before 1980 the leap count is taken from 1983 and truncated toward zero, e.g. 1975
    // gives −8/4 = −2.
    const double base = year < 1980 ? before_1980 : (year <= 2099 ? until_2099 : from_2100);
    const int leaps = year < 1980 ? (year - 1983) / 4 : (year - 1980) / 4; // truncated toward zero
    return int(std::floor(base + 0.242194 * (year - 1980) - leaps));
}

} // namespace

bool is_supported_year(int year)
{
    return year >= FIRST_YEAR && year <= LAST_YEAR;
}

bool is_forecast_year(int year)
{
    return year > LAST_GAZETTE_YEAR;
}

int vernal_equinox_day(int year)
{
    return equinox_day(year, 20.8357, 20.8431, 21.8510);
}

int autumnal_equinox_day(int year)
{
    return equinox_day(year, 23.2588, 23.2488, 24.2488);
}

QList<Holiday> national_holidays(int year)
{
    // A year outside the range gives an empty list rather than an error.
    return is_supported_year(year) ? all_years().at(year - FIRST_YEAR) : QList<Holiday>{};
}

QString national_holiday_name(const QDate& day)
{
    return by_date().value(day);
}

} // namespace calendar

WorkCalendar::WorkCalendar()
{
    // Weekday numbers follow Qt, 1 = Monday through 5 = Friday.
    build({1, 2, 3, 4, 5});
}

WorkCalendar::WorkCalendar(const InboxConfig& cfg)
{
    for (const QString& text : cfg.company_holidays) {
        // Month-day text is read as a date in 2000, a leap year, so "02-29" is accepted. It is
        // stored as month × 100 + day, e.g. "12-29" gives 1229. Unreadable texts are skipped
        // silently here; validate in config reports them.
        const QDate d = QDate::fromString(QString(QStringLiteral("2000-") + text), Qt::ISODate);
        if (d.isValid())
            m_company_month_days.insert(d.month() * 100 + d.day());
    }
    for (const QString& text : cfg.extra_holidays) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            m_extra_days.insert(d);
    }
    // build has to run after the company days are filled in, because it calls is_working_day for
    // every day of the range.
    build(cfg.working_weekdays);
}

void WorkCalendar::build(const QList<int>& working_weekdays)
{
    // Index 0 is never a weekday number, so it stays false.
    for (int i = 0; i < 8; ++i)
        m_working_weekday[i] = working_weekdays.contains(i);
    m_first = QDate(calendar::FIRST_YEAR, 1, 1);
    const QDate last(calendar::LAST_YEAR, 12, 31);
    // One entry per day, from 1 January FIRST_YEAR to 31 December LAST_YEAR inclusive.
    m_cumulative.resize(size_t(m_first.daysTo(last)) + 1);
    int count = 0;
    QDate day = m_first;
    // Entry i counts the working days in [m_first, m_first + i]. Example for the default calendar:
    // 1 January 1970 is a holiday, so entry 0 is 0; Friday 2 January makes entry 1 equal 1.
    for (size_t i = 0; i < m_cumulative.size(); ++i, day = day.addDays(1)) {
        if (is_working_day(day))
            ++count;
        m_cumulative[i] = count;
    }
}

bool WorkCalendar::is_weekly_day_off(const QDate& day) const
{
    // QDate::dayOfWeek gives 0 for an invalid date, and index 0 is false, so such a day counts as
    // a day off.
    return !m_working_weekday[day.dayOfWeek()];
}

QString WorkCalendar::day_off_name(const QDate& day) const
{
    // A national holiday's name takes precedence over a company day on the same date.
    const QString national = calendar::national_holiday_name(day);
    if (!national.isEmpty())
        return national;
    // Month-day company days repeat every year; extra days match one exact date only.
    if (m_extra_days.contains(day) || m_company_month_days.contains(day.month() * 100 + day.day()))
        return S::CAL_COMPANY_HOLIDAY;
    return {};
}

bool WorkCalendar::is_working_day(const QDate& day) const
{
    if (!day.isValid() || is_weekly_day_off(day))
        return false;
    return day_off_name(day).isEmpty();
}

QList<calendar::Holiday> WorkCalendar::days_off(int year) const
{
    QList<calendar::Holiday> out;
    if (!calendar::is_supported_year(year))
        return out;
    // day_off_name ignores the weekday, so a holiday that falls on a weekly day off is still
    // listed.
    for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1)) {
        const QString name = day_off_name(day);
        if (!name.isEmpty())
            out.append({day, name});
    }
    return out;
}

std::shared_ptr<const WorkCalendar> WorkCalendar::of(const InboxConfig& cfg)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<const WorkCalendar>> built;
    // The key keeps each list in its stored order, so the same days listed in a different order
    // give a separate entry. Entries are never removed.
    QStringList days;
    for (int d : cfg.working_weekdays)
        days << QString::number(d);
    const QString key = cfg.company_holidays.join(QLatin1Char(',')) + QLatin1Char('|')
                        + cfg.extra_holidays.join(QLatin1Char(',')) + QLatin1Char('|') + days.join(QLatin1Char(','));
    // The calendar is built while the lock is held, so two threads asking for the same key never
    // both build it.
    const std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty pointer for a new key; the next lines fill it in.
    auto& slot = built[key];
    if (!slot)
        slot = std::make_shared<const WorkCalendar>(cfg);
    return slot;
}

QDate WorkCalendar::due_soon_limit(const QDate& today, int window) const
{
    // Example with Monday to Friday and no holidays: window 2 from a Friday gives
    // add_business_days(Friday, 3), which is Wednesday. One day back is Tuesday, so due dates from
    // Saturday to Tuesday count as due soon.
    return add_business_days(today, window + 1).addDays(-1);
}

std::optional<int> WorkCalendar::due_soon_days(const QString& due_text, const QDate& today, int window) const
{
    const QDate due = stored_day(due_text);
    // An unreadable due date, or one that is today or already past, gives no value.
    if (!due.isValid() || due <= today)
        return std::nullopt;
    // Example: due on Tuesday seen from Friday is 2 business days (Monday and Tuesday), so with
    // window 2 it returns 2.
    const int left = business_days_between(today, due);
    if (left > window)
        return std::nullopt;
    return left;
}

int WorkCalendar::working_days_through(const QDate& day) const
{
    // The index is negative for days before the table and at least its size for days after it.
    const qint64 index = m_first.daysTo(day);
    if (index >= 0 && index < qint64(m_cumulative.size()))
        return m_cumulative[size_t(index)];
    // Outside the table only the weekly days off count; whole weeks at once.
    const int per_week = int(std::count(m_working_weekday + 1, m_working_weekday + 8, true));
    if (index < 0) {
        // The result is minus the working days in [day + 1, m_first - 1], so the day before
        // m_first gives 0 and differences still match the table. Example with Monday to Friday:
        // Monday 29 December 1969 counts Tuesday and Wednesday and gives −2.
        const qint64 back = -index; // days in [day + 1, m_first - 1]
        qint64 n = (back - 1) / 7 * per_week;
        for (QDate d = day.addDays((back - 1) / 7 * 7 + 1); d < m_first; d = d.addDays(1))
            n += is_weekly_day_off(d) ? 0 : 1;
        return int(-n);
    }
    // Counting starts from the table's last total, adds whole weeks after the end, then walks the
    // remaining days one by one.
    const qint64 past = index - qint64(m_cumulative.size()) + 1; // days after the table's end
    const QDate end = m_first.addDays(qint64(m_cumulative.size()) - 1);
    qint64 n = m_cumulative.back() + past / 7 * per_week;
    for (QDate d = end.addDays(past / 7 * 7 + 1); d <= day; d = d.addDays(1))
        n += is_weekly_day_off(d) ? 0 : 1;
    return int(n);
}

int WorkCalendar::business_days_between(const QDate& from, const QDate& to) const
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // The difference of two cumulative counts is the working days in (from, to]. It is negative
    // when to comes before from.
    return working_days_through(to) - working_days_through(from);
}

QDate WorkCalendar::add_business_days(const QDate& from, int n) const
{
    QDate day = from;
    // With no worked weekday at all, no day could ever be found, so from comes back unchanged. An
    // n of zero or less also returns from, because the loop does not run.
    if (!day.isValid() || std::none_of(m_working_weekday + 1, m_working_weekday + 8, [](bool b) { return b; }))
        return day;
    // days_off counts consecutive non-working days. The walk stops after
    // MAX_DAYS_WITHOUT_WORKING_DAY of them, or when addDays runs past QDate's range and yields an
    // invalid date.
    int days_off = 0;
    for (int left = n; left > 0;) {
        day = day.addDays(1);
        if (is_working_day(day)) {
            --left;
            days_off = 0;
        } else if (++days_off >= calendar::MAX_DAYS_WITHOUT_WORKING_DAY || !day.isValid()) {
            break;
        }
    }
    return day;
}

std::optional<QDate> WorkCalendar::first_day_without_working_day_within(int days) const
{
    // The scan covers a year before the range to nine years after it. Each extra day widens it by
    // days + 1 on the side where that day lies outside.
    QDate first(calendar::FIRST_YEAR - 1, 1, 1);
    QDate last(calendar::LAST_YEAR + 9, 12, 31);
    for (const QDate& d : m_extra_days) {
        first = std::min(first, d.addDays(-days - 1));
        last = std::max(last, d.addDays(days + 1));
    }
    // `since` is the last working day seen, or the day before the scan began.
    QDate since = first.addDays(-1);
    // Example with days = 3: a worked Monday followed by non-working Tuesday, Wednesday and
    // Thursday reaches a gap of 3 at Thursday, so Monday is returned.
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        if (is_working_day(day))
            since = day;
        else if (since.daysTo(day) >= days)
            return since;
    }
    return std::nullopt;
}

} // namespace tessary
