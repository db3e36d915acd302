/*
 * Builds the user administration dialog and the three modal forms it opens: add a user, edit a
 * name and role, and reset a password. Each form derives from UserFormDialog, which puts a
 * scrolling form above a fixed Cancel/Save footer, asks m_guard before throwing edits away, and
 * reports service failures. The administration dialog lists every user from AuthService in a
 * five-column table. It keeps the loaded User list in m_users, matched to rows by the id stored in
 * each row's first cell, and enables its buttons from the selection. Each action runs a form or an
 * AuthService call, reports the outcome through the app's prompter, then reloads the table.
 */
#include "tessary/ui/admin/user_admin_dialog.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/services/auth_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;

namespace {

Q_LOGGING_CATEGORY(lcUsers, "tessary.ui.user_admin_dialog")

QString qs(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// Both roles are set so the colour holds whichever role the widget paints its text with.
void set_text_colour(QWidget* w, const char* colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(colour)));
    pal.setColor(QPalette::Text, QColor(qs(colour)));
    w->setPalette(pal);
}

/// Form buttons never act on Enter by themselves: only the fields named for it save.
void no_default(QPushButton* b)
{
    b->setAutoDefault(false);
    b->setDefault(false);
}

/// A button at least n digit widths wide. The average character width of a font with Japanese
/// glyphs is far wider than a digit, so the caption width of the original sizing is kept this way.
void min_chars(QPushButton* b, int n)
{
    // Worked example: with a digit 8 px wide and n = 12, the minimum width is 12 * 8 + 24 = 120
    // px.
    b->setMinimumWidth(n * b->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 24);
}

QString shown_name(const User& u)
{
    // Falls back to the login ID when the user has no display name.
    return u.display_name.isEmpty() ? u.login_id : u.display_name;
}

} // namespace

namespace detail {

QSize compute_form_size(std::optional<QSize> screen, int width, int desired_height, int min_width, int min_height)
{
    // Width is raised to the minimum. Height is capped at 80% of the screen, but never below
    // min_height. With a 1000 px screen, desired 520 and minimum 360, the cap is 800 and the
    // height stays 520. With a 500 px screen the cap is max(360, 400) = 400.
    const int w = std::max(width, min_width);
    // With no screen, or a screen of zero height, the requested width and height come back
    // unchanged.
    if (!screen || screen->height() <= 0)
        return {width, desired_height};
    const int cap = std::max(min_height, static_cast<int>(screen->height() * 0.8));
    return {w, std::min(desired_height, cap)};
}

QString role_label_to_code(const QString& label)
{
    // Maps a shown label back to its code by comparing labels. A label that matches no code, such
    // as a raw stored role added to the combo box, gives LEGAL.
    for (const QString& code : UserRole::ALL)
        if (UserRole::label(code) == label)
            return code;
    return UserRole::LEGAL;
}

QString role_display(const QString& role)
{
    // An empty stored role is shown as the LEGAL label, matching how the combo box treats it.
    return role.isEmpty() ? UserRole::label(UserRole::LEGAL) : UserRole::label(role);
}

} // namespace detail

// --- The scrollable form host ---------------------------------------------------------------

