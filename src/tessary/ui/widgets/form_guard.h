#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

class QDialog;
class QPushButton;
class QWidget;

/// Guards that keep what a user typed: Enter never picks a discarding button, a changed form
/// asks before it closes, the wheel leaves an unfocused drop-down alone, and a refused field
/// gets the focus back.
namespace tessary::ui {

class Prompter;

/// Enter in a single-line field or drop-down of `dialog` presses `primary`, or does nothing
/// when `primary` is null. Qt's auto-default would otherwise make the first button in the
/// focus chain (often キャンセル) the one that Enter presses. A button with the focus still
/// takes Enter itself.
void set_enter_button(QDialog* dialog, QPushButton* primary);

/// Remembers the values of a form's fields when it is taken, and tells whether any differs now.
class DiscardGuard
{
public:
    /// Takes the current values of `fields` (line edits, text areas, drop-downs) as untouched.
    void watch(const QList<QWidget*>& fields);
    bool changed() const;
    /// True when the form may close: it is unchanged, or the user answers yes to
    /// 「入力内容を破棄しますか？」 (no is the default answer).
    bool confirm_discard(Prompter& prompter, QWidget* parent) const;

private:
    static QVariant value_of(const QWidget* field);
    QList<QPair<QPointer<QWidget>, QVariant>> m_fields;
};

/// For the whole program, from now on (calling it again does nothing):
/// - a drop-down changes on the mouse wheel only while it has the focus; otherwise the wheel
///   scrolls what holds it. Drop-downs take the focus by click or Tab, never by the wheel;
/// - every label shows its text as plain text. Labels show subjects, names, file names and
///   notes as they came, and "Re: <b>至急</b>" or "x<a と b>y" must not be read as markup.
void install_wheel_guard();

/// Shows a refusal as a warning, then gives `field` the focus with its text selected, so the
/// user corrects it without hunting for it.
void refuse_field(Prompter& prompter, QWidget* parent, const QString& title, const QString& text, QWidget* field);

} // namespace tessary::ui
