/*
 * Shows one incident on a two-column scrolling screen. The constructor builds the widgets once and
 * then calls refresh, which reloads the incident from the repository and redraws the header, info
 * grid, body preview, files table and history. m_incident is the state every handler reads: it is
 * empty when the incident could not be loaded, and most handlers return at once in that case. Each
 * change (status, assignee, note, files, complete, reopen, withdraw) goes through IncidentService
 * and then calls refresh, so the screen always shows the stored state rather than what was typed.
 * Status and assignee changes also pass the value the screen showed before, and run_change handles
 * the conflict error that can come back.
 */
#include "tessary/ui/incident/incident_detail_frame.h"

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/intake/dnd_utils.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/incident/body_viewer_dialog.h"
#include "tessary/ui/widgets/choice_dialog.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/incident/edit_incident_dialog.h"
#include "tessary/ui/incident/incident_detail_format.h"
#include "tessary/ui/incident/incident_files_model.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/incident/status_change_dialog.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {

namespace {
// Logging category used by every error and info log in this file.
Q_LOGGING_CATEGORY(lcDetail, "tessary.ui.incident_detail_frame")

using detail::FULL_COLON;
using detail::PREVIEW_LINES;
// render_info puts this dash in place of any empty value, so an empty field still shows a visible
// cell.
const QString EMPTY_VALUE = QStringLiteral("—");
// At most eight excluded dangerous file names are listed by name; listed_names sums up the rest as
// a count.
constexpr int DANGER_NAMES_SHOWN = 8;
// The kind prompt for several files lists up to six names in the same way.
constexpr int KIND_NAMES_SHOWN = 6;
// The files table is sized to exactly this many rows; see the height computed in build_right.
constexpr int FILE_TABLE_ROWS = 6;
// Initial height of the history box, in text lines.
constexpr int HISTORY_LINES = 16;

// Theme colours are plain C strings; this turns one into a QString for QColor and style sheets.
QString colour(const char* c)
{
    return QString::fromLatin1(c);
}

// Builds a bullet list of the file names only (directories dropped) of the first `shown` paths,
// plus one "…他 N 件" line for the rest. Example: 10 paths with shown 8 give 8 bullets and "…他 2 件";
// 8 or fewer paths give no tail line.
QString listed_names(const QStringList& paths, int shown)
{
    QStringList lines;
    // The bound is the smaller of shown and the list size, so a short list is never indexed past
    // its end.
    for (int i = 0; i < std::min<qsizetype>(shown, paths.size()); ++i)
        lines << QStringLiteral("・") + QFileInfo(paths[i]).fileName();
    if (paths.size() > shown)
        lines << QStringLiteral("…他 %1 件").arg(paths.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

// Heading font and heading colour; the colour is set through the palette's WindowText role rather
// than a style sheet.
QLabel* section_title(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::FONT_SEC_TITLE);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour(theme::CLR_HEADING)));
    label->setPalette(pal);
    return label;
}

// The style sheet uses an ID selector on the card's own object name, so the background and border
// apply to the frame only and not to the labels and buttons inside it.
QFrame* make_card(QWidget* parent, const char* name)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QLatin1String(name));
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; }")
                            .arg(QLatin1String(name), QLatin1String(theme::CLR_CARD), QLatin1String(theme::CLR_BORDER)));
    return card;
}

// Colours come from the caller; the padding gives the label its chip shape.
void style_badge(QLabel* badge, const QString& bg, const QString& fg)
{
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 2px 10px; }").arg(bg, fg));
}

} // namespace

// ---- Screen ---------------------------------------------------------------------------------

IncidentDetailFrame::IncidentDetailFrame(QWidget* parent, InboxApp& app, qint64 incident_id)
    : QWidget(parent), m_app(app), m_incidentId(incident_id)
{
    setObjectName(QStringLiteral("incidentDetailFrame"));
    set_background(this, colour(theme::CLR_BG));
    // build must run before refresh, because refresh and the render steps write into the widgets
    // that build creates.
    build();
    // If the incident cannot be loaded, refresh shows an error, sends the app home and leaves
    // m_incident empty.
    refresh();
}

