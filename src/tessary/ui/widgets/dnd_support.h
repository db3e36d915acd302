#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tessary::ui {

/// Whether files can be dropped on the window. Fixed once on first use: Qt's own drag and drop,
/// switched off when the environment variable TESSARY_DISABLE_DND is set to a non-empty value
/// other than "0" (so the no-drop path runs and can be tested).
bool is_dnd_available();
/// Fixes the answer of is_dnd_available (tests).
void set_dnd_available_for_tests(bool available);

/// Makes a widget accept dropped files (always as a copy). on_drop receives the dropped data in
/// list form: items separated by blanks, items holding blanks wrapped in braces. Returns false
/// when drag and drop is off or the widget could not be registered.
bool register_drop_target(QWidget* widget, std::function<void(const QString&)> on_drop,
                          std::function<void()> on_enter = {}, std::function<void()> on_leave = {});

/// The list form of paths, as register_drop_target delivers it.
QString join_drop_data(const QStringList& paths);

/// Splits dropped data in list form into paths; falls back to the intake parser when the text
/// is not a well-formed list.
QStringList split_drop_data(QWidget* widget, const QString& data);

/// Strict list splitting (braces nest, backslash escapes); false when the text is malformed.
bool split_list(const QString& data, QStringList* items);

} // namespace tessary::ui
