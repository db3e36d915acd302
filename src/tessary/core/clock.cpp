/*
 * Keeps an optional fixed moment that now() returns instead of the system clock while it is valid,
 * so tests can set the time. Also writes and reads the stored text forms of dates and time stamps.
 * parse_dt tries a fixed-width reader for the exact stored form first, because that form is read
 * for many columns. Other ISO 8601 texts, with a blank separator, fraction or zone, fall back to a
 * regular expression.
 */
#include "tessary/core/clock.h"

#include <QRegularExpression>

namespace tessary {

namespace clock {

namespace {
QDateTime& fixed_moment()
{
    // A default QDateTime is invalid, so the system clock is used until set_fixed stores a valid
    // moment.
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
    // Does nothing while the clock is not fixed.
    if (fixed_moment().isValid())
        fixed_moment() = fixed_moment().addSecs(seconds);
}

} // namespace clock

QString format_timestamp(const QDateTime& dt)
{
    // The format has no fraction and no zone, so milliseconds and any offset are dropped.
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

namespace {
/// Reads n ASCII digits at pos; -1 when any is not a digit.
int digits(const QString& t, int pos, int n)
{
    int v = 0;
    for (int i = pos; i < pos + n; ++i) {
        // The caller must guarantee that pos + n lies within the text; parse_stored_form checks
        // the length first.
        const char16_t c = t.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

/// The stored form "YYYY-MM-DDTHH:MM:SS" read without a regular expression: lists read this for
/// several columns of every row.
std::optional<QDateTime> parse_stored_form(const QString& t)
{
    // The length and separators are checked first, so every digits call below stays inside the
    // text.
    if (t.size() != 19 || t.at(4) != u'-' || t.at(7) != u'-' || t.at(10) != u'T' || t.at(13) != u':'
        || t.at(16) != u':')
        return std::nullopt;
    const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const int h = digits(t, 11, 2), mi = digits(t, 14, 2), sec = digits(t, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0)
        return std::nullopt;
    // QDate and QTime reject impossible values such as 02-30 or 25:00, which then give no value.
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}
} // namespace

QDate stored_day(const QString& text)
{
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDateTime> parse_dt(const QString& text)
{
    // Only the exact 19-character stored form takes the fast path; anything else, including text
    // with blanks around it, goes to the regular expression.
    if (auto fast = parse_stored_form(text))
        return fast;
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6})\\d*)?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    // Leading and trailing white space is removed before matching; whitespace-only text gives no
    // value.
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
        if (!time.isValid())
            return std::nullopt;
    }
    if (m.hasCaptured(8)) {
        const QString zone = m.captured(8);
        int offset = 0;
        if (zone != QLatin1String("Z")) {
            const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
            // Example: "+09:30" or "+0930" becomes "0930", giving 9 × 3600 + 30 × 60 = 34200
            // seconds; a leading "-" makes it negative.
            offset = (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60)
                * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        }
        return QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    // Without a zone the value is local time.
    return QDateTime(date, time);
}

} // namespace tessary
