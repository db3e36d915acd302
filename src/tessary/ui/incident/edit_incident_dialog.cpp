/*
 * Builds a window-modal, self-deleting form for correcting an incident's registration fields plus
 * an optional note, and saves only the fields the user changed. The constructor records two
 * baselines per editable field. m_opened holds the stored values and m_shown holds what the
 * widgets showed after their fallbacks. save compares form_values against m_shown and sends the
 * differing fields, each with its m_opened value, to IncidentService::update_incident_info. On a
 * conflict it rereads the row, and rebase refreshes the untouched fields, shows hints under edited
 * fields that moved elsewhere, and resets both baselines so a retry starts from the latest row.
 */
#include "tessary/ui/incident/edit_incident_dialog.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/core/typed_input.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/due_date_assist.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcEditIncident, "tessary.ui.edit_incident_dialog")

void fill_codes(QComboBox* combo, const QStringList& codes, QString (*label)(const QString&), const QString& current,
                const QString& fallback)
{
    // Each item shows the label and carries the code as data. An empty current value selects the
    // fallback; a code not among the items selects the first item.
    for (const QString& code : codes)
        combo->addItem(label(code), code);
    int index = combo->findData(current.isEmpty() ? fallback : current);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}
} // namespace

// Empty means no due date and is accepted. The regex fixes the shape and QDate rejects impossible
// days, so a month 13 or a 30th of February fails.
bool detail::is_valid_due_date(const QString& text)
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return shape.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

