/*
 * Defines each text of namespace S from strings.inc twice: once as a named QString and once as an
 * entry in a name-to-pointer table. The named constant serves code, and the table serves lookup by
 * key at run time. fill substitutes {name} placeholders.
 */
#include "tessary/core/strings.h"

#include <QRegularExpression>

#include <algorithm>

namespace S {

#define TESSARY_STRING(key, value) const QString key = QStringLiteral(value);
#include "tessary/core/strings.inc"
#undef TESSARY_STRING

namespace {
const QList<std::pair<QString, const QString*>>& table()
{
    // #key turns each key into its own name as text, so the table's names and order follow
    // strings.inc.
    static const QList<std::pair<QString, const QString*>> entries = {
#define TESSARY_STRING(key, value) {QStringLiteral(#key), &key},
#include "tessary/core/strings.inc"
#undef TESSARY_STRING
    };
    return entries;
}
} // namespace

QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values)
{
    // One pass over the text: a filled-in value (a file name with braces) is never filled again.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})"));
    QString out;
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        const auto given = std::find_if(values.begin(), values.end(),
                                        [&name](const auto& v) { return name == QLatin1String(v.first); });
        // An unknown placeholder is skipped without moving last, so it stays in the output as
        // written; for example, fill("{a} {b}", {{"a", "x{b}"}}) gives "x{b} {b}".
        if (given == values.end())
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += given->second;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QStringList keys()
{
    QStringList names;
    for (const auto& e : table())
        names << e.first;
    return names;
}

QString value(const QString& key)
{
    for (const auto& e : table())
        if (e.first == key)
            return *e.second;
    // An unknown key gives a default-constructed QString; has tells it apart from a defined key.
    return {};
}

bool has(const QString& key)
{
    for (const auto& e : table())
        if (e.first == key)
            return true;
    return false;
}

} // namespace S