void IncidentDetailFrame::build()
{
    using namespace theme;
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    build_app_header(this, {.user_name = m_app.current_user});

    auto* bar = new QWidget(this);
    set_background(bar, colour(CLR_BG));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(PAD_WIN - 8, 8, PAD_WIN, 0);
    // The back button hands navigation to the app.
    auto* back = make_ghost_button(bar, S::DETAIL_BTN_BACK, [this] { m_app.go_back(); });
    back->setObjectName(QStringLiteral("backButton"));
    barRow->addWidget(back);
    barRow->addStretch(1);
    root->addWidget(bar);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(PAD_WIN, 6, PAD_WIN, 12);
    titleRow->setSpacing(0);
    // It must stay an ElidedLabel: render_header casts m_titleLabel back to that type to call
    // set_full_text.
    m_titleLabel = new ElidedLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setFont(FONT_H2);
    m_titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleRow->addWidget(m_titleLabel);
    titleRow->addSpacing(12);
    // Text and colours are set for each status in render_header.
    m_statusBadge = new QLabel(this);
    m_statusBadge->setObjectName(QStringLiteral("statusBadgeLabel"));
    m_statusBadge->setFont(FONT_BODY);
    titleRow->addWidget(m_statusBadge);
    titleRow->addSpacing(8);
    // render_header hides this badge when it would only repeat the status.
    m_waitingBadge = new QLabel(this);
    m_waitingBadge->setObjectName(QStringLiteral("waitingBadgeLabel"));
    m_waitingBadge->setFont(FONT_BODY);
    titleRow->addWidget(m_waitingBadge);
    titleRow->addSpacing(12);
    // Always red; overdue_text returns empty when the incident is not overdue, so the label then
    // shows nothing.
    m_overdueLabel = new QLabel(this);
    m_overdueLabel->setObjectName(QStringLiteral("overdueLabel"));
    m_overdueLabel->setFont(FONT_BODY);
    m_overdueLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(CLR_STATUS_DANGER)));
    titleRow->addWidget(m_overdueLabel);
    titleRow->addStretch(1);
    root->addLayout(titleRow);
    root->addWidget(make_hline(this, colour(CLR_DIVIDER)));

    auto* scroll = new QScrollArea(this);
    make_scroll_area_pass_focus(scroll);
    scroll->setObjectName(QStringLiteral("detailScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A window narrower than the two columns scrolls sideways rather than cutting them off.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QWidget;
    set_background(inner, colour(CLR_BG));
    auto* columns = new QHBoxLayout(inner);
    columns->setContentsMargins(PAD_WIN, PAD_SEC - 4, PAD_WIN, PAD_WIN);
    columns->setSpacing(PAD_SEC);
    // Both columns get the same stretch, so they share the width equally.
    columns->addWidget(build_left(inner), 1);
    columns->addWidget(build_right(inner), 1);
    scroll->setWidget(inner);
    root->addWidget(scroll, 1);
}

QWidget* IncidentDetailFrame::build_left(QWidget* parent)
{
    using namespace theme;
    auto* left = new QWidget(parent);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* overviewHead = new QHBoxLayout;
    overviewHead->addWidget(section_title(left, S::DETAIL_SECTION_OVERVIEW));
    overviewHead->addStretch(1);
    // Opens the edit dialog; the screen refreshes after a save.
    auto* edit = make_secondary_button(left, {.text = S::DETAIL_BTN_EDIT_INFO, .command = [this] { on_edit_info(); }});
    edit->setObjectName(QStringLiteral("editInfoButton"));
    overviewHead->addWidget(edit);
    column->addLayout(overviewHead);

    auto* card = make_card(left, "overviewCard");
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(PAD_CARD, 12, PAD_CARD, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // Five rows of two key/label pairs. The key is both the suffix of the value label's object
    // name and the m_infoValues key that render_info writes to, so it must match the names used in
    // render_info's put calls.
    const struct
    {
        const char* key;
        QString label;
    } cells[5][2] = {
        {{"incident_no", QStringLiteral("受付番号")}, {"status", QStringLiteral("ステータス")}},
        {{"received_at", QStringLiteral("受付日時")}, {"waiting_on", QStringLiteral("現在の待ち先")}},
        {{"requester_name", QStringLiteral("依頼者")}, {"priority", QStringLiteral("重要度")}},
        {{"source_type", QStringLiteral("依頼元")}, {"due_date", QStringLiteral("期限")}},
        {{"category", QStringLiteral("種別")}, {"assigned_to", QStringLiteral("担当者")}},
    };
    // The whole title first, across the card: the line above the card gives way to a narrow
    // window, and a long title is what tells two incidents apart.
    {
        auto* key = make_muted_label(card, S::DETAIL_LABEL_TITLE);
        // The same width rule as the grid keys below, so the title key lines up with them.
        key->setFixedWidth(std::max(12 * key->fontMetrics().horizontalAdvance(QLatin1Char('0')), key->sizeHint().width()));
        auto* value = new WrapLabel(QString(), card);
        value->setObjectName(QStringLiteral("info_title_Label"));
        value->setFont(FONT_BODY);
        key->setBuddy(value);
        // Stored under "title" so render_info's put("title", …) finds it.
        m_infoValues.insert(QStringLiteral("title"), value);
        grid->addWidget(key, 0, 0, Qt::AlignTop);
        // The value spans grid columns 1 to 3, across both pairs.
        grid->addWidget(value, 0, 1, 1, 3);
    }
    // Grid row r + 1, because row 0 holds the title; the key goes in column c*2 and the value in
    // c*2+1. Example: cells[2][1], priority, lands in row 3, columns 2 and 3.
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 2; ++c) {
            auto* key = make_muted_label(card, cells[r][c].label);
            // "12 characters" as the width of twelve digits: the average of a CJK font is far wider.
            key->setFixedWidth(std::max(12 * key->fontMetrics().horizontalAdvance(QLatin1Char('0')), key->sizeHint().width()));
            auto* value = new QLabel(card);
            value->setObjectName(QStringLiteral("info_%1_Label").arg(QLatin1String(cells[r][c].key)));
            value->setFont(FONT_BODY);
            value->setWordWrap(true);
            // Values can be selected with the mouse so they can be copied.
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The buddy link ties the key's mnemonic and accessible label to its value.
            key->setBuddy(value);
            m_infoValues.insert(QLatin1String(cells[r][c].key), value);
            grid->addWidget(key, r + 1, c * 2, Qt::AlignTop);
            grid->addWidget(value, r + 1, c * 2 + 1, Qt::AlignTop);
        }
    }
    // Only the value columns 1 and 3 take extra width; the key columns keep their fixed width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    column->addWidget(card);

    column->addSpacing(6);
    auto* bodyHead = new QHBoxLayout;
    auto* bodyTitle = section_title(left, S::DETAIL_SECTION_BODY_PREVIEW);
    bodyHead->addWidget(bodyTitle);
    bodyHead->addStretch(1);
    // Kept as a member because render_body turns it off when there is no body.
    m_viewBodyButton = make_secondary_button(left, {.text = S::DETAIL_BTN_VIEW_FULL_BODY, .command = [this] { on_view_body(); }});
    m_viewBodyButton->setObjectName(QStringLiteral("viewBodyButton"));
    bodyHead->addWidget(m_viewBodyButton);
    column->addLayout(bodyHead);
    m_bodyPreview = new QPlainTextEdit(left);
    m_bodyPreview->setObjectName(QStringLiteral("bodyPreviewTextEdit"));
    m_bodyPreview->setReadOnly(true);
    m_bodyPreview->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves focus on instead of being typed into the read-only box.
    m_bodyPreview->setTabChangesFocus(true);
    style_text_field(m_bodyPreview);
    // The box is sized to PREVIEW_LINES lines of text.
    set_text_lines(m_bodyPreview, PREVIEW_LINES);
    // The maximum height is the minimum plus 6 pixels, so the preview keeps its height instead of
    // growing with the column.
    m_bodyPreview->setMaximumHeight(m_bodyPreview->minimumHeight() + 6);
    bodyTitle->setBuddy(m_bodyPreview);
    column->addWidget(m_bodyPreview);

    column->addSpacing(6);
    column->addWidget(section_title(left, S::DETAIL_SECTION_WORK_PANEL));
    auto* panel = make_card(left, "workPanelCard");
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(PAD_CARD - 4, 12, PAD_CARD - 4, 12);
    rows->setSpacing(10);
    const QFontMetrics keyMetrics(theme::FONT_MUTED.font());
    // The key width is at least 8 average characters, widened to the widest of the four work-panel
    // labels plus 4 pixels, so every key in the panel lines up.
    int keyWidth = 8 * keyMetrics.averageCharWidth();
    for (const QString& label : {S::DETAIL_LABEL_STATUS, S::DETAIL_LABEL_ASSIGNED, S::DETAIL_LABEL_WORK_NOTE, S::DETAIL_LABEL_RESOURCE})
        keyWidth = std::max(keyWidth, keyMetrics.horizontalAdvance(label) + 4);
    // Adds a row that starts with a fixed-width key label linked to its buddy, and returns the row
    // so the caller can append its field and buttons.
    const auto rowWith = [&](const QString& label, QWidget* buddy) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* key = make_muted_label(panel, label);
        key->setFixedWidth(keyWidth);
        key->setBuddy(buddy);
        row->addWidget(key);
        rows->addLayout(row);
        return row;
    };
    const auto comboWidth = [](QComboBox* combo) {
        // Minimum width is 18 average characters plus 24 pixels.
        combo->setMinimumWidth(18 * combo->fontMetrics().averageCharWidth() + 24);
    };

    m_statusCombo = new QComboBox(panel);
    m_statusCombo->setObjectName(QStringLiteral("statusComboBox"));
    // Each item shows the label and stores the code as data. on_apply_status and
    // reset_status_choice match by the label text, though, so labels must be unique.
    for (const QString& code : IncidentStatus::DISPLAY_ORDER)
        m_statusCombo->addItem(IncidentStatus::label(code), code);
    comboWidth(m_statusCombo);
    auto* statusRow = rowWith(S::DETAIL_LABEL_STATUS, m_statusCombo);
    statusRow->addWidget(m_statusCombo);
    auto* applyStatus = make_secondary_button(panel, {.text = S::DETAIL_BTN_APPLY_STATUS, .command = [this] { on_apply_status(); }});
    applyStatus->setObjectName(QStringLiteral("applyStatusButton"));
    applyStatus->setAccessibleName(QStringLiteral("ステータスを変更"));
    statusRow->addWidget(applyStatus);
    statusRow->addStretch(1);

    m_assigneeCombo = new QComboBox(panel);
    m_assigneeCombo->setObjectName(QStringLiteral("assigneeComboBox"));
    QStringList people = m_app.get_legal_users();
    // With no user list, the current user is the only person to choose.
    if (people.isEmpty())
        people << m_app.current_user;
    // Index 0 is the unassigned entry: refresh selects it for an empty assignee, and
    // on_apply_assignee turns its text back into an empty name.
    m_assigneeCombo->addItem(S::DETAIL_ASSIGNEE_UNASSIGNED);
    m_assigneeCombo->addItems(people);
    comboWidth(m_assigneeCombo);
    auto* assigneeRow = rowWith(S::DETAIL_LABEL_ASSIGNED, m_assigneeCombo);
    assigneeRow->addWidget(m_assigneeCombo);
    auto* applyAssignee = make_secondary_button(panel, {.text = S::DETAIL_BTN_APPLY_ASSIGNED, .command = [this] { on_apply_assignee(); }});
    applyAssignee->setObjectName(QStringLiteral("applyAssigneeButton"));
    applyAssignee->setAccessibleName(QStringLiteral("担当者を変更"));
    assigneeRow->addWidget(applyAssignee);
    assigneeRow->addStretch(1);

    m_noteEdit = new QLineEdit(panel);
    m_noteEdit->setObjectName(QStringLiteral("noteLineEdit"));
    m_noteEdit->setStyleSheet(line_edit_style_sheet(CLR_BG, 6, 4));
    m_noteEdit->setFont(FONT_BODY);
    bind_entry_clipboard(m_noteEdit);
    // Pressing Enter in the note field adds the note, the same as the button.
    connect(m_noteEdit, &QLineEdit::returnPressed, this, [this] { on_add_note(); });
    auto* noteRow = rowWith(S::DETAIL_LABEL_WORK_NOTE, m_noteEdit);
    noteRow->addWidget(m_noteEdit, 1);
    auto* addNote = make_secondary_button(panel, {.text = S::DETAIL_BTN_ADD_NOTE, .command = [this] { on_add_note(); }});
    addNote->setObjectName(QStringLiteral("addNoteButton"));
    noteRow->addWidget(addNote);

    auto* addFile = make_secondary_button(panel, {.text = S::DETAIL_BTN_ADD_FILE, .command = [this] { on_add_file(); }});
    addFile->setObjectName(QStringLiteral("addFileButton"));
    auto* resourceRow = rowWith(S::DETAIL_LABEL_RESOURCE, addFile);
    resourceRow->addWidget(addFile);
    auto* openFolder = make_secondary_button(panel, {.text = S::DETAIL_BTN_OPEN_FOLDER, .command = [this] { on_open_folder(); }});
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    resourceRow->addWidget(openFolder);
    resourceRow->addStretch(1);
    // The drop zone takes a line of its own below the buttons: beside them, at the usual
    // window width, its hint would be cut.
    auto* dropRow = new QHBoxLayout;
    // keyWidth plus the row's 8-pixel spacing indents the drop zone under the fields, past the key
    // column.
    dropRow->addSpacing(keyWidth + 8);
    rows->addLayout(dropRow);
    // Dropped files go to on_detail_drop, the same path as the add-file button.
    m_dropZone = new DropZone(panel, m_app.prompter(),
                              {.title = QString(),
                               .hint = S::DETAIL_DROP_HINT_INLINE,
                               .on_files = [this](const QStringList& paths) { on_detail_drop(paths); },
                               .height = 56,
                               .show_button = false});
    m_dropZone->setObjectName(QStringLiteral("detailDropZone"));
    dropRow->addWidget(m_dropZone, 1);

    auto* endRow = new QHBoxLayout;
    endRow->setSpacing(8);
    // Complete and reopen are kept as members because refresh shows exactly one of them, chosen by
    // status.
    m_completeButton = make_secondary_button(panel, {.text = S::DETAIL_BTN_COMPLETE, .command = [this] { on_complete(); }});
    m_completeButton->setObjectName(QStringLiteral("completeButton"));
    m_reopenButton = make_secondary_button(panel, {.text = S::DETAIL_BTN_REOPEN, .command = [this] { on_reopen(); }});
    m_reopenButton->setObjectName(QStringLiteral("reopenButton"));
    auto* withdraw = make_secondary_button(panel, {.text = S::DETAIL_BTN_WITHDRAW, .command = [this] { on_withdraw(); }});
    withdraw->setObjectName(QStringLiteral("withdrawButton"));
    endRow->addWidget(m_completeButton);
    endRow->addWidget(m_reopenButton);
    endRow->addWidget(withdraw);
    endRow->addStretch(1);
    rows->addLayout(endRow);
    column->addWidget(panel);
    column->addStretch(1);
    return left;
}

