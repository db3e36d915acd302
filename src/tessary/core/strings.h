#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

/// The catalogue of fixed UI texts. Every key is declared once in strings.inc.
namespace S {

#define TESSARY_STRING(key, value) extern const QString key;
#include "tessary/core/strings.inc"
#undef TESSARY_STRING

/// Fills named placeholders ("{path}") by name; placeholders not given stay as they are.
QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values);

/// Every key in declaration order, and the value of a key by its name (empty when unknown).
QStringList keys();
QString value(const QString& key);
bool has(const QString& key);

} // namespace S
