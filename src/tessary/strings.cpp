/*
 * Defines one QString constant per entry of strings.inc, then includes the same list again to
 * build a table pairing each key's name with its constant. keys, value and has all scan that table
 * in order, and fill substitutes named placeholders.
 */
#include "tessary/strings.h"

namespace S {

#define TESSARY_STRING(key, value) const QString key = QStringLiteral(value);
#include "tessary/strings.inc"
#undef TESSARY_STRING

namespace {
const QList<std::pair<QString, const QString*>>& table()
{
    static const QList<std::pair<QString, const QString*>> entries = {
#define TESSARY_STRING(key, value) {QStringLiteral(#key), &key},
#include "tessary/strings.inc"
#undef TESSARY_STRING
    };
    return entries;
}
} // namespace

// Each pair replaces every "{name}" in turn, so text that an earlier value brings in can be
// replaced by a later pair. Placeholders with no matching pair stay as they are.
QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values)
{
    QString out = text;
    for (const auto& [name, v] : values)
        out.replace(QLatin1Char('{') + QString::fromUtf8(name) + QLatin1Char('}'), v);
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
    // An unknown key gives an empty string; use has to tell it apart from a key whose value is
    // empty.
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
