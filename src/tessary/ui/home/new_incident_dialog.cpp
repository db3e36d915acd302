/*
 * Builds the window-modal form that registers a new incident, whether typed in, started from
 * dropped files or prefilled from a parsed mail. The constructor first works out the initial
 * values and the possible duplicates, because build() reads both when it lays out the banners, the
 * files card and the fields. submit() validates the form and registers the incident, then stores
 * the files and reports through the callback. Once an incident exists, m_finished blocks a second
 * registration. cancel(), reject() and closeEvent() all share one discard check. release_mail()
 * runs on every way out so that the mail's temporary files are cleaned up.
 */
#include "tessary/ui/home/new_incident_dialog.h"

#include <algorithm>

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/core/typed_input.h"
#include "tessary/intake/dnd_utils.h"
#include "tessary/intake/mail_models.h"
#include "tessary/services/incident_duplicates.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/due_date_assist.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;

namespace {
// Category for every log line of this dialog; it is passed to the logging helpers as lcNew().
Q_LOGGING_CATEGORY(lcNew, "tessary.ui.new_incident_dialog")

QString colour(const char* token)
{
    // Theme colour tokens are Latin-1 C strings, and they are turned into QStrings here for style
    // sheets and the palette helpers.
    return QString::fromLatin1(token);
}

using Options = std::vector<std::pair<QString, QString>>; // (code, label)

/// Fills a read-only drop-down with (code, label) pairs and selects `value`, or the first code
/// when the value is not among them.
void fill_combo(QComboBox* combo, const Options& options, const QString& value)
{
    // Clearing first lets a combo be refilled without keeping old entries; each item stores its
    // code as item data and shows the label.
    combo->clear();
    for (const auto& [code, label] : options)
        combo->addItem(label, code);
    // Matching is on the code, not the label. For example, with options {("a","A"),("b","B")} and
    // value "x", findData gives -1, so index 0 ("A") is chosen. With no options at all the index
    // is -1 and nothing is selected.
    const int at = combo->findData(value);
    combo->setCurrentIndex(at >= 0 ? at : (combo->count() > 0 ? 0 : -1));
}

// Gives the selected option's code rather than its visible label. This is empty when nothing is
// selected.
QString code_of(const QComboBox* combo)
{
    return combo->currentData().toString();
}

// Only the last path component, extension included, is used, for example "C:/in/report.pdf" gives
// "report.pdf".
QString base_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

/// A banner panel: a 1-pixel frame, the first line and up to six detail lines in one colour pair.
/// Its lines wrap to the dialog's width, and the form's scroll area gives them every line.
QFrame* make_banner(QWidget* parent, const QString& name, const QString& text, const QStringList& details,
                    const QString& bg, const QString& fg)
{
    // The object name scopes the frame rule to this banner alone, while the QLabel rule clears
    // borders on its labels so only the outer frame is drawn.
    auto* banner = new QFrame(parent);
    banner->setObjectName(name);
    banner->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; } QLabel { background: %2; border: none; }")
                              .arg(name, bg, colour(CLR_BORDER)));
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    // Each line is a WrapLabel so the banner's height depends on its width, which the sizing loop
    // in build() relies on.
    const auto add_text = [&](const QString& value, const QFont& font, const QString& label_name) {
        auto* label = new WrapLabel(value, banner);
        label->setFont(font);
        set_text_colour(label, fg);
        label->setObjectName(label_name);
        column->addWidget(label);
    };
    add_text(text, FONT_BODY, name + QStringLiteral("TextLabel"));
    // Without details, a 4-pixel gap keeps a bordered banner from hugging its single line.
    if (details.isEmpty()) {
        column->addSpacing(4);
    } else {
        QStringList lines;
        // Every detail becomes its own bulleted line inside one label, so three details make one
        // three-line label rather than three widgets.
        for (const QString& d : details)
            lines << QStringLiteral("・") + d;
        add_text(lines.join(QLatin1Char('\n')), FONT_MUTED, name + QStringLiteral("DetailLabel"));
    }
    return banner;
}

} // namespace

