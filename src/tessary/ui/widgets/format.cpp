/*
 * Turns raw values into the texts the screens show. Byte counts are scaled by 1024 up to GB.
 * Counts get Japanese locale grouping, and stored time stamps are cut to date plus hours and
 * minutes. Key hints get the platform's modifier name. The distance to a due date is counted in
 * business days through the WorkCalendar and falls back to calendar days when no working day lies
 * between the dates.
 */
#include "tessary/ui/widgets/format.h"

#include "tessary/core/calendar.h"
#include "tessary/core/strings.h"

#include <QDate>

#include <QKeySequence>
#include <QLocale>
#include <QRegularExpression>

#include <QFileInfo>

namespace tessary::ui::detail {

QString human_size(qint64 size)
{
    if (size < 0)
        return QStringLiteral("?");
    if (size == 0)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(size);
    int unit = 0;
    // At most three divisions cap the unit at GB. For 1536 the loop runs once, leaving 1.5 with
    // unit 1, which gives "1.5 KB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // Below 1024 the integer itself is printed, so 512 reads "512 B" with no decimal.
    if (unit == 0)
        return QStringLiteral("%1 B").arg(size);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString file_size_text(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("?");
    return human_size(info.size());
}

QString count_number(qint64 count)
{
    // Built once and reused on every call.
    static const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    return japanese.toString(count);
}

QString stamp_text(const QString& stored)
{
    // Anchored only at the start: for "YYYY-MM-DDTHH:MM:SS.fff" the seconds and anything after
    // them are dropped. A bare date does not match and comes back as stored.
    static const QRegularExpression stamp(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}))"));
    const QRegularExpressionMatch m = stamp.match(stored);
    return m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : stored;
}

QString key_hint(const QString& text)
{
    // The platform's own name for the modifier, read off a sequence that uses it.
    QString mod = QKeySequence(Qt::CTRL | Qt::Key_A).toString(QKeySequence::NativeText);
    // NativeText of Ctrl+A ends in the letter, for example "Ctrl+A". The first chop removes "A",
    // and the trailing "+" is removed when present, leaving "Ctrl". A platform that writes no
    // separator only loses the letter.
    mod.chop(1);
    if (mod.endsWith(QLatin1Char('+')))
        mod.chop(1);
    QString filled = text;
    return filled.replace(QStringLiteral("{mod}"), mod);
}

QString due_distance_text(const WorkCalendar& calendar, const QDate& due, const QDate& today)
{
    const auto n = [](qint64 v) { return QString::number(v); };
    if (due == today)
        return S::DIGEST_DUE_TODAY;
    if (due < today) {
        // If no business day has passed between due and today as the calendar counts them, the
        // plain calendar-day distance is shown instead of "0 business days over".
        const int over = calendar.business_days_between(due, today);
        return over > 0 ? S::fill(S::DIGEST_OVERDUE_DAYS, {{"n", n(over)}})
                        : S::fill(S::DUE_OVER_CALENDAR_DAYS, {{"n", n(due.daysTo(today))}});
    }
    // A positive count reads as business days left. Zero means only days off lie before the due
    // date, so the text names that day off.
    if (const int left = calendar.business_days_between(today, due); left > 0)
        return S::fill(S::HOME_DUE_SOON_TIP, {{"n", n(left)}});
    QString day_off = calendar.day_off_name(due);
    // A day off with no name of its own in the calendar is named by its Japanese weekday.
    if (day_off.isEmpty())
        day_off = QLocale(QLocale::Japanese).dayName(due.dayOfWeek());
    return S::fill(S::DUE_LEFT_TO_DAY_OFF, {{"n", n(today.daysTo(due))},
                                            {"date", due.toString(QStringLiteral("yyyy-MM-dd"))},
                                            {"day_off", day_off}});
}

} // namespace tessary::ui::detail
