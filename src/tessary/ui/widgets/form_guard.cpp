/*
 * Keeps typed input from being lost in dialogs. set_enter_button clears the default flag on every
 * button of a dialog and gives it to one chosen button. DiscardGuard takes a snapshot of field
 * values through value_of in watch, compares them again in changed, and asks the Prompter only
 * when something differs. A single application-wide event filter lowers wheel focus to strong
 * focus on combo boxes and spin boxes, swallows wheel events over unfocused ones, and switches
 * labels to plain text when they are polished. refuse_field warns first, then refocuses the field
 * and selects its text.
 */
#include "tessary/ui/widgets/form_guard.h"

#include "tessary/core/strings.h"
#include "tessary/ui/widgets/prompter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWheelEvent>

namespace tessary::ui {

void set_enter_button(QDialog* dialog, QPushButton* primary)
{
    // findChildren also reaches nested buttons, so every button loses its default flag first and
    // an earlier default cannot outlive the call.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        button->setDefault(false);
        // Without a primary button no button may become the default on its own.
        if (!primary)
            button->setAutoDefault(false);
    }
    // This runs after the loop, so the loop cannot clear the primary button's flags again.
    if (primary) {
        primary->setAutoDefault(true);
        primary->setDefault(true);
    }
}

// Text for the three text widget kinds and the current index for a combo box. Any other widget
// gives an invalid QVariant, which equals itself, so such a field never counts as changed.
QVariant DiscardGuard::value_of(const QWidget* field)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field))
        return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(field))
        return rich->toPlainText();
    if (const auto* combo = qobject_cast<const QComboBox*>(field))
        return combo->currentIndex();
    return {};
}

// Null entries are skipped. Calling watch again appends to the snapshot rather than replacing it.
void DiscardGuard::watch(const QList<QWidget*>& fields)
{
    for (QWidget* field : fields)
        if (field)
            m_fields.append({QPointer<QWidget>(field), value_of(field)});
}

bool DiscardGuard::changed() const
{
    // A field destroyed since watch leaves a null QPointer and is passed over.
    for (const auto& [field, initial] : m_fields)
        if (field && value_of(field) != initial)
            return true;
    return false;
}

bool DiscardGuard::confirm_discard(Prompter& prompter, QWidget* parent) const
{
    // An unchanged form closes without a question.
    if (!changed())
        return true;
    return prompter.ask_yes_no(parent, S::INFO_TITLE, S::FORM_DISCARD_CONFIRM, Prompter::DefaultAnswer::No);
}

namespace {

/// Passes the wheel over drop-downs without the focus on to what holds them, and keeps labels
/// plain text.
class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            // Only WheelFocus is lowered, so a widget with NoFocus or ClickFocus keeps its policy.
            // Without this, a combo box or spin box would take the focus as soon as the wheel
            // touched it, and the check below would never see it unfocused.
            if (auto* widget = guarded(watched); widget && widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            else if (auto* label = qobject_cast<QLabel*>(watched))
                label->setTextFormat(Qt::PlainText);
        } else if (event->type() == QEvent::Wheel) {
            // A focused drop-down falls through and receives the wheel as usual.
            if (QWidget* widget = guarded(watched); widget && !widget->hasFocus()) {
                // Ignored and swallowed: the application hands the event on to the parent,
                // so the form around the drop-down scrolls instead.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QWidget* guarded(QObject* object)
    {
        if (qobject_cast<QComboBox*>(object) || qobject_cast<QAbstractSpinBox*>(object))
            return static_cast<QWidget*>(object);
        return nullptr;
    }
};

} // namespace

void install_wheel_guard()
{
    // The QPointer turns null if the filter dies along with its QApplication, so a later call
    // under a new application installs it again. With no application yet, the call does nothing.
    static QPointer<WheelGuard> guard;
    if (guard || !qApp)
        return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
}

void refuse_field(Prompter& prompter, QWidget* parent, const QString& title, const QString& text, QWidget* field)
{
    prompter.warning(parent, title, text);
    if (!field)
        return;
    // Widgets other than line edits and plain text edits get the focus but no selection.
    field->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        plain->selectAll();
}

} // namespace tessary::ui