// The app window is the parent, so window modality blocks the app window and the dialog closes
// with it.
EditIncidentDialog::EditIncidentDialog(InboxApp& app, const Incident& incident, std::function<void()> on_saved)
    : QDialog(&app), m_app(app), m_incident(incident), m_on_saved(std::move(on_saved))
{
    using namespace theme;
    setObjectName(QStringLiteral("editIncidentDialog"));
    setWindowTitle(S::EDIT_INCIDENT_TITLE);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, QString::fromLatin1(CLR_BG));
    resize(size_from_screen(&app, {0.45, 560, 700, 0.70, 540, 760, {620, 640}}));
    setMinimumSize(minimum_in_screen(&app, {540, 480}));

    // The outer layout has no margins, so the footer's separator line spans the full width while
    // the body keeps its own padding.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, 8);
    column->setSpacing(6);
    auto* heading = new QLabel(S::EDIT_INCIDENT_TITLE, body);
    heading->setFont(FONT_H2);
    column->addWidget(heading);
    column->addWidget(make_muted_label(body, QStringLiteral("受付番号：") + incident.incident_no));

    m_scroll = new QScrollArea(body);
    make_scroll_area_pass_focus(m_scroll);
    m_scroll->setObjectName(QStringLiteral("formScrollArea"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget reparents it to the scroll area. Its layout must exist
    // before any add_line or add_combo call, because both append to m_form->layout().
    m_form = new QWidget;
    set_background(m_form, QString::fromLatin1(CLR_BG));
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 8, 12, 8);
    form->setSpacing(4);
    m_scroll->setWidget(m_form);
    column->addWidget(m_scroll, 1);
    outer->addWidget(body, 1);

    // Call order fixes the field order in the form. Each widget's object name also selects its
    // latest-value hint in add_latest_hint.
    m_title = add_line(S::NEW_LABEL_TITLE + QStringLiteral(" *"), incident.title, "titleLineEdit");
    m_requesterName = add_line(S::NEW_LABEL_REQUESTER_NAME, incident.requester_name, "requesterNameLineEdit");
    m_requesterEmail = add_line(S::NEW_LABEL_REQUESTER_EMAIL, incident.requester_email, "requesterEmailLineEdit");
    m_requesterDept = add_line(S::NEW_LABEL_REQUESTER_DEPT, incident.requester_department, "requesterDeptLineEdit");

    m_source = add_combo(S::NEW_LABEL_SOURCE, "sourceComboBox");
    fill_codes(m_source, SourceType::ALL, &SourceType::label, incident.source_type, SourceType::MANUAL);

    m_category = add_combo(S::NEW_LABEL_CATEGORY, "categoryComboBox");
    // A copy of the configured categories; an empty configuration still gets one fallback entry,
    // so the combo is never empty.
    QStringList categories = app.cfg->categories;
    if (categories.isEmpty())
        categories << QStringLiteral("その他");
    // A category since removed from the configuration stays selectable, first in the list.
    if (!incident.category.isEmpty() && !categories.contains(incident.category))
        categories.prepend(incident.category);
    for (const QString& c : categories)
        m_category->addItem(c, c);
    // Because a non-empty unlisted category was prepended, findData finds any non-empty category;
    // an empty one selects the first item. std::max only guards the -1 case.
    const int categoryIndex = m_category->findData(incident.category.isEmpty() ? categories.first() : incident.category);
    m_category->setCurrentIndex(std::max(categoryIndex, 0));

    m_priority = add_combo(S::NEW_LABEL_PRIORITY, "priorityComboBox");
    fill_codes(m_priority, Priority::ALL, &Priority::label, incident.priority, Priority::NORMAL);

    // An incident without a due date shows an empty field, which is_valid_due_date accepts.
    m_due = add_line(S::NEW_LABEL_DUE, incident.due_date.value_or(QString()), "dueDateLineEdit");
    form->addWidget(new DueDateAssist(m_due, WorkCalendar::of(*app.cfg), m_form));

    auto* noteLabel = new QLabel(S::EDIT_INCIDENT_NOTE_LABEL, m_form);
    noteLabel->setFont(FONT_BODY);
    form->addSpacing(6);
    form->addWidget(noteLabel);
    m_note = new QPlainTextEdit(m_form);
    m_note->setObjectName(QStringLiteral("noteTextEdit"));
    m_note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_note->setTabChangesFocus(true);
    style_text_field(m_note);
    set_text_lines(m_note, 3);
    // Pins the note to about three text lines plus 8 px, so it cannot grow and push the other
    // fields away.
    m_note->setMaximumHeight(m_note->minimumHeight() + 8);
    bind_entry_clipboard(m_note);
    noteLabel->setBuddy(m_note);
    form->addWidget(m_note);
    // Keeps the fields top-aligned when the form is shorter than the scroll viewport.
    form->addStretch(1);

    auto* footerPanel = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footerPanel);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    footerColumn->addWidget(make_hline(footerPanel, QString::fromLatin1(CLR_BORDER)));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(PAD_WIN, 10, PAD_WIN, 12);
    footer->addWidget(make_muted_label(footerPanel, detail::key_hint(S::EDIT_FOOTER_HINT)));
    footer->addStretch(1);
    auto* cancel = make_secondary_button(footerPanel, {.text = S::EDIT_INCIDENT_BTN_CANCEL, .command = [this] { reject(); }});
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* saveButton = make_primary_button(footerPanel, {.text = S::EDIT_INCIDENT_BTN_SAVE, .command = [this] { save(); }});
    saveButton->setObjectName(QStringLiteral("saveButton"));
    footer->addWidget(cancel);
    footer->addSpacing(8);
    footer->addWidget(saveButton);
    footerColumn->addLayout(footer);
    outer->addWidget(footerPanel);

    // Scoped to this dialog: the shortcut lives and dies with it, other windows keep their keys.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Both main-keyboard Return and keypad Enter with Ctrl map to save.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { save(); });
    }
    // m_opened stores the raw stored values. m_shown is read only after every widget is filled, so
    // trimming and combo fallbacks are in the baseline. An untouched field whose stored value has
    // trailing spaces or an unlisted code is therefore not counted as edited.
    for (const QString& field : IncidentService::EDITABLE_INFO_FIELDS)
        m_opened.insert(field, IncidentService::field_value(incident, field));
    m_shown = form_values();
    // Enter in a field saves nothing and, above all, cancels nothing: Ctrl+Enter saves.
    set_enter_button(this, nullptr);
    m_guard.watch({m_title, m_requesterName, m_requesterEmail, m_requesterDept, m_source, m_category, m_priority,
                   m_due, m_note});
    m_title->setFocus();
}