namespace detail {
// Used only when files were dropped without a prefilled title.
QString default_title_for_files(const QStringList& files, const QDateTime& now)
{
    if (files.isEmpty())
        return {};
    // One file gives stem_of() of its base name. Two or more files give the fallback prefix, a
    // space and the current time, for example "<prefix> 2024/05/01 09:30".
    if (files.size() == 1)
        return stem_of(base_name(files.first()));
    return S::DND_NEW_TITLE_FALLBACK_PREFIX + QLatin1Char(' ') + now.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

bool is_due_date(const QString& text)
{
    // The pattern rejects loose forms such as "2024-5-1" before the date is parsed. QDate then
    // rejects impossible dates such as "2024-02-30", which the pattern alone would accept.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return form.match(text).hasMatch() && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// The current user is always among the results, so the combo's default selection in build() can
// find them.
QStringList assignee_options(const QStringList& candidates, const QString& current_user)
{
    QStringList names = candidates;
    if (names.isEmpty())
        return {current_user};
    // Example: candidates ["a","b"] with user "c" give ["c","a","b"], and ["a","c"] stays as it
    // is. Repeated candidates are kept.
    if (!names.contains(current_user))
        names.prepend(current_user);
    return names;
}
} // namespace detail

NewIncidentDialog::NewIncidentDialog(InboxApp& app, std::function<void(qint64)> on_created, NewIncidentOptions options)
    : QDialog(&app), m_app(app), m_onCreated(std::move(on_created)), m_options(std::move(options))
{
    setObjectName(QStringLiteral("newIncidentDialog"));
    setWindowTitle(S::NEW_TITLE);
    // Window-modal blocks only the main window that owns the dialog, not other top-level windows.
    setWindowModality(Qt::WindowModal);
    set_background(this, colour(CLR_BG));
    // The temporary attachments must not outlive the program even when it quits with the
    // dialog open.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { release_mail(); });

    // Typed-in entry is the default source. apply_mail_prefill() overrides it for a mail.
    m_initialSource = SourceType::MANUAL;
    // A mail takes precedence over dropped files for the initial values. Dropped files use the
    // supplied title if present, otherwise a title made from the file names.
    if (m_options.mail_result)
        apply_mail_prefill();
    else if (!m_options.drop_files.isEmpty())
        m_initialTitle = !m_options.prefilled_title.isEmpty()
            ? m_options.prefilled_title
            : detail::default_title_for_files(m_options.drop_files, clock::now());
    else
        m_initialTitle = m_options.prefilled_title;

    // A duplicate look-up runs only when there is a mail or dropped files to match against. It
    // must finish before build() so the banner can show its results.
    if (m_options.mail_result || !m_options.drop_files.isEmpty())
        find_duplicates();
    build();
    size_to_screen();
}

NewIncidentDialog::~NewIncidentDialog()
{
    release_mail();
}

void NewIncidentDialog::release_mail()
{
    // Dialogs opened without a mail have nothing to clean up. Every exit path calls this,
    // including the quit signal, the destructor, submit and cancel.
    if (!m_options.mail_result)
        return;
    try {
        // Cleanup errors are logged and swallowed, since this also runs from the destructor, where
        // an exception must not escape.
        m_options.mail_result->cleanup();
    } catch (const std::exception& e) {
        logging::error(lcNew(), QStringLiteral("mail tmp cleanup failed"), e);
    }
}

void NewIncidentDialog::apply_mail_prefill()
{
    const MailParseResult& mail = *m_options.mail_result;
    const QMap<QString, QString> prefill = mail.to_prefill();
    QString title = prefill.value(QStringLiteral("title"));
    // The title falls back in three steps: the mail's own title, then the caller's prefilled
    // title, then the name of the mail file without its extension.
    if (title.isEmpty())
        title = m_options.prefilled_title;
    if (title.isEmpty() && !mail.source_path.isEmpty())
        title = stem_of(base_name(mail.source_path));
    m_initialTitle = title;
    m_initialRequesterName = prefill.value(QStringLiteral("requester_name"));
    m_initialRequesterEmail = prefill.value(QStringLiteral("requester_email"));
    m_initialSource = SourceType::OUTLOOK;
    // The body is held here rather than put into a widget, because build() creates m_body later
    // and fills it just before the discard guard starts watching.
    m_mailBody = prefill.value(QStringLiteral("body_text"));
}

void NewIncidentDialog::find_duplicates()
{
    QString message_id;
    QStringList paths;
    // Candidates are matched by the mail's message id and by every file path, covering the mail's
    // own paths plus the dropped files.
    if (const MailParseResult* mail = m_options.mail_result.get()) {
        message_id = mail->message_id;
        paths << mail->duplicate_check_paths();
    }
    paths << m_options.drop_files;
    const BusyCursor busy;
    try {
        // BusyCursor shows a wait cursor for the whole look-up, because the query runs on the UI
        // thread.
        m_duplicates = IncidentService::find_duplicates(*m_app.cfg, message_id, paths, 5);
    } catch (const std::exception& e) {
        // Only a hint: a failed look-up must not stand in the way of registering.
        logging::error(lcNew(), QStringLiteral("重複確認に失敗"), e);
        // Clearing the list means a failed look-up shows no duplicate banner, so the form opens
        // normally.
        m_duplicates.clear();
    }
}

void NewIncidentDialog::size_to_screen()
{
    // The floor of 560 by 520 is passed through minimum_in_screen together with the app window,
    // which decides how it applies to the current screen.
    setMinimumSize(minimum_in_screen(&m_app, {560, 520}));
    resize(size_from_screen(&m_app, SCREEN_SHARE));
}

void NewIncidentDialog::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, 8);
    body->setSpacing(10);
    // A stretch factor of 1 lets the form area absorb all extra height, while the footer keeps its
    // natural size.
    root->addLayout(body, 1);
    body->addWidget(make_label(this, S::NEW_TITLE, colour(CLR_TEXT), FONT_H2, QStringLiteral("newTitleLabel")));

