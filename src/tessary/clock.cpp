/*
 * Supplies the program's current time, which can be pinned to a fixed moment and stepped forward,
 * together with its timestamp text formats and a parser for ISO-style date-times. now() returns
 * the pinned moment while it is valid and the system's local time otherwise; today(), now_text()
 * and today_text() all go through it, so pinning moves them together.
 */
#include "tessary/clock.h"

#include <QRegularExpression>

namespace tessary {

namespace clock {

namespace {
QDateTime& fixed_moment()
{
    // A default QDateTime is invalid, which means not pinned; set_fixed with an invalid moment
    // unpins the clock.
    static QDateTime moment;
    return moment;
}
} // namespace

QDateTime now()
{
    if (fixed_moment().isValid())
        return fixed_moment();
    return QDateTime::currentDateTime();
}

QDate today()
{
    return now().date();
}

void set_fixed(const QDateTime& moment)
{
    fixed_moment() = moment;
}

void advance_seconds(qint64 seconds)
{
    // Does nothing while unpinned, since the real clock moves on its own.
    if (fixed_moment().isValid())
        fixed_moment() = fixed_moment().addSecs(seconds);
}

} // namespace clock

QString format_timestamp(const QDateTime& dt)
{
    // Seconds precision with no fraction and no zone suffix, whatever the zone of `dt`.
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString now_text()
{
    return format_timestamp(clock::now());
}

QString today_text()
{
    return clock::today().toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDateTime> parse_dt(const QString& text)
{
    // Groups: 1 to 3 the date, 4 and 5 hour and minute, 6 seconds, 7 up to six fraction digits
    // with any further digits matched and dropped, 8 "Z" or an offset with or without a colon.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6})\\d*)?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int msec = 0;
        if (m.hasCaptured(7))
            msec = m.captured(7).leftJustified(6, QLatin1Char('0')).left(3).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, msec);
        // An out-of-range field such as hour 25 matches the pattern but fails here and gives
        // nullopt.
        if (!time.isValid())
            return std::nullopt;
    }
    if (m.hasCaptured(8)) {
        const QString zone = m.captured(8);
        int offset = 0;
        if (zone != QLatin1String("Z")) {
            const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
            // "+0530" and "+05:30" both give digits "0530", so 5 * 3600 + 30 * 60 = 19800 seconds;
            // a leading '-' makes it -19800.
            offset = (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60)
                * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        }
        return QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    // Without a zone the result is a local time.
    return QDateTime(date, time);
}

} // namespace tessary