QWidget* IncidentDetailFrame::build_right(QWidget* parent)
{
    using namespace theme;
    auto* right = new QWidget(parent);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* filesTitle = section_title(right, S::DETAIL_SECTION_FILES);
    column->addWidget(filesTitle);
    // The model is owned by the frame and filled by render_files and on_verify_files.
    m_filesModel = new IncidentFilesModel(this);
    m_filesTable = new QTableView(right);
    m_filesTable->setObjectName(QStringLiteral("filesTableView"));
    m_filesTable->setModel(m_filesModel);
    m_filesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_filesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_filesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    make_keyboard_table(m_filesTable);
    m_filesTable->setWordWrap(false);
    m_filesTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_filesTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_filesTable->verticalHeader()->hide();
    m_filesTable->verticalHeader()->setDefaultSectionSize(TBL_ROW_HEIGHT);
    // The last column does not stretch; the Name column is set to stretch below.
    m_filesTable->horizontalHeader()->setStretchLastSection(false);
    m_filesTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The name takes what the other columns leave; they are as wide as their longest text
    // (kind labels, a size, a name, a time stamp in full), so the time a file was stored is in
    // view without scrolling sideways on a laptop screen.
    {
        QHeaderView* header = m_filesTable->horizontalHeader();
        const QFontMetrics body(m_filesTable->font());
        const QFontMetrics heading(header->font());
        QString longestKind;
        // Picks the kind label with the widest rendered text, measured in pixels rather than
        // characters.
        for (const QString& code : FileKind::ALL)
            if (body.horizontalAdvance(FileKind::label(code)) > body.horizontalAdvance(longestKind))
                longestKind = FileKind::label(code);
        // One sample text per model column, in the model's column order; the Name slot is empty
        // and never used.
        const QString samples[IncidentFilesModel::ColumnCount] = {
            longestKind, QString(), QStringLiteral("999.9 MB"), QStringLiteral("法務 太郎"), QStringLiteral("0000-00-00 00:00")};
        for (int c = 0; c < IncidentFilesModel::ColumnCount; ++c) {
            if (c == IncidentFilesModel::Name)
                continue;
            const QString caption = m_filesModel->headerData(c, Qt::Horizontal).toString();
            header->setSectionResizeMode(c, QHeaderView::Interactive);
            // Width is the larger of sample + 16 and caption + 20. Example: a sample 60 px wide
            // and a caption 40 px wide give max(76, 60) = 76.
            header->resizeSection(c, std::max(body.horizontalAdvance(samples[c]) + 16, heading.horizontalAdvance(caption) + 20));
        }
        // Columns other than Name stay Interactive, so the user can still drag them wider.
        header->setSectionResizeMode(IncidentFilesModel::Name, QHeaderView::Stretch);
        header->setMinimumSectionSize(40);
    }
    // Header, six rows, the horizontal scrollbar and the frame on both sides. Setting minimum and
    // maximum to this value fixes the table's height.
    const int tableHeight = m_filesTable->horizontalHeader()->sizeHint().height() + FILE_TABLE_ROWS * TBL_ROW_HEIGHT
                            + m_filesTable->horizontalScrollBar()->sizeHint().height() + 2 * m_filesTable->frameWidth();
    m_filesTable->setMinimumHeight(tableHeight);
    m_filesTable->setMaximumHeight(tableHeight);
    filesTitle->setBuddy(m_filesTable);
    // Double-click opens the chosen file.
    connect(m_filesTable, &QTableView::doubleClicked, this, [this] { on_open_file(); });
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* open = new QShortcut(keys, m_filesTable);
        // WidgetShortcut makes Return or Enter open a file only while the table has focus, not
        // anywhere on the screen.
        open->setContext(Qt::WidgetShortcut);
        connect(open, &QShortcut::activated, this, [this] { on_open_file(); });
    }
    column->addWidget(m_filesTable);

    auto* fileOps = new QHBoxLayout;
    fileOps->setSpacing(8);
    auto* openFile = make_secondary_button(right, {.text = S::DETAIL_BTN_OPEN_FILE, .command = [this] { on_open_file(); }});
    openFile->setObjectName(QStringLiteral("openFileButton"));
    fileOps->addWidget(openFile);
    auto* verify = make_secondary_button(right, {.text = S::DETAIL_BTN_VERIFY_FILES, .command = [this] { on_verify_files(); }});
    verify->setObjectName(QStringLiteral("verifyFilesButton"));
    fileOps->addWidget(verify);
    fileOps->addStretch(1);
    column->addLayout(fileOps);

    column->addSpacing(6);
    auto* historyTitle = section_title(right, S::DETAIL_SECTION_HISTORY);
    column->addWidget(historyTitle);
    m_history = new QPlainTextEdit(right);
    m_history->setObjectName(QStringLiteral("historyTextEdit"));
    m_history->setReadOnly(true);
    m_history->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_history->setTabChangesFocus(true);
    style_text_field(m_history);
    set_text_lines(m_history, HISTORY_LINES);
    historyTitle->setBuddy(m_history);
    // The history box takes the spare height of the right column.
    column->addWidget(m_history, 1);
    return right;
}

