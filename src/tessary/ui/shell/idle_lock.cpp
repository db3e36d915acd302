/*
 * Locks the application after a configured idle time while a user is signed in. An
 * application-wide event filter records the time of the last key, click, mouse move, wheel, touch
 * or input-method event. A 15-second timer compares that time with idle_lock_minutes and calls
 * lock. lock covers each visible top-level window with a plain child widget and opens a frameless,
 * application-modal LockWindow that asks for the current user's password. try_unlock checks the
 * password through AuthService::sign_in, and remove_lock deletes the covers and the screen.
 * switch_user closes open dialogs and signs out two event-loop turns later.
 */
#include "tessary/ui/shell/idle_lock.h"

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/services/auth_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/auth_frames_common.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcIdleLock, "tessary.ui.idle_lock")

// How often the idle time is looked at: a lock comes at most this late.
constexpr int CHECK_INTERVAL_MS = 15'000;

// Only these event types count as activity; paint, focus or timer events do not delay the lock.
bool is_input(QEvent::Type t)
{
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

/// Neither Esc nor closing the window lifts the lock.
class LockWindow : public QDialog
{
public:
    using QDialog::QDialog;
    // The body is empty, so no done() follows and the dialog stays open.
    void reject() override {}
};
} // namespace

using namespace auth_frames;

IdleLock::IdleLock(InboxApp& app) : QObject(&app), m_app(app)
{
    // The filter sees events for every object in the application, so activity in any window
    // counts.
    qApp->installEventFilter(this);
    m_timer.setInterval(CHECK_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &IdleLock::check);
    m_timer.start();
    // The idle time is counted from construction until the first input.
    reset();
}

void IdleLock::reset()
{
    m_lastInput = clock::now();
}

bool IdleLock::eventFilter(QObject* watched, QEvent* event)
{
    // Input while locked is not recorded, so typing the password does not count; try_unlock calls
    // reset after unlocking.
    if (!locked() && is_input(event->type()))
        m_lastInput = clock::now();
    return QObject::eventFilter(watched, event);
}

void IdleLock::check()
{
    // No configuration, or zero or negative minutes, disables the lock.
    const int minutes = m_app.cfg ? m_app.cfg->idle_lock_minutes : 0;
    if (locked() || minutes <= 0 || m_app.current_user_login_id.isEmpty())
        return;
    // With 5 minutes, input 300 or more seconds ago locks and 299 does not. Checked every 15
    // seconds, the lock lands between 5:00 and 5:15.
    if (m_lastInput.secsTo(clock::now()) >= qint64(minutes) * 60)
        lock();
}

