#include "tessary/core/typed_input.h"

#include "tessary/core/clock.h"

#include <QRegularExpression>

namespace tessary::typed_input {

namespace {

QString nfkc_trimmed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).trimmed();
}

/// Characters an input method gives for the hyphen that NFKC leaves alone.
bool is_dash_like(QChar c)
{
    switch (c.unicode()) {
    case u'/':
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: // hyphens, dashes
    case 0x2212: // minus sign
    case 0x30FC: // katakana prolonged sound mark (the "ー" key)
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

/// The first year of each era an office still writes, by its name and its initial.
int era_start(const QString& era)
{
    if (era == u"令和" || era.compare(u"R", Qt::CaseInsensitive) == 0)
        return 2019;
    if (era == u"平成" || era.compare(u"H", Qt::CaseInsensitive) == 0)
        return 1989;
    return 0;
}

QString two(const QString& digits)
{
    return digits.rightJustified(2, u'0');
}

} // namespace

QString date_text(const QString& text, const QDate& today)
{
    // NFKC also turns the era ligatures "㋿" and "㍻" into "令和" and "平成".
    QString s = nfkc_trimmed(text);
    // "2026年12月25日" and "令和8年12月25日": the kanji separators become dashes, the closing 日 goes.
    static const QRegularExpression kanjiDate(QStringLiteral("^(令和|平成)?\\s*(\\d{1,4}|元)\\s*年\\s*(\\d{1,2})\\s*月\\s*(\\d{1,2})\\s*日?$"));
    static const QRegularExpression kanjiMonthDay(QStringLiteral("^(\\d{1,2})\\s*月\\s*(\\d{1,2})\\s*日?$"));
    QString era;
    if (const QRegularExpressionMatch m = kanjiDate.match(s); m.hasMatch()) {
        era = m.captured(1);
        const QString year = m.captured(2) == u"元" ? QStringLiteral("1") : m.captured(2);
        if (era.isEmpty() && year.size() != 4)
            return s; // "26年…" names no century: left for the shape check to refuse
        s = year + u'-' + m.captured(3) + u'-' + m.captured(4);
    } else if (const QRegularExpressionMatch md = kanjiMonthDay.match(s); md.hasMatch()) {
        s = md.captured(1) + u'-' + md.captured(2);
    }
    for (QChar& c : s)
        if (is_dash_like(c) || c == u'.')
            c = u'-';
    // "R8-12-25": the era's initial in front of the year.
    static const QRegularExpression eraInitial(QStringLiteral("^([RrHh])\\s*(\\d{1,2})-(\\d{1,2})-(\\d{1,2})$"));
    if (const QRegularExpressionMatch m = eraInitial.match(s); m.hasMatch()) {
        era = m.captured(1);
        s = m.captured(2) + u'-' + m.captured(3) + u'-' + m.captured(4);
    }
    if (!era.isEmpty()) {
        static const QRegularExpression eraYear(QStringLiteral("^(\\d{1,2})-(\\d{1,2})-(\\d{1,2})$"));
        const QRegularExpressionMatch m = eraYear.match(s);
        const int first = era_start(era);
        if (!m.hasMatch() || first == 0 || m.captured(1).toInt() < 1)
            return s;
        s = QString::number(first + m.captured(1).toInt() - 1) + u'-' + m.captured(2) + u'-' + m.captured(3);
    }
    // "12-25": the next 12-25 from today on (today itself included).
    static const QRegularExpression monthDay(QStringLiteral("^(\\d{1,2})-(\\d{1,2})$"));
    if (const QRegularExpressionMatch m = monthDay.match(s); m.hasMatch() && today.isValid()) {
        const int month = m.captured(1).toInt();
        const int day = m.captured(2).toInt();
        // 2-29 waits for the next leap year; a day no month has stays as typed and is refused.
        for (int year = today.year(); year <= today.year() + 8; ++year) {
            const QDate d(year, month, day);
            if (d.isValid() && d >= today)
                return d.toString(QStringLiteral("yyyy-MM-dd"));
        }
        return s;
    }
    // "2026-7-1" is a date as plainly as "2026-07-01": stored dates are compared as text, so
    // they take the one written form.
    static const QRegularExpression shortParts(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    if (const QRegularExpressionMatch m = shortParts.match(s); m.hasMatch())
        s = m.captured(1) + u'-' + two(m.captured(2)) + u'-' + two(m.captured(3));
    return s;
}

QString date_text(const QString& text)
{
    return date_text(text, clock::today());
}

QString number_text(const QString& text)
{
    QString s = nfkc_trimmed(text);
    s.remove(u',');
    s.remove(u' ');
    return s;
}

QString email_text(const QString& text)
{
    return nfkc_trimmed(text);
}

} // namespace tessary::typed_input