// Returns false, after showing an error and going home, when the incident cannot be read or is
// marked deleted; otherwise redraws everything and returns true.
bool IncidentDetailFrame::refresh()
{
    std::optional<Incident> incident;
    try {
        incident = IncidentRepo::get(*m_app.cfg, m_incidentId);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("incident 取得失敗 id=%1").arg(m_incidentId), e);
    }
    if (!incident || incident->is_deleted) {
        // Clearing m_incident makes the handlers' early-return guards stop any further action on
        // this screen.
        m_incident.reset();
        m_app.prompter().error(&m_app, S::ERR_TITLE, QStringLiteral("受付が見つかりませんでした。"));
        m_app.show_home();
        return false;
    }
    m_incident = std::move(incident);
    render_header();
    render_info();
    render_body();
    render_files();
    render_timeline();

    // Exactly one of complete and reopen is visible.
    const bool completed = m_incident->status == IncidentStatus::COMPLETED;
    m_completeButton->setVisible(!completed);
    m_reopenButton->setVisible(completed);
    // Puts the status combo back to the stored status, dropping any choice that was not applied.
    reset_status_choice();

    const QString assignee = m_incident->assigned_to.trimmed();
    if (assignee.isEmpty()) {
        m_assigneeCombo->setCurrentIndex(0);
    } else {
        // An assignee missing from the user list is added as an extra item so it can be shown and
        // selected; later refreshes do not add it again.
        if (m_assigneeCombo->findText(assignee, Qt::MatchExactly) < 0)
            m_assigneeCombo->addItem(assignee);
        m_assigneeCombo->setCurrentIndex(m_assigneeCombo->findText(assignee, Qt::MatchExactly));
    }
    return true;
}

