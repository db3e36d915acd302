#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace tessary::ui {

class InboxApp;

/// Locks the window after the configured minutes without keyboard or mouse input. The lock
/// screen is an application-modal window over the main window, and every other open window gets
/// an opaque cover: nothing underneath is closed, so a form with typed text is there again after
/// unlocking. Time comes from the program's clock, so tests move it instead of waiting.
class IdleLock : public QObject
{
public:
    explicit IdleLock(InboxApp& app);

    /// Locks when a user is signed in and has been idle for idle_lock_minutes (0: never). The
    /// timer calls it; tests call it after moving the clock.
    void check();
    /// Starts the idle time anew (at sign-in).
    void reset();
    void lock();
    bool locked() const { return !m_screen.isNull(); }
    QDialog* screen() const { return m_screen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void try_unlock();
    void switch_user();
    void remove_lock();

    InboxApp& m_app;
    QDateTime m_lastInput;
    QTimer m_timer;
    QPointer<QDialog> m_screen;
    QPointer<QLineEdit> m_password;
    QPointer<QLabel> m_message;
    QList<QPointer<QWidget>> m_covers;
};

} // namespace tessary::ui