FieldMap EditIncidentDialog::form_values() const
{
    // Source and priority fall back to their defaults when the current item has no data; category
    // has no such fallback.
    const QString source = m_source->currentData().toString();
    const QString priority = m_priority->currentData().toString();
    // The note is not a field here: save sends it separately as the comment. Text fields are
    // trimmed, so whitespace-only edits count as no change.
    return {
        {QStringLiteral("title"), m_title->text().trimmed()},
        {QStringLiteral("requester_name"), m_requesterName->text().trimmed()},
        {QStringLiteral("requester_email"), m_requesterEmail->text().trimmed()},
        {QStringLiteral("requester_department"), m_requesterDept->text().trimmed()},
        {QStringLiteral("source_type"), source.isEmpty() ? SourceType::MANUAL : source},
        {QStringLiteral("category"), m_category->currentData().toString()},
        {QStringLiteral("priority"), priority.isEmpty() ? Priority::NORMAL : priority},
        {QStringLiteral("due_date"), m_due->text().trimmed()},
    };
}

// Mirrors how the constructor filled each widget, so rebase can compare like with like. Text
// fields are trimmed, and an empty category maps to the combo's first item. A listed code or any
// category is kept, since set_shown adds a missing category. A source or priority code absent from
// the combo becomes MANUAL or NORMAL.
QString EditIncidentDialog::shown_value(const QString& field, const Incident& r) const
{
    const QString value = IncidentService::field_value(r, field);
    QComboBox* combo = field == QLatin1String("source_type") ? m_source
        : field == QLatin1String("category")                 ? m_category
        : field == QLatin1String("priority")                 ? m_priority
                                                             : nullptr;
    if (!combo)
        return value.trimmed();
    if (combo == m_category && value.isEmpty())
        return combo->itemData(0).toString();
    if (combo->findData(value) >= 0 || combo == m_category)
        return value;
    return combo == m_source ? SourceType::MANUAL : Priority::NORMAL;
}

void EditIncidentDialog::set_shown(const QString& field, const QString& value)
{
    // Text fields take the value directly; every other field name is treated as one of the three
    // combos.
    if (field == QLatin1String("title")) m_title->setText(value);
    else if (field == QLatin1String("requester_name")) m_requesterName->setText(value);
    else if (field == QLatin1String("requester_email")) m_requesterEmail->setText(value);
    else if (field == QLatin1String("requester_department")) m_requesterDept->setText(value);
    else if (field == QLatin1String("due_date")) m_due->setText(value);
    else {
        QComboBox* combo = field == QLatin1String("source_type") ? m_source
            : field == QLatin1String("category")                 ? m_category
                                                                 : m_priority;
        // A category removed from the configuration meanwhile stays selectable, as on opening.
        if (combo->findData(value) < 0)
            combo->insertItem(0, value, value);
        // After the insert above, findData always finds the value, so the index is never -1.
        combo->setCurrentIndex(combo->findData(value));
    }
}