ScrollableFormHost::ScrollableFormHost(QDialog* top)
{
    // Layout, top to bottom: the scroll area inside a padded body, a one-pixel border line, then
    // the footer. The footer sits outside the scroll area, so its buttons stay in view while the
    // form scrolls.
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroll = new QScrollArea(top);
    make_scroll_area_pass_focus(scroll);
    scroll->setObjectName(QStringLiteral("formScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true); // the form takes the surface's width
    // With the form resized to the viewport's width, a horizontal bar could only show overflow, so
    // the form never scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_background(scroll->viewport(), qs(CLR_BG));
    form = new QWidget;
    form->setObjectName(QStringLiteral("formPanel"));
    set_background(form, qs(CLR_BG));
    form_layout = new QVBoxLayout(form);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->setSpacing(0);
    // Keeps the fields at the top when the form is shorter than the viewport, instead of spreading
    // them out.
    form_layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(form);

    auto* body = new QWidget(top);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, 6);
    bodyLayout->addWidget(scroll);
    // Stretch 1 gives the body all the spare height; the line and footer keep their natural
    // heights.
    column->addWidget(body, 1);

    auto* line = new QFrame(top);
    line->setFixedHeight(1);
    set_background(line, qs(CLR_BORDER));
    column->addWidget(line);

    footer = new QWidget(top);
    footer->setObjectName(QStringLiteral("formFooter"));
    footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(PAD_WIN, 12, PAD_WIN, PAD_WIN);
    footer_layout->setSpacing(8);
    column->addWidget(footer);
}

// --- The shared form frame ------------------------------------------------------------------

UserFormDialog::UserFormDialog(InboxApp& app, QWidget* parent, const QString& title, QSize wished, QSize minimum,
                               int heading_gap)
    : QDialog(parent), m_app(app), m_host(this), m_title(title)
{
    setWindowTitle(title);
    // Window-modal: blocks only the parent window's chain, not the whole application.
    setWindowModality(Qt::WindowModal);
    set_background(this, qs(CLR_BG));
    setMinimumSize(minimum);
    std::optional<QSize> screen;
    // Uses the parent's screen if it has one, else the primary screen. If there is neither, screen
    // stays empty and the wished size is used.
    if (const QScreen* s = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        screen = s->availableGeometry().size();
    resize(detail::compute_form_size(screen, wished.width(), wished.height(), minimum.width(), minimum.height()));

    auto* heading = new QLabel(title, m_host.form);
    heading->setObjectName(QStringLiteral("formHeadingLabel"));
    heading->setFont(FONT_H2);
    set_text_colour(heading, CLR_TEXT);
    m_host.form_layout->addWidget(heading);
    // heading_gap is the only spacing that differs between the forms' headings; the reset form
    // passes 6 and the others 10.
    m_host.form_layout->addSpacing(heading_gap);

    // The stretch pushes Cancel and Save to the right edge of the footer.
    m_host.footer_layout->addStretch(1);
    // Cancel goes through reject, so it gets the same discard check as Escape and closing the
    // window.
    m_cancelButton = make_secondary_button(m_host.footer, {.text = S::USER_FORM_BTN_CANCEL, .command = [this] { reject(); }});
    min_chars(m_cancelButton, 12);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_saveButton = make_primary_button(m_host.footer, {.text = S::USER_FORM_BTN_SAVE, .command = [this] { save(); }});
    min_chars(m_saveButton, 12);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    no_default(m_cancelButton);
    no_default(m_saveButton);
    m_host.footer_layout->addWidget(m_cancelButton);
    m_host.footer_layout->addWidget(m_saveButton);
}

bool UserFormDialog::may_discard()
{
    // The guard watches the fields each subclass constructor hands to watch, and returns whether
    // closing may go on.
    return m_guard.confirm_discard(m_app.prompter(), this);
}

void UserFormDialog::reject()
{
    // When the user declines to discard, the dialog stays open with its edits.
    if (may_discard())
        QDialog::reject();
}

QLabel* UserFormDialog::add_label(const QString& text, int above, int below)
{
    m_host.form_layout->addSpacing(above);
    auto* label = new QLabel(text, m_host.form);
    label->setFont(FONT_BODY);
    set_text_colour(label, CLR_TEXT);
    m_host.form_layout->addWidget(label);
    m_host.form_layout->addSpacing(below);
    return label;
}

QLineEdit* UserFormDialog::add_entry(QLabel* buddy, const QString& objectName, bool masked)
{
    auto* entry = new QLineEdit(m_host.form);
    entry->setObjectName(objectName);
    entry->setFont(FONT_BODY);
    QString sheet = line_edit_style_sheet(CLR_CARD, 4, 6);
    if (masked) {
        entry->setEchoMode(QLineEdit::Password);
        sheet += QStringLiteral(" QLineEdit { lineedit-password-character: 42; }");
        // Hidden-text hints keep input methods from predicting, storing or capitalising what is
        // typed.
        entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    entry->setStyleSheet(sheet);
    bind_entry_clipboard(entry);
    // The buddy lets the label's mnemonic move focus to this entry.
    buddy->setBuddy(entry);
    m_host.form_layout->addWidget(entry);
    return entry;
}

QComboBox* UserFormDialog::add_role_combobox(QLabel* buddy, const QString& current_role)
{
    auto* combo = new QComboBox(m_host.form);
    combo->setObjectName(QStringLiteral("roleComboBox"));
    combo->setFont(FONT_BODY);
    combo->setEditable(false);
    for (const QString& code : UserRole::ALL)
        combo->addItem(UserRole::label(code), code);
    const QString role = current_role.isEmpty() ? UserRole::LEGAL : current_role;
    // Worked example: a stored role "old" that matches no code is not found. It is appended with
    // empty data and selected, so the form shows it as it is.
    int index = combo->findData(role);
    if (index < 0) {
        // A stored role that is no code is shown as it is; saving it unchanged stores "legal".
        combo->addItem(role, QString());
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
    buddy->setBuddy(combo);
    m_host.form_layout->addWidget(combo);
    return combo;
}

QLabel* UserFormDialog::add_hint(const QString& text, int above, int below, int wrap_width)
{
    m_host.form_layout->addSpacing(above);
    auto* hint = new QLabel(text, m_host.form);
    hint->setFont(FONT_MUTED);
    set_text_colour(hint, CLR_MUTED);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Zero or a negative width leaves the hint on one unwrapped line at its natural width.
    if (wrap_width > 0) {
        hint->setWordWrap(true);
        hint->setMaximumWidth(wrap_width);
    }
    m_host.form_layout->addWidget(hint);
    m_host.form_layout->addSpacing(below);
    return hint;
}

UserFormDialog::NameAndRole UserFormDialog::add_name_and_role(const QString& display_name, const QString& current_role)
{
    // The star marks a required field.
    const QString star = QStringLiteral(" *");
    NameAndRole fields;
    // add_label runs first as the argument, so each label lands in the layout above its field.
    fields.display = add_entry(add_label(S::USER_FORM_LABEL_DISPLAY + star), QStringLiteral("displayNameLineEdit"));
    fields.display->setText(display_name);
    fields.role = add_role_combobox(add_label(S::USER_FORM_LABEL_ROLE + star), current_role);
    return fields;
}

void UserFormDialog::show_failure(const std::exception& e, const QString& title, const QString& log_text,
                                  const QString& prefix)
{
    // An AuthError is a refusal meant for the user and is shown as it is, under the form's title.
    // Any other exception is logged and shown under the generic error title, after prefix.
    if (dynamic_cast<const AuthError*>(&e)) {
        m_app.prompter().error(this, title, QString::fromUtf8(e.what()));
        return;
    }
    logging::error(lcUsers(), log_text, e);
    m_app.prompter().error(this, S::ERR_TITLE, prefix + QString::fromUtf8(e.what()));
}

// --- Add ------------------------------------------------------------------------------------

UserCreateDialog::UserCreateDialog(InboxApp& app, QWidget* parent)
    : UserFormDialog(app, parent, S::USER_FORM_ADD_TITLE, {460, 520}, {420, 360}, 10)
{
    setObjectName(QStringLiteral("userCreateDialog"));
    const QString star = QStringLiteral(" *");
    m_login = add_entry(add_label(S::USER_FORM_LABEL_LOGIN_ID + star), QStringLiteral("loginIdLineEdit"));
    add_hint(S::USER_FORM_HINT_LOGIN, 2, 0);
    // A new user starts with the LEGAL role selected and an empty display name.
    const NameAndRole fields = add_name_and_role(QString(), UserRole::LEGAL);
    m_display = fields.display;
    m_role = fields.role;
    m_password = add_entry(add_label(S::USER_FORM_LABEL_PASSWORD + star), QStringLiteral("passwordLineEdit"), true);
    m_confirm = add_entry(add_label(S::USER_FORM_LABEL_PASSWORD_CONFIRM + star), QStringLiteral("confirmLineEdit"), true);
    // Only Enter in the confirmation field saves; the buttons have no default, so Enter elsewhere
    // does nothing here.
    connect(m_confirm, &QLineEdit::returnPressed, this, [this] { save(); });
    add_hint(S::USER_FORM_HINT_PASSWORD, 4, 12);
    // The guard only watches these fields, so closing an untouched form needs no confirmation.
    m_guard.watch({m_login, m_display, m_role, m_password, m_confirm});
    m_login->setFocus();
}

void UserCreateDialog::save()
{
    // Login and display name are trimmed, but the password is not, so spaces in it count.
    const QString login = m_login->text().trimmed();
    const QString display = m_display->text().trimmed();
    const QString role = detail::role_label_to_code(m_role->currentText());
    Prompter& prompter = m_app.prompter();
    const QString& title = S::USER_FORM_ADD_TITLE;
    // Checks run in form order, and each refusal hands refuse_field the field to correct, so the
    // first problem found is the one reported.
    if (login.isEmpty()) {
        refuse_field(prompter, this, title, S::USER_FORM_LABEL_LOGIN_ID + QStringLiteral(" を入力してください。"), m_login);
        return;
    }
    if (display.isEmpty()) {
        refuse_field(prompter, this, title, S::USER_FORM_LABEL_DISPLAY + QStringLiteral(" を入力してください。"), m_display);
        return;
    }
    // The service applies the policy again; asked here first, it names the field to correct.
    if (const QString refusal = AuthService::password_policy_refusal(m_password->text()); !refusal.isEmpty()) {
        refuse_field(prompter, this, title, refusal, m_password);
        return;
    }
    // The two password texts are compared as typed, untrimmed.
    if (m_password->text() != m_confirm->text()) {
        refuse_field(prompter, this, title, QStringLiteral("パスワード（確認）が一致しません。"), m_confirm);
        return;
    }
    try {
        // The signed-in user's login ID is passed as the actor of the change.
        AuthService::add_user(*m_app.cfg, m_app.current_user_login_id, login, display, role, m_password->text());
    } catch (const std::exception& e) {
        show_failure(e, title, QStringLiteral("add_user 失敗"), QStringLiteral("ユーザー追加に失敗しました：\n"));
        // What remains to refuse is the login ID (taken already, or not allowed).
        m_login->setFocus();
        m_login->selectAll();
        return;
    }
    // Clearing the passwords on success, as reject does on cancel, leaves neither password in the
    // widgets once the dialog closes.
    m_password->clear();
    m_confirm->clear();
    // on_add reads this flag through created() after exec returns.
    m_created = true;
    accept();
}

void UserCreateDialog::reject()
{
    // The passwords are only cleared once the user agrees to discard; declining keeps them in
    // place.
    if (!may_discard())
        return;
    m_password->clear();
    m_confirm->clear();
    QDialog::reject();
}

// --- Edit -----------------------------------------------------------------------------------

UserEditDialog::UserEditDialog(InboxApp& app, QWidget* parent, const User& target)
    : UserFormDialog(app, parent, S::USER_FORM_EDIT_TITLE, {460, 380}, {420, 300}, 10), m_target(target)
{
    setObjectName(QStringLiteral("userEditDialog"));
    QLabel* loginLabel = add_label(S::USER_FORM_LABEL_LOGIN_ID);
    // The login ID is shown as a selectable label rather than a field, so it cannot be changed
    // here.
    auto* login = new QLabel(target.login_id, m_host.form);
    login->setObjectName(QStringLiteral("loginIdValueLabel"));
    login->setFont(FONT_BODY);
    login->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_text_colour(login, CLR_MUTED);
    loginLabel->setBuddy(login);
    m_host.form_layout->addWidget(login);
    m_host.form_layout->addSpacing(4);
    const NameAndRole fields = add_name_and_role(target.display_name, target.role);
    m_display = fields.display;
    m_role = fields.role;
    // Enter in the display name field saves; the role combo box has no such binding.
    connect(m_display, &QLineEdit::returnPressed, this, [this] { save(); });
    m_guard.watch({m_display, m_role});
    m_display->setFocus();
}

void UserEditDialog::save()
{
    const QString display = m_display->text().trimmed();
    // The role is derived from the shown label, so an unmatched stored role left selected is saved
    // as LEGAL.
    const QString role = detail::role_label_to_code(m_role->currentText());
    if (display.isEmpty()) {
        refuse_field(m_app.prompter(), this, S::USER_FORM_EDIT_TITLE,
                     S::USER_FORM_LABEL_DISPLAY + QStringLiteral(" を入力してください。"), m_display);
        return;
    }
    User updated;
    try {
        // The call returns the stored user, which is used below to decide whether the signed-in
        // user changed.
        updated = AuthService::update_user(*m_app.cfg, m_target.id,
                                           {.display_name = display, .role = role, .actor_login_id = m_app.current_user_login_id});
    } catch (const std::exception& e) {
        show_failure(e, S::USER_FORM_EDIT_TITLE, QStringLiteral("update_user 失敗"), QStringLiteral("更新に失敗しました：\n"));
        return;
    }
    // Users editing themselves see the new name and role at once, and later actions are
    // recorded under the new name.
    if (updated.login_id == m_app.current_user_login_id)
        m_app.apply_signed_in_user(updated);
    // on_edit reads this flag through updated().
    m_updated = true;
    accept();
}

// --- Password reset -------------------------------------------------------------------------

PasswordResetDialog::PasswordResetDialog(InboxApp& app, QWidget* parent, const User& target)
    : UserFormDialog(app, parent, S::USER_FORM_RESET_TITLE, {460, 420}, {420, 320}, 6), m_target(target)
{
    setObjectName(QStringLiteral("passwordResetDialog"));
    const QString star = QStringLiteral(" *");
    // Shows the target as the login ID with the shown name in full-width parentheses.
    QLabel* who = add_hint(S::USER_FORM_LABEL_LOGIN_ID + QStringLiteral(": ") + target.login_id + QStringLiteral("（")
                               + shown_name(target) + QStringLiteral("）"),
                           0, 10);
    who->setObjectName(QStringLiteral("targetUserLabel"));
    m_password = add_entry(add_label(S::USER_FORM_LABEL_NEW_PASSWORD + star), QStringLiteral("newPasswordLineEdit"), true);
    m_confirm = add_entry(add_label(S::USER_FORM_LABEL_PASSWORD_CONFIRM + star), QStringLiteral("confirmLineEdit"), true);
    connect(m_confirm, &QLineEdit::returnPressed, this, [this] { save(); });
    add_hint(S::USER_FORM_HINT_PASSWORD, 6, 0);
    // Only this hint wraps, at 380 px; the others stay on one line.
    add_hint(S::USER_FORM_HINT_RESET, 2, 12, 380);
    m_guard.watch({m_password, m_confirm});
    m_password->setFocus();
}

void PasswordResetDialog::save()
{
    // Only the policy is checked here. Both texts go to reset_password, which decides whether they
    // match, so a failure moves focus to the confirmation field.
    if (const QString refusal = AuthService::password_policy_refusal(m_password->text()); !refusal.isEmpty()) {
        refuse_field(m_app.prompter(), this, S::USER_FORM_RESET_TITLE, refusal, m_password);
        return;
    }
    try {
        AuthService::reset_password(*m_app.cfg, m_app.current_user_login_id, m_target.id, m_password->text(),
                                    m_confirm->text());
    } catch (const std::exception& e) {
        show_failure(e, S::USER_FORM_RESET_TITLE, QStringLiteral("reset_password 失敗"),
                     QStringLiteral("パスワード再設定に失敗しました：\n"));
        m_confirm->setFocus();
        m_confirm->selectAll();
        return;
    }
    m_password->clear();
    m_confirm->clear();
    m_resetDone = true;
    accept();
}

void PasswordResetDialog::reject()
{
    if (!may_discard())
        return;
    m_password->clear();
    m_confirm->clear();
    QDialog::reject();
}

// --- The administration dialog --------------------------------------------------------------

UserAdminDialog::UserAdminDialog(InboxApp& app) : QDialog(&app), m_app(app)
{
    setObjectName(QStringLiteral("userAdminDialog"));
    setWindowTitle(S::USER_ADMIN_TITLE);
    setWindowModality(Qt::ApplicationModal);
    set_background(this, qs(CLR_BG));
    // The dialog is sized from the app's screen, with 640 x 420 as the least size allowed.
    resize(size_from_screen(&app, {0.0, 880, 880, 0.0, 520, 520, {880, 520}}));
    setMinimumSize(minimum_in_screen(&app, {640, 420}));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, PAD_WIN);
    column->setSpacing(0);
    auto* heading = new QLabel(S::USER_ADMIN_TITLE, this);
    heading->setFont(FONT_H2);
    set_text_colour(heading, CLR_TEXT);
    column->addWidget(heading);
    auto* hint = new QLabel(S::USER_ADMIN_HINT, this);
    hint->setObjectName(QStringLiteral("userAdminHintLabel"));
    hint->setFont(FONT_MUTED);
    set_text_colour(hint, CLR_MUTED);
    hint->setWordWrap(true);
    hint->setMaximumWidth(700);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(hint);
    column->addSpacing(10);

    // The model starts with no rows; reload fills one row per user across these five columns.
    m_model = new QStandardItemModel(0, 5, this);
    m_model->setHorizontalHeaderLabels({S::USER_ADMIN_COL_LOGIN_ID, S::USER_ADMIN_COL_DISPLAY, S::USER_ADMIN_COL_ROLE,
                                        S::USER_ADMIN_COL_STATE, S::USER_ADMIN_COL_LAST_LOGIN});
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("userTable"));
    m_table->setAccessibleName(S::USER_ADMIN_TITLE);
    m_table->setModel(m_model);
    make_keyboard_table(m_table);
    m_table->setFont(FONT_BODY);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(28);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setFont(FONT_TBL_HDR);
    // Starting widths in pixels for the five columns, in header order.
    const int widths[] = {140, 200, 110, 90, 160};
    for (int c = 0; c < 5; ++c)
        m_table->setColumnWidth(c, widths[c]);
    // arg with several strings fills the lowest placeholders first: the six colours take %1 to %6,
    // FOCUS_RING_W then fills %7, and CLR_FOCUS fills %8.
    m_table->setStyleSheet(QStringLiteral("QTableView { background-color: %1; border: 1px solid %2;"
                                          " selection-background-color: %3; selection-color: %4; outline: 0; }"
                                          "QTableView:focus { border: %7px solid %8; }"
                                          "QHeaderView::section { background-color: %5; color: %6; border: none;"
                                          " border-bottom: 1px solid %2; padding: 4px 6px; }")
                               .arg(qs(CLR_CARD), qs(CLR_BORDER), qs(CLR_TBL_SELECT), qs(CLR_TBL_SELECT_FG),
                                    qs(CLR_TBL_HDR_BG), qs(CLR_TBL_HDR_FG))
                               .arg(FOCUS_RING_W)
                               .arg(qs(CLR_FOCUS)));
    column->addWidget(m_table, 1);
    column->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* add = make_primary_button(this, {.text = S::USER_ADMIN_BTN_ADD, .command = [this] { on_add(); }});
    min_chars(add, 14);
    add->setObjectName(QStringLiteral("addUserButton"));
    m_edit = make_secondary_button(this, {.text = S::USER_ADMIN_BTN_EDIT, .command = [this] { on_edit(); }});
    min_chars(m_edit, 14);
    m_edit->setObjectName(QStringLiteral("editUserButton"));
    m_reset = make_secondary_button(this, {.text = S::USER_ADMIN_BTN_RESET_PW, .command = [this] { on_reset(); }});
    min_chars(m_reset, 14);
    m_reset->setObjectName(QStringLiteral("resetPasswordButton"));
    m_toggle = make_secondary_button(this, {.text = S::USER_ADMIN_BTN_DEACTIVATE, .command = [this] { on_toggle(); }});
    min_chars(m_toggle, 10);
    m_toggle->setObjectName(QStringLiteral("toggleActiveButton"));
    m_unlock = make_secondary_button(this, {.text = S::USER_ADMIN_BTN_UNLOCK, .command = [this] { on_unlock(); }});
    min_chars(m_unlock, 10);
    m_unlock->setObjectName(QStringLiteral("unlockUserButton"));
    auto* close = make_secondary_button(this, {.text = S::USER_ADMIN_BTN_CLOSE, .command = [this] { reject(); }});
    min_chars(close, 10);
    close->setObjectName(QStringLiteral("closeButton"));
    // No action button fires on Enter, so a keypress in the table cannot trigger an add, edit or
    // deactivate.
    for (QPushButton* b : {add, m_edit, m_reset, m_toggle, m_unlock, close})
        no_default(b);
    buttons->addWidget(add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_reset);
    buttons->addWidget(m_toggle);
    buttons->addWidget(m_unlock);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);

    // Any change of selection re-runs update_buttons, including the clearing done by reload.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_buttons(); });
    // A double-click edits the selected row; on_edit itself warns when nothing is selected.
    connect(m_table, &QTableView::doubleClicked, this, [this] { on_edit(); });
    reload();
}

void UserAdminDialog::reload()
{
    QList<User> users;
    try {
        // On failure the error is only logged, and users stays empty, so the table is shown with
        // no rows.
        users = AuthService::list_all_users(*m_app.cfg);
    } catch (const std::exception& e) {
        logging::error(lcUsers(), QStringLiteral("list_all_users 失敗"), e);
    }
    // m_users always mirrors the rows about to be built; selected_user depends on this.
    m_users = users;
    m_model->removeRows(0, m_model->rowCount());
    for (const User& u : std::as_const(m_users)) {
        QList<QStandardItem*> row;
        auto cell = [&row](const QString& text, Qt::Alignment align = Qt::AlignLeft) {
            auto* item = new QStandardItem(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            row << item;
        };
        cell(u.login_id);
        cell(u.display_name.isEmpty() ? u.login_id : u.display_name);
        cell(detail::role_display(u.role));
        // Inactive takes precedence over locked. A user who is both shows as inactive, yet the red
        // colour below still marks the lock.
        cell(!u.is_active                 ? S::USER_ADMIN_STATE_INACTIVE
                 : AuthService::is_locked(u) ? S::USER_ADMIN_STATE_LOCKED
                                             : S::USER_ADMIN_STATE_ACTIVE,
             Qt::AlignHCenter);
        if (AuthService::is_locked(u))
            row.last()->setForeground(QColor(qs(CLR_STATUS_DANGER)));
        // The last login is shown in local time as, for example, "2024-03-05 09:07"; a user who
        // has never logged in gets a dash.
        cell(u.last_login_at ? u.last_login_at->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                             : QStringLiteral("—"));
        // Each user's id is stored as text on the first cell; selected_user reads it back to find
        // the User.
        row.first()->setData(QString::number(u.id), Qt::UserRole);
        m_model->appendRow(row);
    }
    // Clearing the selection and current index after every reload leaves the row-dependent buttons
    // disabled until a row is picked again.
    m_table->clearSelection();
    m_table->setCurrentIndex(QModelIndex());
    update_buttons();
}

std::optional<User> UserAdminDialog::selected_user() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // The id is parsed back from the first cell; text that is not a number gives 0, which matches
    // no loaded user.
    const qint64 id = m_model->item(rows.first().row(), 0)->data(Qt::UserRole).toString().toLongLong();
    // The result is the copy taken at the last reload, not one fetched again from the service.
    for (const User& u : m_users)
        if (u.id == id)
            return u;
    return std::nullopt;
}

void UserAdminDialog::update_buttons()
{
    const std::optional<User> user = selected_user();
    // Edit, reset and toggle need only a selection; unlock also needs the user to be locked.
    for (QPushButton* b : {m_edit, m_reset, m_toggle})
        b->setEnabled(user.has_value());
    // The toggle button's caption follows the selected user's state, and reads "deactivate" when
    // nothing is selected.
    m_toggle->setText(user && !user->is_active ? S::USER_ADMIN_BTN_REACTIVATE : S::USER_ADMIN_BTN_DEACTIVATE);
    m_unlock->setEnabled(user && AuthService::is_locked(*user));
}

void UserAdminDialog::on_add()
{
    // Each form is built on the stack and exec blocks until it closes; its flag is read before the
    // form is destroyed.
    UserCreateDialog dialog(m_app, this);
    dialog.exec();
    if (dialog.created()) {
        m_app.prompter().info(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_ADDED);
        reload();
    }
}

void UserAdminDialog::on_edit()
{
    const std::optional<User> user = selected_user();
    if (!user) {
        m_app.prompter().warning(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_NO_SELECTION);
        return;
    }
    UserEditDialog dialog(m_app, this, *user);
    dialog.exec();
    if (dialog.updated()) {
        m_app.prompter().info(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_UPDATED);
        // Administrators who gave up their own role have no more business here.
        if (m_app.current_user_role != UserRole::ADMIN) {
            accept();
            return;
        }
        reload();
    }
}

void UserAdminDialog::on_reset()
{
    const std::optional<User> user = selected_user();
    if (!user) {
        m_app.prompter().warning(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_NO_SELECTION);
        return;
    }
    PasswordResetDialog dialog(m_app, this, *user);
    dialog.exec();
    // No reload follows a password reset.
    if (dialog.reset_done())
        m_app.prompter().info(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_RESET_DONE);
}

void UserAdminDialog::on_toggle()
{
    const std::optional<User> user = selected_user();
    Prompter& prompter = m_app.prompter();
    if (!user) {
        prompter.warning(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_NO_SELECTION);
        return;
    }
    const QString name = shown_name(*user);
    // Whether to deactivate or reactivate is decided from the state loaded at the last reload.
    const bool deactivate = user->is_active;
    // The confirmation text takes the shown name through its {display} placeholder.
    const QString question = S::fill(deactivate ? S::USER_ADMIN_MSG_DEACTIVATE_CONFIRM : S::USER_ADMIN_MSG_REACTIVATE_CONFIRM,
                                     {{"display", name}});
    if (!prompter.ask_yes_no(this, S::USER_ADMIN_TITLE, question))
        return;
    try {
        if (deactivate)
            AuthService::deactivate_user(*m_app.cfg, user->id, m_app.current_user_login_id);
        else
            AuthService::update_user(*m_app.cfg, user->id, {.is_active = true, .actor_login_id = m_app.current_user_login_id});
    } catch (const AuthError& e) {
        prompter.error(this, S::USER_ADMIN_TITLE, e.message());
        return;
    } catch (const std::exception& e) {
        logging::error(lcUsers(), deactivate ? QStringLiteral("deactivate_user 失敗") : QStringLiteral("update_user (reactivate) 失敗"), e);
        prompter.error(this, S::ERR_TITLE,
                       (deactivate ? QStringLiteral("無効化に失敗しました：\n") : QStringLiteral("有効化に失敗しました：\n"))
                           + QString::fromUtf8(e.what()));
        return;
    }
    prompter.info(this, S::USER_ADMIN_TITLE, deactivate ? S::USER_ADMIN_MSG_DEACTIVATE_DONE : S::USER_ADMIN_MSG_REACTIVATE_DONE);
    reload();
}

void UserAdminDialog::on_unlock()
{
    const std::optional<User> user = selected_user();
    Prompter& prompter = m_app.prompter();
    if (!user) {
        prompter.warning(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_NO_SELECTION);
        return;
    }
    try {
        // The actor's login ID comes before the target's id here, unlike deactivate_user.
        AuthService::unlock_user(*m_app.cfg, m_app.current_user_login_id, user->id);
    } catch (const AuthError& e) {
        prompter.error(this, S::USER_ADMIN_TITLE, e.message());
        return;
    } catch (const std::exception& e) {
        logging::error(lcUsers(), QStringLiteral("unlock_user 失敗"), e);
        prompter.error(this, S::ERR_TITLE, QStringLiteral("ロック解除に失敗しました：\n") + QString::fromUtf8(e.what()));
        return;
    }
    // The confirmation names the user by login ID through the {login_id} placeholder.
    prompter.info(this, S::USER_ADMIN_TITLE, S::fill(S::USER_ADMIN_MSG_UNLOCK_DONE, {{"login_id", user->login_id}}));
    // Reloading refreshes the state column and disables unlock for the now-unlocked row.
    reload();
}

} // namespace tessary::ui