    auto* scroll = new QScrollArea(this);
    // The horizontal bar is never shown because the banners and labels wrap to the width. The
    // vertical bar stays visible so the layout width does not jump when the content starts to
    // overflow.
    make_scroll_area_pass_focus(scroll);
    scroll->setObjectName(QStringLiteral("formScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* formWidget = new QWidget(scroll);
    formWidget->setObjectName(QStringLiteral("formWidget"));
    set_background(formWidget, colour(CLR_BG));
    auto* form = new QVBoxLayout(formWidget);
    form->setContentsMargins(0, 0, 12, 0);
    form->setSpacing(4);
    scroll->setWidget(formWidget);
    body->addWidget(scroll, 1);

    // Order of the top parts is fixed: duplicates first, then the mail's parse status, then the
    // list of files to be stored.
    if (!m_duplicates.empty())
        add_duplicate_banner(form);
    if (m_options.mail_result)
        add_mail_banner(form);
    if (m_options.mail_result || !m_options.drop_files.isEmpty())
        add_files_section(form);

    // The label becomes the field's buddy, so its mnemonic moves focus to the field.
    const auto add_field = [&](const QString& label_text, QWidget* field, const QString& label_name) {
        auto* label = make_label(formWidget, label_text, colour(CLR_TEXT), FONT_BODY, label_name);
        label->setBuddy(field);
        form->addSpacing(6);
        form->addWidget(label);
        form->addWidget(field);
    };
    const auto line_edit = [&](const QString& name, const QString& text) {
        auto* e = new QLineEdit(text, formWidget);
        e->setObjectName(name);
        e->setFont(FONT_BODY);
        style_text_field(e);
        return e;
    };
    const auto combo = [&](const QString& name) {
        auto* c = new QComboBox(formWidget);
        c->setObjectName(name);
        c->setEditable(false);
        c->setFont(FONT_BODY);
        return c;
    };
    const auto text_area = [&](const QString& name, int lines) {
        auto* t = new QPlainTextEdit(formWidget);
        t->setObjectName(name);
        t->setFont(FONT_BODY);
        style_text_field(t);
        t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        t->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        t->setTabChangesFocus(true); // the form stays usable from the keyboard
        // Height is set in text lines. For example, a line spacing of 18, 6 lines and a document
        // margin of 4 give 108 + 8 + 4 = 120 pixels.
        t->setFixedHeight(t->fontMetrics().lineSpacing() * lines + 2 * int(t->document()->documentMargin()) + 4);
        bind_entry_clipboard(t);
        return t;
    };

    m_title = line_edit(QStringLiteral("titleLineEdit"), m_initialTitle);
    add_field(S::NEW_LABEL_TITLE + QStringLiteral(" *"), m_title, QStringLiteral("titleLabel"));
    m_requesterName = line_edit(QStringLiteral("requesterNameLineEdit"), m_initialRequesterName);
    add_field(S::NEW_LABEL_REQUESTER_NAME, m_requesterName, QStringLiteral("requesterNameLabel"));
    m_requesterEmail = line_edit(QStringLiteral("requesterEmailLineEdit"), m_initialRequesterEmail);
    add_field(S::NEW_LABEL_REQUESTER_EMAIL, m_requesterEmail, QStringLiteral("requesterEmailLabel"));
    m_requesterDept = line_edit(QStringLiteral("requesterDeptLineEdit"), QString());
    add_field(S::NEW_LABEL_REQUESTER_DEPT, m_requesterDept, QStringLiteral("requesterDeptLabel"));

    m_source = combo(QStringLiteral("sourceComboBox"));
    Options sources;
    for (const QString& code : SourceType::ALL)
        sources.emplace_back(code, SourceType::label(code));
    // The source preselects MANUAL or, after a mail prefill, OUTLOOK.
    fill_combo(m_source, sources, m_initialSource);
    add_field(S::NEW_LABEL_SOURCE, m_source, QStringLiteral("sourceLabel"));

    m_category = combo(QStringLiteral("categoryComboBox"));
    Options categories;
    for (const QString& c : m_app.cfg->categories)
        categories.emplace_back(c, c);
    // An empty category list in the configuration still leaves one choice, so the combo is never
    // empty and a category code is always sent.
    if (categories.empty())
        categories.emplace_back(QStringLiteral("その他"), QStringLiteral("その他"));
    // The first configured category is the default.
    fill_combo(m_category, categories, categories.front().first);
    add_field(S::NEW_LABEL_CATEGORY, m_category, QStringLiteral("categoryLabel"));

    m_priority = combo(QStringLiteral("priorityComboBox"));
    Options priorities;
    for (const QString& code : Priority::ALL)
        priorities.emplace_back(code, Priority::label(code));
    fill_combo(m_priority, priorities, Priority::NORMAL);
    add_field(S::NEW_LABEL_PRIORITY, m_priority, QStringLiteral("priorityLabel"));

    m_due = line_edit(QStringLiteral("dueLineEdit"), QString());
    m_due->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    add_field(S::NEW_LABEL_DUE, m_due, QStringLiteral("dueLabel"));
    // The date assist works on m_due directly and follows the work calendar from the
    // configuration. Its buttons are placed right under the field.
    auto* dueAssist = new DueDateAssist(m_due, WorkCalendar::of(*m_app.cfg), formWidget);
    form->addWidget(dueAssist);

    m_assigned = combo(QStringLiteral("assignedComboBox"));
    Options assignees;
    for (const QString& name : detail::assignee_options(m_app.get_legal_users(), m_app.current_user))
        assignees.emplace_back(name, name);
    // The current user is preselected, and assignee_options guarantees they are in the list.
    fill_combo(m_assigned, assignees, m_app.current_user);
    add_field(S::NEW_LABEL_ASSIGNED, m_assigned, QStringLiteral("assignedLabel"));

    m_body = text_area(QStringLiteral("bodyTextEdit"), 6);
    add_field(S::NEW_LABEL_BODY, m_body, QStringLiteral("bodyLabel"));
    m_note = text_area(QStringLiteral("initialNoteTextEdit"), 3);
    add_field(S::NEW_LABEL_INITIAL_NOTE, m_note, QStringLiteral("initialNoteLabel"));
    form->addStretch(1);
    // Inside a scroll area the form gets only its minimum height: keep every part at its full
    // height and let the scroll bar reach the rest. The banners' height follows the width, which
    // the scroll area asks of the form; the stretch below takes any room left over.
    for (int i = 0; i < form->count(); ++i)
        if (QWidget* w = form->itemAt(i)->widget(); w && !w->hasHeightForWidth())
            w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // Footer.
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    set_background(line, colour(CLR_BORDER));
    root->addWidget(line);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(PAD_WIN, 10, PAD_WIN, 12);
    footer->setSpacing(8);
    // The hint is muted and sits at the left; the stretch pushes the two buttons to the right
    // edge.
    footer->addWidget(make_label(this, detail::key_hint(S::NEW_FOOTER_HINT), colour(CLR_MUTED), FONT_MUTED,
                                 QStringLiteral("shortcutHintLabel")));
    footer->addStretch(1);
    // Both buttons go through the same cancel() and submit() as the keyboard paths, so the discard
    // check and the double-submit guard apply to every entry point.
    auto* cancelButton = make_secondary_button(this, {.text = S::NEW_BTN_CANCEL, .command = [this] { cancel(); }});
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* submitButton = make_primary_button(this, {.text = S::NEW_BTN_SUBMIT, .command = [this] { submit(); }});
    submitButton->setObjectName(QStringLiteral("submitButton"));
    footer->addWidget(cancelButton);
    footer->addWidget(submitButton);
    root->addLayout(footer);

    // Keyboard order: the form top to bottom (the date buttons right after the date, as they
    // stand), then register, then cancel.
    const QList<QWidget*> order = QList<QWidget*>{m_title, m_requesterName, m_requesterEmail, m_requesterDept,
                                                  m_source, m_category, m_priority, m_due}
                                  + dueAssist->tab_stops()
                                  + QList<QWidget*>{m_assigned, m_body, m_note, submitButton, cancelButton};
    // Each widget is linked to the next, so the chain runs from the title through the date buttons
    // to register and then cancel.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // Scoped to this window, so closing it takes no binding from any other window.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { submit(); });
    }

    // The mail body is written before m_guard.watch() below, so the guard takes it as the starting
    // state.
    if (!m_mailBody.isEmpty())
        m_body->setPlainText(m_mailBody);
    set_enter_button(this, nullptr);
    // The prefill from a mail or from dropped files counts as untouched.
    m_guard.watch({m_title, m_requesterName, m_requesterEmail, m_requesterDept, m_source, m_category, m_priority, m_due,
                   m_assigned, m_body, m_note});
    // The title has focus when the dialog opens, because it is the only required field.
    m_title->setFocus();
}

void NewIncidentDialog::add_duplicate_banner(QVBoxLayout* form)
{
    QStringList lines;
    // Each duplicate becomes one banner line: its number, an ideographic space, then its title.
    for (const Incident& i : m_duplicates)
        lines << i.incident_no + QStringLiteral("　") + i.title;
    QFrame* banner = make_banner(form->parentWidget(), QStringLiteral("duplicateBanner"), S::NEW_DUPLICATE_BANNER, lines,
                                 colour(CLR_STATUS_INFO_BG), colour(CLR_STATUS_INFO));
    // Only the first duplicate can be opened from the banner; the other duplicates are listed as
    // text only.
    const qint64 first = m_duplicates.front().id;
    auto* open = make_secondary_button(banner, {.text = S::NEW_DUPLICATE_BTN_OPEN, .command = [this, first] {
                                                    // The main window is blocked while this dialog is open: leave it
                                                    // (as on cancel) and show the registered incident.
                                                    InboxApp& app = m_app;
                                                    // cancel() may ask to discard a changed form. If the
                                                    // user keeps it, cancel() returns false and nothing
                                                    // opens.
                                                    if (cancel())
                                                        app.show_incident_detail(first);
                                                }});
    open->setObjectName(QStringLiteral("openDuplicateButton"));
    // With autoDefault off, the banner button never becomes the button that Return presses in the
    // dialog.
    open->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch(1);
    // make_banner always gives its frame a QVBoxLayout, so the cast is a downcast to the type it
    // was built with.
    static_cast<QVBoxLayout*>(banner->layout())->addLayout(row);
    form->addWidget(banner);
    form->addSpacing(6);
}

void NewIncidentDialog::add_mail_banner(QVBoxLayout* form)
{
    const MailParseResult& mail = *m_options.mail_result;
    // The banner has three states: any failure is danger, success with warnings is warn, and a
    // clean success is info.
    QString text = S::MAIL_BANNER_FAIL;
    const char* bg = CLR_STATUS_DANGER_BG;
    const char* fg = CLR_STATUS_DANGER;
    if (mail.ok && mail.warnings.isEmpty()) {
        text = S::MAIL_BANNER_OK;
        bg = CLR_STATUS_INFO_BG;
        fg = CLR_STATUS_INFO;
    } else if (mail.ok) {
        text = S::MAIL_BANNER_WARN;
        bg = CLR_STATUS_WARN_BG;
        fg = CLR_STATUS_WARN;
    }
    // Warnings come before errors, and the list is capped at six. For example, 4 warnings and 5
    // errors show the 4 warnings and the first 2 errors.
    const QStringList details = (mail.warnings + mail.errors).mid(0, 6);
    form->addWidget(make_banner(form->parentWidget(), QStringLiteral("mailBanner"), text, details, colour(bg), colour(fg)));
    form->addSpacing(6);
}

void NewIncidentDialog::add_files_section(QVBoxLayout* form)
{
    QWidget* parent = form->parentWidget();
    // Rows match store_files() in kind and order: the source mail, its attachments, then the
    // dropped files.
    form->addWidget(make_label(parent, S::DND_INTAKE_FILES_LABEL, colour(CLR_TEXT), FONT_SEC_TITLE, QStringLiteral("filesHeadingLabel")));
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("filesCard"));
    card->setStyleSheet(QStringLiteral("QFrame#filesCard { background: %1; border: 1px solid %2; } QLabel { background: %1; border: none; }")
                            .arg(colour(CLR_CARD), colour(CLR_BORDER)));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    int row = 0;
    const auto add_row = [&](const QString& kind, const QString& name, const QString& size) {
        auto* kindLabel = make_label(card, QStringLiteral("[") + kind + QStringLiteral("]"), colour(CLR_MUTED), FONT_MUTED);
        // A minimum width of ten average characters keeps the name column aligned when the kind
        // labels differ in length.
        kindLabel->setMinimumWidth(kindLabel->fontMetrics().averageCharWidth() * 10);
        auto* nameLabel = make_label(card, name, colour(CLR_TEXT), FONT_BODY);
        // Plain text keeps a file name containing markup from being shown as rich text.
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setObjectName(QStringLiteral("fileNameLabel"));
        auto* sizeLabel = make_label(card, QStringLiteral("  ") + size, colour(CLR_MUTED), FONT_MUTED);
        sizeLabel->setObjectName(QStringLiteral("fileSizeLabel"));
        grid->addWidget(kindLabel, row, 0);
        grid->addWidget(nameLabel, row, 1);
        grid->addWidget(sizeLabel, row, 2);
        ++row;
    };
    if (const MailParseResult* mail = m_options.mail_result.get()) {
        if (!mail->source_path.isEmpty())
            add_row(S::FILE_KIND_SOURCE_EMAIL, base_name(mail->source_path), detail::file_size_text(mail->source_path));
        for (const MailAttachment& a : mail->attachments)
            add_row(S::FILE_KIND_RECEIVED, a.filename, detail::human_size(a.size_bytes));
    }
    for (const QString& path : m_options.drop_files)
        add_row(S::FILE_KIND_RECEIVED, base_name(path), detail::file_size_text(path));
    // The empty fourth column takes the spare width, so the three used columns stay packed to the
    // left.
    grid->setColumnStretch(3, 1);
    form->addWidget(card);
    form->addWidget(make_label(parent, S::DND_INTAKE_HINT_RECEIVED, colour(CLR_MUTED), FONT_MUTED, QStringLiteral("filesHintLabel")));
}