void EditIncidentDialog::rebase(const Incident& latest)
{
    // Read once, before any set_shown call changes the widgets.
    const FieldMap form = form_values();
    FieldMap shown;
    for (const QString& field : IncidentService::EDITABLE_INFO_FIELDS) {
        const QString value = shown_value(field, latest);
        // Edited means the form differs from the last baseline. Moved means the stored row differs
        // from the value the dialog last started from. Example: the user changes a title from A to
        // B while another PC sets it to C; the field is edited and moved, so B stays and the hint
        // shows C.
        const bool edited = form.value(field) != m_shown.value(field);
        const bool moved = IncidentService::field_value(latest, field).trimmed() != m_opened.value(field).value_or(QString()).trimmed();
        // A field the user left alone simply takes the latest value, with no hint.
        if (!edited)
            set_shown(field, value);
        // operator[] yields null for a field with no hint label and stores that null. A visible
        // hint from an earlier refusal is hidden again once the condition no longer holds.
        if (QLabel* hint = m_latestHints[field]) {
            if (edited && moved)
                hint->setText(S::fill(S::EDIT_INCIDENT_LATEST_VALUE, {{"value", value.isEmpty() ? QStringLiteral("—") : value}}));
            hint->setVisible(edited && moved);
        }
        shown.insert(field, value);
        // Both baselines move to the latest row, so a retry sends the user's edits with the latest
        // values as their opened values. Untouched fields stay out of the next update.
        m_opened.insert(field, IncidentService::field_value(latest, field));
    }
    m_shown = shown;
}

void EditIncidentDialog::add_latest_hint(QVBoxLayout* layout, const char* widget_name)
{
    // Maps each widget object name to its field. A name not in the map gets no hint, and rebase
    // then skips that field's hint.
    static const std::map<QString, QString> FIELD_OF = {
        {QStringLiteral("titleLineEdit"), QStringLiteral("title")},
        {QStringLiteral("requesterNameLineEdit"), QStringLiteral("requester_name")},
        {QStringLiteral("requesterEmailLineEdit"), QStringLiteral("requester_email")},
        {QStringLiteral("requesterDeptLineEdit"), QStringLiteral("requester_department")},
        {QStringLiteral("sourceComboBox"), QStringLiteral("source_type")},
        {QStringLiteral("categoryComboBox"), QStringLiteral("category")},
        {QStringLiteral("priorityComboBox"), QStringLiteral("priority")},
        {QStringLiteral("dueDateLineEdit"), QStringLiteral("due_date")},
    };
    const auto known = FIELD_OF.find(QLatin1String(widget_name));
    if (known == FIELD_OF.end())
        return;
    const QString& field = known->second;
    // A latest value can be a long address or title: it wraps to the form's width, never clipped.
    auto* hint = new WrapLabel(QString(), m_form);
    // For example, the title's hint is named titleLatestLabel.
    hint->setObjectName(field + QStringLiteral("LatestLabel"));
    hint->setFont(theme::FONT_MUTED);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(theme::CLR_BTN_DANGER_BG)));
    // Hidden until rebase finds an edited field that moved elsewhere.
    hint->hide();
    layout->addWidget(hint);
    m_latestHints[field] = hint;
}

QLineEdit* EditIncidentDialog::add_line(const QString& label, const QString& value, const char* name)
{
    auto* caption = new QLabel(label, m_form);
    caption->setFont(theme::FONT_BODY);
    auto* edit = new QLineEdit(value, m_form);
    edit->setObjectName(QLatin1String(name));
    style_text_field(edit);
    bind_entry_clipboard(edit);
    caption->setBuddy(edit);
    // Relies on the QVBoxLayout the constructor installed on m_form; add_line must not run before
    // that.
    auto* layout = static_cast<QVBoxLayout*>(m_form->layout());
    layout->addSpacing(6);
    layout->addWidget(caption);
    layout->addWidget(edit);
    add_latest_hint(layout, name);
    return edit;
}

QComboBox* EditIncidentDialog::add_combo(const QString& label, const char* name)
{
    auto* caption = new QLabel(label, m_form);
    caption->setFont(theme::FONT_BODY);
    auto* combo = new QComboBox(m_form);
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(false);
    combo->setFont(theme::FONT_BODY);
    caption->setBuddy(combo);
    auto* layout = static_cast<QVBoxLayout*>(m_form->layout());
    layout->addSpacing(6);
    layout->addWidget(caption);
    layout->addWidget(combo);
    add_latest_hint(layout, name);
    return combo;
}

