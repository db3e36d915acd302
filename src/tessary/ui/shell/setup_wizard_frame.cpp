/*
 * Builds the first-run form and creates the first administrator. The constructor puts a
 * fixed-width card, centred in a scroll area, holding the data root, the rules and five fields,
 * and places a footer with the create button outside the scroll area, so the button stays in view.
 * create checks the fields in order and refuses at the first failure, then calls
 * AuthService::create_first_admin. On success it opens the login screen with the new ID filled in.
 * If setup was already closed, it opens the login screen without an ID.
 */
#include "tessary/ui/shell/setup_wizard_frame.h"

#include "tessary/core/auth.h"
#include "tessary/core/logging.h"
#include "tessary/services/auth_service.h"
#include "tessary/core/strings.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/auth_frames_common.h"
#include "tessary/ui/widgets/form_guard.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcSetup, "tessary.ui.setup_wizard_frame")
constexpr int WRAP = 480;
}

using namespace auth_frames;

SetupWizardFrame::SetupWizardFrame(QWidget* parent, InboxApp& app) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("setupFrame"));
    set_background(this, QString::fromLatin1(theme::CLR_BG));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Scrollable surface; the card stays centred horizontally however wide the window is.
    auto* scroll = new QScrollArea(this);
    make_scroll_area_pass_focus(scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the surface as wide as the viewport, so the two equal stretches
    // split the spare width and keep the card centred.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* surface = new QWidget(scroll);
    set_background(surface, QString::fromLatin1(theme::CLR_BG));
    auto* surfaceRow = new QHBoxLayout(surface);
    surfaceRow->setContentsMargins(0, 20, 0, 20);
    surfaceRow->addStretch(1);

    QWidget* card = make_card(surface, QStringLiteral("setupCard"));
    // The card's width is fixed, so a viewport narrower than 560 shows the horizontal scroll bar
    // instead of squeezing the card.
    card->setFixedWidth(560);
    // AlignTop keeps the card at the top when the surface is taller than the card.
    surfaceRow->addWidget(card, 0, Qt::AlignTop);
    surfaceRow->addStretch(1);
    scroll->setWidget(surface);
    root->addWidget(scroll, 1);

    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(36, 28, 36, 24);
    col->setSpacing(0);
    add_company_line(col, card, m_app.cfg->company_name);

    QLabel* brand = make_label(card, S::APP_NAME, theme::CLR_ACCENT, false, true);
    brand->setFont(theme::FONT_BRAND_MD);
    col->addWidget(brand);
    col->addWidget(make_label(card, S::SETUP_TITLE, theme::CLR_MUTED, true, true));
    col->addSpacing(12);

    auto wrapped = [card](const QString& text, const char* colour, bool muted) {
        QLabel* l = make_label(card, text, colour, muted);
        l->setWordWrap(true);
        l->setMaximumWidth(WRAP);
        return l;
    };
    col->addWidget(wrapped(S::SETUP_INTRO, theme::CLR_TEXT, false));
    col->addSpacing(12);
    col->addWidget(make_label(card, S::SETUP_LABEL_DATA_ROOT, theme::CLR_MUTED, true));
    QLabel* root_path = wrapped(m_app.cfg->resolved_data_root(), theme::CLR_TEXT, true);
    root_path->setObjectName(QStringLiteral("dataRootLabel"));
    // A path has no blanks to break at: allow a break after each separator so it wraps.
    QString breakable = m_app.cfg->resolved_data_root();
    // A zero-width space after each separator allows a line break there without showing anything.
    // For example, C:\data\inbox gets one after each backslash.
    breakable.replace(QLatin1Char('/'), QStringLiteral("/\u200B")).replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
    root_path->setText(breakable);
    col->addWidget(root_path);
    col->addSpacing(10);
    // The rules for the fields come before them: under the last field they lay below the fold
    // of a 768-pixel-high screen, where the user learnt them only from a refusal.
    QLabel* hint = wrapped(S::SETUP_HINT, theme::CLR_MUTED, true);
    hint->setObjectName(QStringLiteral("setupHintLabel"));
    col->addWidget(hint);

    // The lambda captures col and card by reference, so it is only valid inside this constructor.
    // Each field adds a 10 px gap, its label, 4 px, the entry and 4 px, and the label's buddy is
    // set to the entry.
    auto field = [&](const QString& label, const QString& name, bool masked) {
        col->addSpacing(10);
        QLabel* l = make_label(card, label, theme::CLR_TEXT, false);
        col->addWidget(l);
        col->addSpacing(4);
        QLineEdit* entry = make_entry(card, name, masked);
        l->setBuddy(entry);
        col->addWidget(entry);
        col->addSpacing(4);
        return entry;
    };
    // Only the fields create() insists on are marked; the company may be left blank.
    const QString required = QStringLiteral(" *");
    m_company = field(S::SETUP_LABEL_COMPANY, QStringLiteral("companyLineEdit"), false);
    m_company->setText(m_app.cfg->company_name);
    m_loginId = field(S::SETUP_LABEL_LOGIN_ID + required, QStringLiteral("loginIdLineEdit"), false);
    m_displayName = field(S::SETUP_LABEL_DISPLAY_NAME + required, QStringLiteral("displayNameLineEdit"), false);
    m_password = field(S::SETUP_LABEL_PASSWORD + required, QStringLiteral("passwordLineEdit"), true);
    m_confirm = field(S::SETUP_LABEL_PASSWORD_CONFIRM + required, QStringLiteral("confirmLineEdit"), true);

    col->addSpacing(4);

    // Footer: a line, then the centred create button.
    auto* footer = new QWidget(this);
    set_background(footer, QString::fromLatin1(theme::CLR_BG));
    auto* footerCol = new QVBoxLayout(footer);
    footerCol->setContentsMargins(0, 0, 0, 16);
    footerCol->setSpacing(0);
    auto* line = new QFrame(footer);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(theme::CLR_BORDER)));
    footerCol->addWidget(line);
    footerCol->addSpacing(12);
    m_button = make_primary_button(footer, {.text = S::SETUP_BTN_CREATE, .command = [this] { create(); }, .width = 18});
    m_button->setObjectName(QStringLiteral("createButton"));
    // This adds 48 px to whatever minimum width the helper gave the button.
    m_button->setMinimumWidth(m_button->minimumWidth() + 48);
    footerCol->addWidget(m_button, 0, Qt::AlignHCenter);
    root->addWidget(footer);

    // Only Enter in the confirmation field creates the account; Enter in the other fields does
    // nothing here.
    connect(m_confirm, &QLineEdit::returnPressed, this, &SetupWizardFrame::create);
    setTabOrder(m_company, m_loginId);
    setTabOrder(m_loginId, m_displayName);
    setTabOrder(m_displayName, m_password);
    setTabOrder(m_password, m_confirm);
    setTabOrder(m_confirm, m_button);
}

void SetupWizardFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_focused) {
        m_focused = true;
        m_company->setFocus(Qt::OtherFocusReason);
    }
}

void SetupWizardFrame::create()
{
    // The ID, name and company are trimmed; the passwords are used as typed.
    const QString loginId = m_loginId->text().trimmed();
    const QString displayName = m_displayName->text().trimmed();
    const QString company = m_company->text().trimmed();
    const QString password = m_password->text();
    const QString confirm = m_confirm->text();
    Prompter& prompter = m_app.prompter();

    // The checks run in field order, and the first one that fails is reported, with its field
    // passed to refuse_field.
    if (loginId.isEmpty()) {
        refuse_field(prompter, &m_app, S::SETUP_TITLE, S::SETUP_MSG_LOGIN_REQUIRED, m_loginId);
        return;
    }
    if (displayName.isEmpty()) {
        refuse_field(prompter, &m_app, S::SETUP_TITLE, S::SETUP_MSG_DISPLAY_REQUIRED, m_displayName);
        return;
    }
    // The service's own policy, asked first so that the refusal names the field to correct.
    if (const QString refusal = AuthService::password_policy_refusal(password); !refusal.isEmpty()) {
        refuse_field(prompter, &m_app, S::SETUP_TITLE, refusal, m_password);
        return;
    }
    // Any failure of this check is reported against the confirmation field.
    if (const PasswordCheck check = validate_password_strength(password, confirm); !check.ok) {
        refuse_field(prompter, &m_app, S::SETUP_TITLE, check.message, m_confirm);
        return;
    }
    try {
        AuthService::create_first_admin(*m_app.cfg, loginId, displayName, password);
    } catch (const SetupClosedError& e) {
        // Another instance created the administrator meanwhile: nothing to set up any more.
        m_password->clear();
        m_confirm->clear();
        prompter.warning(&m_app, S::SETUP_TITLE, e.message());
        m_app.show_login();
        return;
    } catch (const AuthError& e) {
        prompter.error(&m_app, S::SETUP_TITLE, e.message());
        return;
    } catch (const std::exception& e) {
        logging::error(lcSetup(), QStringLiteral("セットアップ失敗"), e);
        prompter.error(&m_app, S::ERR_TITLE, QStringLiteral("セットアップに失敗しました：\n") + QString::fromUtf8(e.what()));
        return;
    }
    // Kept for this run only: the configuration file is never written.
    if (!company.isEmpty())
        m_app.cfg->company_name = company;
    // The passwords are cleared only after success, so they do not stay in the form left behind.
    m_password->clear();
    m_confirm->clear();
    prompter.info(&m_app, S::SETUP_DONE_TITLE, S::SETUP_DONE_BODY);
    // The new ID is passed on, so the login screen can start on the password.
    m_app.show_login(loginId);
}

} // namespace tessary::ui