// Selects the item whose text equals the current status label; with no match the combo stays as it
// is.
void IncidentDetailFrame::reset_status_choice()
{
    if (!m_incident)
        return;
    const int index = m_statusCombo->findText(IncidentStatus::label(m_incident->status), Qt::MatchExactly);
    if (index >= 0)
        m_statusCombo->setCurrentIndex(index);
}

void IncidentDetailFrame::render_header()
{
    using namespace theme;
    const Incident& r = *m_incident;
    // Incident number, two spaces, then the title; the label elides this text when space is short.
    static_cast<ElidedLabel*>(m_titleLabel)->set_full_text(r.incident_no + QStringLiteral("  ") + r.title);
    m_statusBadge->setText(QStringLiteral("  ") + IncidentStatus::label(r.status) + QStringLiteral("  "));
    // A status without an entry in the colour maps falls back to card background and normal text
    // colour.
    style_badge(m_statusBadge, STATUS_BG.value(r.status, colour(CLR_CARD)), STATUS_FG.value(r.status, colour(CLR_TEXT)));
    m_waitingBadge->setText(QStringLiteral("  待ち先: ") + WaitingOn::label(r.waiting_on) + QStringLiteral("  "));
    style_badge(m_waitingBadge, WAITING_BG.value(r.waiting_on, colour(CLR_CARD)),
                WAITING_FG.value(r.waiting_on, colour(CLR_TEXT)));
    // While the status names the waiting party itself (法務対応中, 依頼者確認中, …) the second
    // chip would only repeat it.
    m_waitingBadge->setVisible(WaitingOn::label(r.waiting_on) != IncidentStatus::label(r.status));
    // Overdue is judged from today's date and the configured work calendar.
    m_overdueLabel->setText(detail::overdue_text(r.due_date, r.status, clock::today(), *WorkCalendar::of(*m_app.cfg)));
}

void IncidentDetailFrame::render_info()
{
    const Incident& r = *m_incident;
    // Looks up the value label by key and writes the text, or the dash when the text is empty.
    const auto put = [this](const char* key, const QString& value) {
        m_infoValues.value(QLatin1String(key))->setText(value.isEmpty() ? EMPTY_VALUE : value);
    };
    put("title", r.title);
    put("incident_no", r.incident_no);
    put("status", IncidentStatus::label(r.status));
    put("received_at", detail::format_minutes(r.received_at));
    put("waiting_on", WaitingOn::label(r.waiting_on));
    put("requester_name", r.requester_name);
    put("priority", Priority::label(r.priority));
    put("source_type", SourceType::label(r.source_type));
    // A missing due date becomes an empty string, which shows as the dash.
    put("due_date", r.due_date.value_or(QString()));
    put("category", r.category);
    put("assigned_to", r.assigned_to);
}

void IncidentDetailFrame::render_body()
{
    const QString& body = m_incident->body_text;
    // An empty body shows a placeholder text and turns off the full-body button.
    if (body.isEmpty()) {
        m_bodyPreview->setPlainText(S::DETAIL_BODY_EMPTY);
        m_viewBodyButton->setEnabled(false);
    } else {
        m_bodyPreview->setPlainText(detail::body_preview(body));
        m_viewBodyButton->setEnabled(true);
    }
}

// Files and their text states are read separately. If one read fails it is logged and stays empty,
// and the table is still updated with whatever was read.
void IncidentDetailFrame::render_files()
{
    std::vector<IncidentFile> files;
    try {
        files = IncidentFileRepo::list_files(*m_app.cfg, m_incidentId);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("ファイル一覧取得失敗"), e);
    }
    QHash<qint64, FileTextStatus> states;
    try {
        states = FileTextRepo::statuses(*m_app.cfg, m_incidentId);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("本文の索引状態の取得失敗"), e);
    }
    m_filesModel->set_files(std::move(files));
    m_filesModel->set_text_states(std::move(states));
}

