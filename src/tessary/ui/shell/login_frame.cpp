/*
 * Builds the sign-in card and runs sign-in. The constructor lays out the ID and password fields
 * and wires the button and the Enter key to login. showEvent chooses the first focus once. login
 * checks the fields, asks AuthService for a result and hands a signed-in user to
 * InboxApp::after_login_user. When set_login_id has filled the ID before the first show, the focus
 * starts on the password.
 */
#include "tessary/ui/shell/login_frame.h"

#include "tessary/core/logging.h"
#include "tessary/services/auth_service.h"
#include "tessary/core/strings.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/auth_frames_common.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcLogin, "tessary.ui.login_frame")
}

using namespace auth_frames;

LoginFrame::LoginFrame(QWidget* parent, InboxApp& app) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("loginFrame"));
    set_background(this, QString::fromLatin1(theme::CLR_BG));

    QWidget* card = make_centred_card(this, QStringLiteral("loginCard"), 420);

    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(40, 36, 40, 32);
    col->setSpacing(0);
    add_company_line(col, card, m_app.cfg->company_name);

    QLabel* brand = make_label(card, S::APP_NAME, theme::CLR_ACCENT, false, true);
    brand->setFont(theme::FONT_BRAND);
    col->addWidget(brand);
    col->addWidget(make_label(card, S::APP_SUBTITLE, theme::CLR_MUTED, true, true));
    col->addSpacing(24);

    QLabel* idLabel = make_label(card, S::LOGIN_LABEL_LOGIN_ID, theme::CLR_TEXT, false);
    col->addWidget(idLabel);
    col->addSpacing(4);
    m_loginId = make_entry(card, QStringLiteral("loginIdLineEdit"));
    idLabel->setBuddy(m_loginId);
    col->addWidget(m_loginId);
    col->addSpacing(12);

    QLabel* pwLabel = make_label(card, S::LOGIN_LABEL_PASSWORD, theme::CLR_TEXT, false);
    col->addWidget(pwLabel);
    col->addSpacing(4);
    m_password = make_entry(card, QStringLiteral("passwordLineEdit"), true);
    pwLabel->setBuddy(m_password);
    col->addWidget(m_password);
    col->addSpacing(16);

    m_button = make_primary_button(card, {.text = S::LOGIN_BTN_LOGIN, .command = [this] { login(); }});
    m_button->setObjectName(QStringLiteral("loginButton"));
    col->addWidget(m_button);

    // Enter in the ID field only moves on to the password; signing in starts from the password
    // field or the button. Using m_password as the context ends the connection if that field goes
    // away.
    connect(m_loginId, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, &LoginFrame::login);
    setTabOrder(m_loginId, m_password);
    setTabOrder(m_password, m_button);
}

void LoginFrame::set_login_id(const QString& login_id)
{
    m_loginId->setText(login_id);
}

void LoginFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The focus is chosen only on the first show; later shows leave the focus alone.
    if (m_focused)
        return;
    m_focused = true;
    // The first empty field: the password when the ID is already there.
    (m_loginId->text().isEmpty() ? m_loginId : m_password)->setFocus(Qt::OtherFocusReason);
}

void LoginFrame::login()
{
    // The ID is trimmed, but the password is taken exactly as typed, so spaces in it count.
    const QString loginId = m_loginId->text().trimmed();
    const QString password = m_password->text();
    // A blank field warns and returns before the service is called at all.
    if (loginId.isEmpty() || password.isEmpty()) {
        m_app.prompter().warning(&m_app, S::LOGIN_TITLE, S::LOGIN_MSG_REQUIRED);
        return;
    }
    SignInResult result;
    // A thrown error is only logged here, and result stays default-constructed, so the failure
    // takes the same no-user branch below.
    try {
        result = AuthService::sign_in(*m_app.cfg, loginId, password);
    } catch (const std::exception& e) {
        logging::error(lcLogin(), QStringLiteral("authenticate 例外"), e);
    }
    if (!result.user) {
        m_app.prompter().error(&m_app, S::LOGIN_TITLE, result.message());
        // Only the password is cleared, so a retry keeps the typed ID.
        m_password->clear();
        return;
    }
    const std::optional<User>& user = result.user;
    // The log names the ID, display name and role, and never the password.
    logging::info(lcLogin(), QStringLiteral("Quorin Inbox login: login_id=%1 display=%2 role=%3")
                                 .arg(user->login_id, user->display_name, user->role));
    m_app.after_login_user(*user);
}

} // namespace tessary::ui