void EditIncidentDialog::save()
{
    // A second trigger (button or Ctrl+Enter) while a save is still running returns at once.
    if (m_saving)
        return;
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        refuse_field(m_app.prompter(), this, S::EDIT_INCIDENT_TITLE, S::NEW_MSG_REQUIRED, m_title);
        return;
    }
    // The typed date goes through typed_input::date_text; the result is validated and written
    // back, so what is saved is what the field shows.
    const QString due = typed_input::date_text(m_due->text());
    if (!detail::is_valid_due_date(due)) {
        refuse_field(m_app.prompter(), this, S::EDIT_INCIDENT_TITLE, S::NEW_MSG_DUE_FORMAT, m_due);
        return;
    }
    m_due->setText(due);
    // The email text is normalized the same way but not validated.
    m_requesterEmail->setText(typed_input::email_text(m_requesterEmail->text()));
    // Only what the user changed, each with the value it was opened with: a field changed on
    // another PC meanwhile is then refused instead of reverted.
    const FieldMap form = form_values();
    FieldMap updates;
    FieldMap opened;
    // Only fields that differ from m_shown are sent. Example: changing just the priority sends one
    // entry, paired with the priority value the dialog opened with.
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        if (it.value() == m_shown.value(it.key()))
            continue;
        updates.insert(it.key(), it.value());
        opened.insert(it.key(), m_opened.value(it.key()));
    }
    // The note is only saved alongside a field change. With no changed field the update is never
    // called, and the user gets the no-change message.
    const QString comment = m_note->toPlainText().trimmed();

    bool changed = false;
    m_saving = true;
    try {
        changed = !updates.isEmpty()
            && IncidentService::update_incident_info(*m_app.cfg, m_incident.id, updates, comment, m_app.current_user,
                                                     opened);
    } catch (const IncidentConflictError& e) {
        m_saving = false;
        logging::info(lcEditIncident(), QStringLiteral("受付情報更新を中止（他の端末で更新済み） id=%1 fields=%2")
                                            .arg(m_incident.id)
                                            .arg(e.fields().join(QLatin1Char(','))));
        std::optional<Incident> latest;
        try {
            latest = IncidentRepo::get(*m_app.cfg, m_incident.id);
        } catch (const std::exception& readError) {
            logging::error(lcEditIncident(), QStringLiteral("最新の受付情報の取得失敗"), readError);
        }
        if (latest)
            rebase(*latest);
        m_app.prompter().warning(this, S::EDIT_INCIDENT_TITLE,
                                 e.message() + QStringLiteral("\n\n") + S::EDIT_INCIDENT_CONFLICT_KEPT);
        return;
    } catch (const std::exception& e) {
        m_saving = false;
        logging::error(lcEditIncident(), QStringLiteral("受付情報更新失敗"), e);
        m_app.prompter().error(&m_app, S::ERR_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    m_saving = false;
    // No change, or a call that reported none, leaves the dialog open.
    if (!changed) {
        m_app.prompter().info(this, S::EDIT_INCIDENT_TITLE, S::EDIT_INCIDENT_NOCHANGE);
        return;
    }
    // A failing callback is only logged, so the save still closes the dialog.
    try {
        if (m_on_saved)
            m_on_saved();
    } catch (const std::exception& e) {
        logging::error(lcEditIncident(), QStringLiteral("on_saved callback 失敗"), e);
    }
    // QDialog::accept is called directly, so the discard guard in reject is not involved.
    QDialog::accept();
}

void EditIncidentDialog::reject()
{
    // Esc, × and キャンセル: a changed form asks first (with an input method, a second Esc
    // after the one that ends a conversion is a habit, not a decision).
    if (!m_guard.confirm_discard(m_app.prompter(), this))
        return;
    // Reached only when the form is unchanged or the user confirmed the discard.
    QDialog::reject();
}

} // namespace tessary::ui
