#include "tessary/core/typed_input.h"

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

QString date_text(const QString& text)
{
    QString s = nfkc_trimmed(text);
    for (QChar& c : s)
        if (is_dash_like(c))
            c = u'-';
    // "2026-7-1" is a date as plainly as "2026-07-01": stored dates are compared as text, so
    // they take the one written form.
    static const QRegularExpression shortParts(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    if (const QRegularExpressionMatch m = shortParts.match(s); m.hasMatch())
        s = m.captured(1) + u'-' + m.captured(2).rightJustified(2, u'0') + u'-' + m.captured(3).rightJustified(2, u'0');
    return s;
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