void IncidentDetailFrame::render_timeline()
{
    std::vector<IncidentTimelineEntry> events;
    try {
        events = IncidentTimelineRepo::list_events(*m_app.cfg, m_incidentId);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("タイムライン取得失敗"), e);
    }
    QHash<qint64, QString> notes;
    try {
        // Only notes with text are kept; format_event_body looks note texts up by id.
        for (const IncidentNote& n : IncidentNoteRepo::list_notes(*m_app.cfg, m_incidentId))
            if (!n.note_text.isEmpty())
                notes.insert(n.id, n.note_text);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("メモ取得失敗（対応履歴では body 表示のみスキップ）"), e);
        // If reading the notes fails, the history is drawn without any note text, as the log
        // message says.
        notes.clear();
    }
    m_history->setPlainText(detail::format_history(events, notes));
}

// ---- Operations -----------------------------------------------------------------------------

void IncidentDetailFrame::on_edit_info()
{
    if (!m_incident)
        return;
    // The dialog's callback can run after this frame is gone; through the QPointer the refresh is
    // then skipped.
    QPointer<IncidentDetailFrame> self(this);
    auto* dialog = new EditIncidentDialog(m_app, *m_incident, [self] {
        if (self)
            self->refresh();
    });
    // open() shows the dialog window-modal and returns at once; the work happens in the callback.
    dialog->open();
}

void IncidentDetailFrame::on_view_body()
{
    if (!m_incident)
        return;
    auto* dialog = new BodyViewerDialog(&m_app, m_app.prompter(), m_incident->body_text, m_incident->incident_no);
    dialog->open();
}

void IncidentDetailFrame::on_apply_status()
{
    if (!m_incident)
        return;
    // Maps the shown label back to a code by scanning DISPLAY_ORDER. With no match, or the same
    // status as stored, nothing is written.
    const QString shown = m_statusCombo->currentText();
    QString code;
    for (const QString& c : IncidentStatus::DISPLAY_ORDER)
        if (IncidentStatus::label(c) == shown)
            code = c;
    if (code.isEmpty() || code == m_incident->status)
        return;
    QPointer<IncidentDetailFrame> self(this);
    // The status the screen showed, passed to change_status as the expected old value; captured by
    // value because the confirm callback runs later.
    const QString was = m_incident->status;
    auto* dialog = new StatusChangeDialog(
        &m_app, {.old_label = IncidentStatus::label(was),
                 .new_label = shown,
                 .on_confirm =
                     [self, code, was](const QString& comment) {
                         if (!self)
                             return;
                         // Capturing by reference is enough here because run_change calls the
                         // lambda at once.
                         self->run_change(QStringLiteral("ステータス適用失敗"), [&] {
                             IncidentService::change_status(*self->m_app.cfg, self->m_incidentId, code,
                                                            self->m_app.current_user, comment, was);
                         });
                     },
                 .on_cancel =
                     [self] {
                         // Cancelling puts the combo back to the stored status.
                         if (self)
                             self->reset_status_choice();
                     }});
    dialog->open();
}

void IncidentDetailFrame::on_apply_assignee()
{
    if (!m_incident)
        return;
    QString chosen = m_assigneeCombo->currentText().trimmed();
    // The unassigned entry means an empty assignee.
    if (chosen == S::DETAIL_ASSIGNEE_UNASSIGNED)
        chosen.clear();
    // Compared after trimming both sides; no change means no write.
    if (chosen == m_incident->assigned_to.trimmed())
        return;
    const QString was = m_incident->assigned_to;
    run_change(QStringLiteral("担当者適用失敗"), [&] {
        IncidentService::assign_to(*m_app.cfg, m_incidentId, chosen, m_app.current_user, was);
    });
}

// The status on screen, or nullopt when nothing is loaded; passed to the service as the expected
// old status.
std::optional<QString> IncidentDetailFrame::shown_status() const
{
    return m_incident ? std::optional<QString>(m_incident->status) : std::nullopt;
}

// On a conflict: logs at info level, shows a warning and refreshes so the newer state is drawn. On
// any other error: logs, shows the message and resets the status combo, without a refresh. On
// success: refreshes.
void IncidentDetailFrame::run_change(const QString& log_text, const std::function<void()>& change)
{
    try {
        change();
    } catch (const IncidentConflictError& e) {
        // Changed on another PC since this screen was drawn: nothing was written; show the
        // latest state so the user decides again on what is really there.
        logging::info(lcDetail(), log_text + QStringLiteral("（他の端末で更新済み）"));
        m_app.prompter().warning(&m_app, S::INFO_TITLE, e.message());
        refresh();
        return;
    } catch (const std::exception& e) {
        logging::error(lcDetail(), log_text, e);
        m_app.prompter().error(&m_app, S::ERR_TITLE, QString::fromUtf8(e.what()));
        reset_status_choice();
        return;
    }
    refresh();
}

