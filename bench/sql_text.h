#pragma once
// Statements with their parameters written in, as the sqlite3 shell (the peer) takes them.

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tessary::bench {

inline QString literal(const QVariant& v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    if (v.typeId() == QMetaType::QString)
        return QLatin1Char('\'') + v.toString().replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    return v.toString();
}

inline QString inline_params(QString sql, const QVariantList& params)
{
    qsizetype from = 0;
    for (const QVariant& p : params) {
        const qsizetype at = sql.indexOf(QLatin1Char('?'), from);
        const QString text = literal(p);
        sql.replace(at, 1, text);
        from = at + text.size();
    }
    return sql;
}

} // namespace tessary::bench
