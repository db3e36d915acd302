#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tessary {

/// Every "now", "today" and "this week" of the program goes through here so tests can stand
/// on a chosen moment.
namespace clock {

/// Current local date-time (whole seconds when fixed by a test).
QDateTime now();
QDate today();

/// Fixes the clock at a moment (tests). An invalid value returns to the system clock.
void set_fixed(const QDateTime& moment);
/// Moves a fixed clock forward; no effect on the system clock.
void advance_seconds(qint64 seconds);

/// RAII: fixes the clock for a scope.
class FixedClock
{
public:
    explicit FixedClock(const QDateTime& moment) { set_fixed(moment); }
    ~FixedClock() { set_fixed({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

} // namespace clock

/// The stored time-stamp form: local time "YYYY-MM-DDTHH:MM:SS", no fraction, no zone.
QString format_timestamp(const QDateTime& dt);
/// format_timestamp of clock::now().
QString now_text();
/// Today as "YYYY-MM-DD".
QString today_text();

/// The day of a stored date or time-stamp: its first ten characters as "YYYY-MM-DD"; invalid
/// when they are not one.
QDate stored_day(const QString& text);

/// Reads a stored date-time: ISO 8601 date, optionally "T" or a blank and a time with optional
/// fraction and optional offset or "Z". Empty or unreadable text gives no value. A value with an
/// offset keeps it; one without is local time.
std::optional<QDateTime> parse_dt(const QString& text);

} // namespace tessary