void IncidentDetailFrame::on_add_note()
{
    // Whitespace-only input counts as empty and gets a warning.
    const QString text = m_noteEdit->text().trimmed();
    if (text.isEmpty()) {
        m_app.prompter().warning(&m_app, S::ERR_TITLE, QStringLiteral("メモを入力してください。"));
        return;
    }
    try {
        IncidentService::add_note(*m_app.cfg, m_incidentId, text, m_app.current_user);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("メモ追加失敗"), e);
        m_app.prompter().error(&m_app, S::ERR_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    // The field is cleared only after a successful save, so on failure the text stays and can be
    // retried.
    m_noteEdit->clear();
    refresh();
}

// Labels are built in FileKind::ALL order, so the chosen index maps straight back to a kind; an
// out-of-range index falls back to the first kind.
std::optional<IncidentDetailFrame::KindChoice> IncidentDetailFrame::choose_kind(const QString& prompt,
                                                                                const QString& comment_label)
{
    QStringList labels;
    for (const QString& kind : FileKind::ALL)
        labels << FileKind::label(kind);
    const auto choice = ChoiceDialog::ask(&m_app, {.title = QStringLiteral("ファイル区分の選択"),
                                                   .prompt = prompt,
                                                   .options = labels,
                                                   .initial_index = 0,
                                                   .comment_label = comment_label,
                                                   .accept_text = S::FILE_KIND_BTN_SET});
    if (!choice)
        return std::nullopt;
    return KindChoice{FileKind::ALL.value(choice->index, FileKind::ALL.first()), choice->comment};
}

void IncidentDetailFrame::on_add_file()
{
    const QStringList picked = m_app.prompter().open_files(&m_app, S::DETAIL_BTN_ADD_FILE, QString(),
                                                           QStringLiteral("すべてのファイル (*)"));
    // Picked files are handled as dropped ones: the same filter, one question, every file stored.
    if (!picked.isEmpty())
        on_detail_drop(picked);
}

void IncidentDetailFrame::on_detail_drop(const QStringList& paths)
{
    const IntakePartition part = partition_files(paths, false);
    Prompter& prompter = m_app.prompter();
    // Dangerous files were already left out of part.kept; the user is only told which ones.
    if (!part.excluded_dangerous.isEmpty())
        prompter.warning(&m_app, S::INFO_TITLE,
                         S::fill(S::DND_DANGER_CONFIRM, {{"names", listed_names(part.excluded_dangerous, DANGER_NAMES_SHOWN)}}));
    // With nothing left to add, a summary is shown and no kind is asked for.
    if (part.kept.isEmpty()) {
        prompter.info(&m_app, S::INFO_TITLE, S::DND_RESULT_NONE + QStringLiteral("\n\n") + part.summary_text());
        return;
    }
    // One file: its name is shown. Several: their count and up to six names are shown.
    const QString prompt =
        part.kept.size() == 1
            ? S::DND_DETAIL_KIND_PROMPT_SINGLE + QStringLiteral("\n\n") + QFileInfo(part.kept.first()).fileName()
            : S::fill(S::DND_DETAIL_KIND_PROMPT_MULTI, {{"count", QString::number(part.kept.size())}})
                  + QStringLiteral("\n\n") + listed_names(part.kept, KIND_NAMES_SHOWN);
    const auto kind = choose_kind(prompt, S::DND_DETAIL_NOTE_LABEL);
    // Cancelling the kind choice adds nothing.
    if (!kind)
        return;

    int added = 0;
    QStringList failures;
    // Each file is added on its own; a failure is logged and collected, and the remaining files
    // are still tried.
    for (const QString& path : part.kept) {
        try {
            IncidentService::add_file(*m_app.cfg, m_incidentId, path, kind->kind, m_app.current_user, kind->note);
            ++added;
        } catch (const std::exception& e) {
            logging::error(lcDetail(), QStringLiteral("D&D 詳細画面のファイル追加失敗 path=%1").arg(path), e);
            failures << QFileInfo(path).fileName() + FULL_COLON + QString::fromUtf8(e.what());
        }
    }
    // Skipped counts the inputs that were not kept plus the adds that failed. Example: total_input
    // 5 with 4 kept and 1 failure gives 5 − 4 + 1 = 2 skipped and 3 added.
    const int skipped = part.total_input() - static_cast<int>(part.kept.size()) + static_cast<int>(failures.size());
    // The plain success message appears only when every input was added.
    if (added > 0 && failures.isEmpty() && !part.has_skipped()) {
        prompter.info(&m_app, S::INFO_TITLE, S::fill(S::DND_RESULT_OK, {{"added", QString::number(added)}}));
    } else {
        QString text = S::fill(S::DND_RESULT_PARTIAL,
                               {{"added", QString::number(added)}, {"skipped", QString::number(skipped)}});
        if (part.has_skipped())
            text += QStringLiteral("\n\n") + part.summary_text();
        if (!failures.isEmpty()) {
            text += QStringLiteral("\n\n失敗:");
            for (const QString& f : failures)
                text += QStringLiteral("\n・") + f;
        }
        prompter.warning(&m_app, S::INFO_TITLE, text);
    }
    // Refreshes even after partial failure, so the added files appear.
    refresh();
}

// A failure to open is only logged; no message is shown.
void IncidentDetailFrame::open_path(const QString& path)
{
    if (!m_app.prompter().open_path(path))
        logging::error(lcDetail(), QStringLiteral("open path failed: %1").arg(path));
}

void IncidentDetailFrame::on_open_folder()
{
    std::optional<QString> folder;
    try {
        // A lookup error is logged and nothing opens; an empty result also opens nothing.
        folder = IncidentService::get_incident_folder(*m_app.cfg, m_incidentId);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("open path failed: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (folder)
        open_path(*folder);
}

void IncidentDetailFrame::on_complete()
{
    // Asks for confirmation first; answering no changes nothing.
    if (!m_app.prompter().ask_yes_no(&m_app, S::INFO_TITLE, QStringLiteral("この受付を完了にしますか？")))
        return;
    // The shown status goes to the service as the expected old status, as in on_apply_status.
    const std::optional<QString> was = shown_status();
    run_change(QStringLiteral("完了失敗"),
               [&] { IncidentService::complete_incident(*m_app.cfg, m_incidentId, m_app.current_user, {}, was); });
}

void IncidentDetailFrame::on_reopen()
{
    if (!m_app.prompter().ask_yes_no(&m_app, S::INFO_TITLE, QStringLiteral("この受付を再開しますか？")))
        return;
    const std::optional<QString> was = shown_status();
    run_change(QStringLiteral("再開失敗"),
               [&] { IncidentService::reopen_incident(*m_app.cfg, m_incidentId, m_app.current_user, {}, was); });
}

void IncidentDetailFrame::on_withdraw()
{
    // An incident that is already withdrawn is a no-op, with no prompt.
    if (!m_incident || m_incident->status == IncidentStatus::WITHDRAWN)
        return;
    if (!m_app.prompter().ask_yes_no(&m_app, S::INFO_TITLE, QStringLiteral("この受付を取下げにしますか？")))
        return;
    const std::optional<QString> was = shown_status();
    run_change(QStringLiteral("取下げ失敗"), [&] {
        IncidentService::change_status(*m_app.cfg, m_incidentId, IncidentStatus::WITHDRAWN, m_app.current_user, {}, was);
    });
}

void IncidentDetailFrame::on_open_file()
{
    // Uses the first selected row, or else the current index, so a row reached by keyboard without
    // being selected still opens.
    const QModelIndex current = m_filesTable->selectionModel()->currentIndex();
    const QModelIndexList selected = m_filesTable->selectionModel()->selectedRows();
    if (selected.isEmpty() && !current.isValid())
        return;
    const int row = selected.isEmpty() ? current.row() : selected.first().row();
    const qint64 id = m_filesModel->file_id(row);
    std::optional<IncidentFile> file;
    try {
        file = IncidentFileRepo::get(*m_app.cfg, id);
    } catch (const std::exception& e) {
        logging::error(lcDetail(), QStringLiteral("ファイル取得失敗 id=%1").arg(id), e);
    }
    // Covers a read error, a missing record and an empty stored path alike.
    if (!file || file->stored_path.isEmpty()) {
        m_app.prompter().warning(&m_app, S::ERR_TITLE, QStringLiteral("ファイルが見つかりません。"));
        return;
    }
    // The opener of some systems reports a missing file only in its own window, or not at all.
    if (!QFileInfo(file->stored_path).isFile()) {
        m_app.prompter().warning(&m_app, S::ERR_TITLE,
                                 S::fill(S::DETAIL_FILE_MISSING_ON_DISK,
                                         {{"path", QDir::toNativeSeparators(file->stored_path)}}));
        return;
    }
    // Both the original name and the stored path are checked; either one being risky asks for
    // confirmation before opening.
    if ((is_risky(file->original_filename) || is_risky(file->stored_path))
        && !m_app.prompter().ask_yes_no(&m_app, S::INFO_TITLE,
                                        S::fill(S::DETAIL_OPEN_RISKY_CONFIRM, {{"name", file->original_filename}})))
        return;
    open_path(file->stored_path);
}

void IncidentDetailFrame::on_verify_files()
{
    if (!m_incident)
        return;
    // Progress runs from 0 to 1000 (tenths of a percent). The dialog appears only if the check
    // takes longer than 500 ms, and since auto close and auto reset are off it stays until closed
    // here.
    QProgressDialog progress(S::DETAIL_VERIFY_PROGRESS, S::DETAIL_VERIFY_CANCEL, 0, 1000, &m_app);
    progress.setObjectName(QStringLiteral("verifyProgressDialog"));
    progress.setWindowTitle(S::DETAIL_BTN_VERIFY_FILES);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    const auto onProgress = [&](qint64 done, qint64 total) {
        // The dialog repaints (and takes the cancel click) a few dozen times a second at most;
        // updating per block would cost more than the hashing.
        if (sinceUpdate.elapsed() >= 40 || done == 0) {
            sinceUpdate.restart();
            // Example: 3 of 8 units done gives 3 × 1000 / 8 = 375. A total of 0 shows 0.
            progress.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        }
        // Returns false once cancel has been clicked.
        return !progress.wasCanceled();
    };

    FilesVerification result;
    try {
        result = IncidentService::verify_files(*m_app.cfg, m_incidentId, m_app.current_user, onProgress);
    } catch (const std::exception& e) {
        // The dialog is closed before the error message so it does not stay on screen behind it.
        progress.close();
        logging::error(lcDetail(), QStringLiteral("整合性確認失敗"), e);
        m_app.prompter().error(&m_app, S::ERR_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    progress.close();
    if (result.cancelled) {
        m_app.prompter().info(&m_app, S::INFO_TITLE, S::DETAIL_VERIFY_CANCELLED);
        return;
    }
    if (result.checks.empty()) {
        m_app.prompter().info(&m_app, S::INFO_TITLE, S::DETAIL_VERIFY_NONE);
        return;
    }
    // Maps file id to reason for every check that did not match; any outcome other than Changed or
    // Missing is reported as unreadable.
    QHash<qint64, QString> flagged;
    QStringList names;
    for (const StoredFileCheck& c : result.checks) {
        if (c.outcome == StoredFileCheck::Outcome::Match)
            continue;
        const QString why = c.outcome == StoredFileCheck::Outcome::Changed   ? QStringLiteral("内容が登録時と一致しません")
                            : c.outcome == StoredFileCheck::Outcome::Missing ? QStringLiteral("保存ファイルがありません")
                                                                             : QStringLiteral("保存ファイルを読み取れません");
        flagged.insert(c.file_id, why);
        names << QStringLiteral("・") + c.original_filename + FULL_COLON + why;
    }
    // The flags go to the model before refresh redraws the rest of the screen.
    m_filesModel->set_flagged(flagged);
    refresh();
    // The count covers all checked files, matched ones included.
    const QString count = QString::number(result.checks.size());
    if (flagged.isEmpty())
        m_app.prompter().info(&m_app, S::INFO_TITLE, S::fill(S::DETAIL_VERIFY_OK, {{"count", count}}));
    else
        m_app.prompter().warning(&m_app, S::ERR_TITLE,
                                 S::fill(S::DETAIL_VERIFY_PROBLEMS, {{"count", count}, {"names", names.join(QLatin1Char('\n'))}}));
}

// The constructor has already called refresh. A frame that reports it is not loaded is detached,
// hidden and scheduled for deletion, and the caller gets nullptr.
QWidget* build_incident_detail(QWidget* parent, InboxApp& app, qint64 incident_id)
{
    auto* frame = new IncidentDetailFrame(parent, app, incident_id);
    if (!frame->loaded()) {
        frame->deleteLater();
        frame->setParent(nullptr);
        frame->hide();
        return nullptr;
    }
    return frame;
}

} // namespace tessary::ui