void IdleLock::lock()
{
    if (locked() || m_app.current_user_login_id.isEmpty())
        return;
    logging::info(lcIdleLock(), QStringLiteral("画面ロック: login_id=%1").arg(m_app.current_user_login_id));

    // Every open window is covered where it is; none is hidden or closed, so their contents and
    // their own event loops stay as they were.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Hidden widgets, non-windows, popups and tooltips are skipped.
        if (!w->isVisible() || !w->isWindow() || (w->windowType() & Qt::Popup) == Qt::Popup
            || w->windowType() == Qt::ToolTip)
            continue;
        auto* cover = new QWidget(w);
        cover->setObjectName(QStringLiteral("idleLockCover"));
        set_background(cover, QString::fromLatin1(theme::CLR_BG));
        cover->setGeometry(w->rect());
        cover->raise();
        cover->show();
        // m_covers holds QPointers, so a cover destroyed along with its window reads null in
        // remove_lock.
        m_covers << cover;
    }

    // Application modality blocks input to every other window while the lock is up.
    auto* screen = new LockWindow(&m_app, Qt::Window | Qt::FramelessWindowHint);
    screen->setObjectName(QStringLiteral("idleLockScreen"));
    screen->setWindowTitle(S::IDLE_LOCK_TITLE);
    screen->setWindowModality(Qt::ApplicationModal);
    screen->setAttribute(Qt::WA_DeleteOnClose);
    set_background(screen, QString::fromLatin1(theme::CLR_BG));
    // The lock screen takes the main window's geometry.
    screen->setGeometry(m_app.geometry());

    QWidget* card = make_centred_card(screen, QStringLiteral("idleLockCard"), 440);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(36, 32, 36, 28);
    col->setSpacing(0);
    QLabel* title = make_label(card, S::IDLE_LOCK_TITLE, theme::CLR_ACCENT, false, true);
    title->setFont(theme::FONT_H2);
    col->addWidget(title);
    col->addSpacing(8);
    QLabel* who = make_label(card, S::fill(S::IDLE_LOCK_HINT, {{"name", m_app.current_user_display_name}}),
                             theme::CLR_MUTED, true, true);
    who->setWordWrap(true);
    col->addWidget(who);
    col->addSpacing(16);
    QLabel* pwLabel = make_label(card, S::LOGIN_LABEL_PASSWORD, theme::CLR_TEXT, false);
    col->addWidget(pwLabel);
    col->addSpacing(4);
    m_password = make_entry(card, QStringLiteral("idleLockPasswordLineEdit"), true);
    pwLabel->setBuddy(m_password);
    col->addWidget(m_password);
    m_message = make_label(card, QString(), theme::CLR_STATUS_DANGER, false);
    m_message->setObjectName(QStringLiteral("idleLockMessageLabel"));
    m_message->setWordWrap(true);
    col->addSpacing(6);
    col->addWidget(m_message);
    col->addSpacing(10);
    QPushButton* unlock = make_primary_button(card, {.text = S::IDLE_LOCK_BTN_UNLOCK, .command = [this] { try_unlock(); }});
    unlock->setObjectName(QStringLiteral("idleUnlockButton"));
    col->addWidget(unlock);
    col->addSpacing(8);
    QPushButton* other = make_secondary_button(card, {.text = S::IDLE_LOCK_BTN_SWITCH_USER, .command = [this] { switch_user(); }});
    other->setObjectName(QStringLiteral("idleSwitchUserButton"));
    col->addWidget(other);
    // Enter in the password field also tries to unlock.
    connect(m_password, &QLineEdit::returnPressed, this, &IdleLock::try_unlock);

    // m_screen is what remove_lock later hides and releases.
    m_screen = screen;
    screen->show();
    screen->raise();
    screen->activateWindow();
    m_password->setFocus(Qt::OtherFocusReason);
}

void IdleLock::try_unlock()
{
    if (!locked() || !m_password)
        return;
    // If sign_in throws, result stays default-constructed and is handled below as a failed
    // attempt.
    SignInResult result;
    try {
        result = AuthService::sign_in(*m_app.cfg, m_app.current_user_login_id, m_password->text());
    } catch (const std::exception& e) {
        logging::error(lcIdleLock(), QStringLiteral("ロック解除の認証に失敗"), e);
    }
    // The password is cleared whatever the outcome.
    m_password->clear();
    if (!result.user) {
        m_message->setText(result.message());
        return;
    }
    logging::info(lcIdleLock(), QStringLiteral("画面ロック解除: login_id=%1").arg(m_app.current_user_login_id));
    remove_lock();
    // The idle count restarts from the unlock rather than from the input before the lock.
    reset();
}

void IdleLock::switch_user()
{
    // The lock is lifted before the dialogs are closed.
    remove_lock();
    // The open forms end unsaved (done, not reject: no "discard?" question on a locked screen),
    // and the sign-out waits until their own event loops have returned.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            d->done(QDialog::Rejected);
    // Two nested zero timers run the logout two event-loop turns later. The login check skips it
    // when someone has already signed out.
    QTimer::singleShot(0, &m_app, [app = &m_app] {
        QTimer::singleShot(0, app, [app] {
            if (!app->current_user_login_id.isEmpty())
                app->logout();
        });
    });
}

void IdleLock::remove_lock()
{
    // A cover already destroyed with its window is null here, and deleting null does nothing.
    for (const QPointer<QWidget>& c : std::as_const(m_covers))
        delete c.data();
    m_covers.clear();
    if (m_screen) {
        m_screen->hide();
        // deleteLater is used because this runs from a button or signal inside the lock screen
        // itself.
        m_screen->deleteLater();
    }
    m_screen.clear();
}

} // namespace tessary::ui