void NewIncidentDialog::submit()
{
    // Set after a successful registration, so a second Ctrl+Enter or click cannot register the
    // incident twice.
    if (m_finished)
        return;
    Prompter& prompter = m_app.prompter();
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        // refuse_field reports the problem and is given the field; the dialog then returns and
        // stays open.
        refuse_field(prompter, this, S::ERR_TITLE, S::NEW_MSG_REQUIRED, m_title);
        return;
    }
    // The due text is first normalised by typed_input::date_text and only checked afterwards. An
    // empty result means no due date.
    const QString due = typed_input::date_text(m_due->text());
    if (!due.isEmpty() && !detail::is_due_date(due)) {
        refuse_field(prompter, this, S::ERR_TITLE, S::NEW_MSG_DUE_FORMAT, m_due);
        return;
    }
    // The normalised date and e-mail are written back into the fields, so after a failed
    // registration the form shows what was actually sent.
    m_due->setText(due);
    m_requesterEmail->setText(typed_input::email_text(m_requesterEmail->text()));

    ManualIncident request;
    request.title = title;
    request.actor = m_app.current_user;
    request.requester_name = m_requesterName->text().trimmed();
    request.requester_email = m_requesterEmail->text().trimmed();
    request.requester_department = m_requesterDept->text().trimmed();
    request.source_type = code_of(m_source);
    request.category = code_of(m_category);
    request.priority = code_of(m_priority);
    if (!due.isEmpty())
        request.due_date = due;
    request.body_text = m_body->toPlainText().trimmed();
    request.assigned_to = code_of(m_assigned).trimmed();
    request.initial_note = m_note->toPlainText().trimmed();
    if (const MailParseResult* mail = m_options.mail_result.get()) {
        request.source_subject = mail->subject;
        // The sender is the mail's address when there is one, otherwise its display name.
        request.source_sender = mail->from_email.isEmpty() ? mail->from_name : mail->from_email;
        if (!mail->date.isEmpty())
            request.source_received_at = mail->date;
        request.source_message_id = mail->message_id;
    }

    // A failure here registered nothing (the row, its event and the note commit together), so
    // the dialog stays open for another try. Once the row exists, the dialog never registers
    // again: what did not complete is reported and the detail screen opens.
    RegisteredIncident registered;
    try {
        const BusyCursor busy;
        // The wait cursor is scoped to the try block, so it is gone before an error box appears.
        registered = IncidentService::register_incident(*m_app.cfg, request);
    } catch (const std::exception& e) {
        logging::error(lcNew(), QStringLiteral("incident 作成失敗"), e);
        prompter.error(this, S::ERR_TITLE, QStringLiteral("受付登録に失敗しました：\n") + QString::fromUtf8(e.what()));
        return;
    }
    // From here on the incident exists, so even a partly failed file store must not allow another
    // submit.
    m_finished = true;
    const qint64 incident_id = registered.id;

    // Files are stored only after registration because each one is filed under the new incident
    // id.
    const auto [stored, failures] = store_files(incident_id);
    const bool with_mail = m_options.mail_result && !m_options.mail_result->source_path.isEmpty();
    // Incomplete steps from registration and failed files share one warning, one bulleted line
    // each. Without problems, a mail or file intake is only logged.
    if (!registered.incomplete.isEmpty() || !failures.isEmpty()) {
        QStringList lines;
        for (const QString& f : registered.incomplete + failures)
            lines << QStringLiteral("・") + f;
        prompter.warning(this, S::INFO_TITLE,
                         S::fill(S::NEW_MSG_INCOMPLETE, {{"no", registered.incident_no}, {"items", lines.join(QLatin1Char('\n'))}}));
    } else if (m_options.mail_result || !m_options.drop_files.isEmpty()) {
        logging::info(lcNew(), QStringLiteral("受付登録完了 incident_id=%1 files=%2 (mail=%3)")
                                   .arg(incident_id)
                                   .arg(stored)
                                   .arg(with_mail ? QStringLiteral("True") : QStringLiteral("False")));
    }

    // The temporary mail files are released only after store_files() has copied the attachments
    // from their temp paths.
    release_mail();
    m_createdId = incident_id;
    if (m_onCreated) {
        try {
            // A throwing callback is logged but does not stop the dialog from closing as accepted,
            // since the incident is already registered.
            m_onCreated(incident_id);
        } catch (const std::exception& e) {
            logging::error(lcNew(), QStringLiteral("on_created callback 失敗"), e);
        }
    }
    done(QDialog::Accepted);
}

std::pair<int, QStringList> NewIncidentDialog::store_files(qint64 incident_id)
{
    // One planned store: the source path, the file kind and note passed to add_file, the name used
    // in progress and failure lines, and the log message template.
    struct Job
    {
        QString path;
        QString kind;
        QString note;
        QString shown; // the name a failure is listed under
        QString suffix; // after the name in a failure line
        QString log;
    };
    std::vector<Job> jobs;
    if (const MailParseResult* mail = m_options.mail_result.get()) {
        // Job order is the source mail, then its attachments from their temporary paths, then the
        // dropped files. This matches the rows in the files section.
        if (!mail->source_path.isEmpty())
            jobs.push_back({mail->source_path, FileKind::SOURCE_EMAIL, QString(), base_name(mail->source_path),
                            QStringLiteral("（元メール）："), QStringLiteral("メール本体保存失敗 path=%1")});
        for (const MailAttachment& a : mail->attachments)
            jobs.push_back({a.temp_path, FileKind::RECEIVED, QStringLiteral("メール添付"), a.filename, QStringLiteral("："),
                            QStringLiteral("メール添付保存失敗 path=%1")});
    }
    for (const QString& path : m_options.drop_files)
        jobs.push_back({path, FileKind::RECEIVED, QString(), base_name(path), QStringLiteral("："),
                        QStringLiteral("D&D 受付のファイル追加失敗 path=%1")});
    // Plain typed-in incidents have no jobs, so no progress dialog is created.
    if (jobs.empty())
        return {0, {}};

    const BusyCursor busy;
    // Shown only when storing takes longer than half a second; its updates let the window repaint.
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("storeProgressDialog"));
    progress.setWindowTitle(S::NEW_PROGRESS_TITLE);
    progress.setWindowModality(Qt::WindowModal);
    // With no cancel button, every job is always attempted.
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(500);
    progress.setRange(0, static_cast<int>(jobs.size()));
    progress.setValue(0);

    int stored = 0;
    QStringList failures;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        progress.setLabelText(S::fill(S::NEW_PROGRESS_LABEL, {{"index", QString::number(i + 1)},
                                                              {"count", QString::number(jobs.size())},
                                                              {"name", job.shown}}));
        // The value is the number of jobs already done, so the label names the current file while
        // the bar shows the earlier ones. For example, the third of five files shows value 2.
        progress.setValue(static_cast<int>(i));
        try {
            // A failing file is logged and listed but does not stop the remaining ones. For
            // example, three jobs with the second failing return 2 and one failure line.
            IncidentService::add_file(*m_app.cfg, incident_id, job.path, job.kind, m_app.current_user, job.note);
            ++stored;
        } catch (const std::exception& e) {
            logging::error(lcNew(), job.log.arg(job.path), e);
            failures << job.shown + job.suffix + QString::fromUtf8(e.what());
        }
    }
    // The final value completes the bar, so the progress dialog has finished when the function
    // returns.
    progress.setValue(static_cast<int>(jobs.size()));
    return {stored, failures};
}

bool NewIncidentDialog::cancel()
{
    // After submit or an earlier cancel, closing must always succeed, so true is returned without
    // asking again.
    if (m_finished)
        return true;
    // DiscardGuard asks only if a watched field changed. Returning false leaves the form open and
    // untouched.
    if (!m_guard.confirm_discard(m_app.prompter(), this))
        return false;
    m_finished = true;
    release_mail();
    done(QDialog::Rejected);
    return true;
}

void NewIncidentDialog::reject()
{
    // Routes Esc and other reject paths through cancel(), so they also get the discard check and
    // the mail cleanup.
    cancel();
}

void NewIncidentDialog::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open when the user chooses to keep a changed form.
    if (cancel())
        event->accept();
    else
        event->ignore();
}

} // namespace tessary::ui
