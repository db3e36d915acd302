/*
 * Builds and drives the inbox home screen: a title row with the search field and buttons, a drop
 * zone for files, summary cards that act as list filters, and a table of incidents. Every change
 * to the list goes through reload_list. It asks IncidentRepo::list under the active card and the
 * completed toggle, or SearchService when there is search text, then refills the model, the count
 * label and the empty guide. A search and a card filter exclude each other: choosing a card ends
 * the search, and while results are shown the toggle is disabled and the card's highlight is off.
 * Dropped files are sorted into warnings, size refusals, mails and other files, and then handed to
 * the new-incident dialog.
 */
#include "tessary/ui/home/home_frame.h"

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/intake/dnd_utils.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/repositories/search_repository.h"
#include "tessary/services/search_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/widgets/flow_layout.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;

namespace {
// The category under which this frame logs failed counts, failed list loads and a failed switch of
// the empty state.
Q_LOGGING_CATEGORY(lcHome, "tessary.ui.inbox_home_frame")

QString colour(const char* token)
{
    // Theme colour tokens are plain Latin-1 strings. This only wraps one in a QString for style
    // sheets and widget helpers; no lookup happens here.
    return QString::fromLatin1(token);
}

// One summary card. key links m_counts, m_cards, filter_for and the card's object name, and
// background and accent are theme tokens that colour converts.
struct CardDef
{
    QString key;
    QString label;
    const char* background;
    const char* accent;
    QString rule; // the card's tooltip: what it counts
};

// Built once, on the first call, and shared after that. The order of entries is the order in which
// build lays out the cards and chains them in the tab order.
const std::vector<CardDef>& card_defs()
{
    static const std::vector<CardDef> defs = {
        {QStringLiteral("new"), S::CARD_NEW, CLR_STATUS_DANGER_BG, CLR_STATUS_DANGER, S::CARD_RULE_NEW},
        {QStringLiteral("legal_w"), S::CARD_LEGAL_WORKING, CLR_STATUS_INFO_BG, CLR_STATUS_INFO, S::CARD_RULE_LEGAL_WORKING},
        {QStringLiteral("rqst_wait"), S::CARD_REQUESTER_WAITING, CLR_STATUS_OK_BG, CLR_STATUS_OK, S::CARD_RULE_REQUESTER_WAITING},
        {QStringLiteral("overdue"), S::CARD_OVERDUE, CLR_STATUS_DANGER_BG, CLR_STATUS_DANGER, S::CARD_RULE_OVERDUE},
        {QStringLiteral("today"), S::CARD_RECEIVED_TODAY, CLR_STATUS_INFO_BG, CLR_STATUS_INFO, S::CARD_RULE_RECEIVED_TODAY},
        {QStringLiteral("done_week"), S::CARD_COMPLETED_THIS_WEEK, CLR_STATUS_NEUTRAL_BG, CLR_STATUS_NEUTRAL, S::CARD_RULE_COMPLETED_THIS_WEEK},
    };
    return defs;
}

// Linear search over the card definitions. An unknown key gives an empty string, which then
// becomes the list title through filter_title or select_card.
QString card_label(const QString& key)
{
    for (const CardDef& def : card_defs())
        if (def.key == key)
            return def.label;
    return {};
}

/// What `list` is asked for under a card's filter and the toggle.
IncidentListFilter filter_for(const std::optional<QString>& card, bool include_completed)
{
    // Starts with no filter beyond the toggle, so with no card chosen only include_completed
    // applies.
    IncidentListFilter f;
    f.include_completed = include_completed;
    if (!card)
        return f;
    // The keys match card_defs. A key not handled here falls through and lists as if no card were
    // chosen, apart from the toggle.
    if (*card == QLatin1String("new"))
        f.status_filter = IncidentStatus::NEW;
    else if (*card == QLatin1String("legal_w"))
        f.status_any_of = IncidentRepo::legal_working_statuses(); // the card's count, listed
    else if (*card == QLatin1String("rqst_wait"))
        f.status_filter = IncidentStatus::REQUESTER_WAITING;
    else if (*card == QLatin1String("overdue"))
        f.only_overdue = true;
    else if (*card == QLatin1String("today")) {
        // Today's card and this week's card override the toggle and always include completed
        // incidents. So with the toggle off, an incident received today and already completed is
        // still listed under the today card.
        f.only_received_today = true;
        f.include_completed = true;
    } else if (*card == QLatin1String("done_week")) {
        f.only_completed_this_week = true;
        f.include_completed = true;
    }
    return f;
}

// Only the last path component, so warning lists and notices name files without their folders.
QString base_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// Holds the same six keys, in the same order, as card_defs.
const QStringList InboxHomeFrame::CARD_KEYS = {QStringLiteral("new"),     QStringLiteral("legal_w"),
                                               QStringLiteral("rqst_wait"), QStringLiteral("overdue"),
                                               QStringLiteral("today"),   QStringLiteral("done_week")};

// build must run before refresh, because refresh writes into the count texts, the model and the
// labels that build creates.
InboxHomeFrame::InboxHomeFrame(QWidget* parent, InboxApp& app) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("homeFrame"));
    build();
    refresh();
}

InboxHomeFrame::~InboxHomeFrame() = default;

void InboxHomeFrame::build()
{
    set_background(this, colour(CLR_BG));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The header gets only the signed-in user's name from the app.
    build_app_header(this, {.user_name = m_app.current_user});

    // Top section: title row with the search, the drop zone, one row of cards. Everything here
    // stays low so the list below gets the height.
    auto* top = new QVBoxLayout;
    top->setContentsMargins(PAD_WIN, 10, PAD_WIN, 0);
    top->setSpacing(0);
    root->addLayout(top);

    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(8);
    m_titleRow->addWidget(make_label(this, S::HOME_TITLE, colour(CLR_TEXT), FONT_H2, QStringLiteral("homeTitleLabel")));
    m_titleRow->addStretch(1);
    // Each button only forwards to the app or to refresh. After build the frame reaches these
    // buttons only through the tab order set at the end.
    auto* newButton = make_primary_button(this, {.text = S::HOME_BTN_NEW, .command = [this] { m_app.show_new_incident_dialog(); }});
    newButton->setObjectName(QStringLiteral("newIncidentButton"));
    auto* dashButton = make_secondary_button(this, {.text = S::DASH_BTN_OPEN, .command = [this] { m_app.show_dashboard(); }});
    dashButton->setObjectName(QStringLiteral("dashboardButton"));
    auto* refreshButton = make_secondary_button(this, {.text = S::HOME_BTN_REFRESH, .command = [this] { refresh(); }});
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    for (QPushButton* b : {newButton, dashButton, refreshButton})
        m_titleRow->addWidget(b);
    top->addLayout(m_titleRow);
    // build_search inserts the field into m_titleRow at index 1, so the row and its title label
    // must already be there.
    build_search();
    top->addSpacing(6);

    // Files dropped or chosen here go to handle_files. The zone starts at its full 88 pixels, and
    // update_empty_guide slims it once the table has something to show.
    m_dropZone = new DropZone(this, m_app.prompter(),
                              {.title = S::DND_HOME_TITLE,
                               .hint = S::DND_HOME_HINT,
                               .on_files = [this](const QStringList& paths) { handle_files(paths); },
                               .height = 88,
                               .show_button = true});
    m_dropZone->setObjectName(QStringLiteral("homeDropZone"));
    top->addWidget(m_dropZone);
    top->addSpacing(6);
    // The zone shrinks to a line once there is a list, so the whole screen takes drops too.
    register_drop_target(this, [this](const QString& data) { m_dropZone->handle_drop(data); });

    auto* cardsHolder = new QWidget(this);
    cardsHolder->setObjectName(QStringLiteral("summaryCards"));
    cardsHolder->setAccessibleName(S::HOME_SECTION_SUMMARY);
    // The layout is given half the summary card gap as its spacing argument.
    auto* cards = new FlowLayout(cardsHolder, SUMMARY_CARD_GAP / 2);
    for (const CardDef& def : card_defs()) {
        // Each card's count reads "-" until refresh fills it in. The text object is made with the
        // frame as its parent and is kept in m_counts under the card's key.
        auto* count = new LiveText(QStringLiteral("-"), this);
        m_counts[def.key] = count;
        SummaryCard card = make_summary_card(cardsHolder, {.label = def.label,
                                                           .count_var = count,
                                                           .card_bg = colour(def.background),
                                                           .accent = colour(def.accent),
                                                           .width = 112,
                                                           .on_click = [this, key = def.key] { select_card(key); },
                                                           .compact = true,
                                                           .tooltip = def.rule});
        card.card->setObjectName(QStringLiteral("summaryCard_") + def.key);
        cards->addWidget(card.card);
        m_cards[def.key] = card;
    }
    top->addWidget(cardsHolder);

    // List section.
    auto* list = new QVBoxLayout;
    list->setContentsMargins(PAD_WIN, 4, PAD_WIN, 8);
    list->setSpacing(0);
    // Stretch factor 1 gives any spare height to the list section rather than to the top section.
    root->addLayout(list, 1);

    auto* listHeader = new QHBoxLayout;
    listHeader->setContentsMargins(0, 2, 0, 4);
    listHeader->setSpacing(8);
    m_listTitle = make_label(this, QString(), colour(CLR_TEXT), FONT_SEC_TITLE, QStringLiteral("listTitleLabel"));
    // The first title comes from filter_title, so it matches the state under which the first
    // reload lists.
    m_listTitle->setText(filter_title());
    m_listCount = make_label(this, QString(), colour(CLR_MUTED), FONT_SEC_COUNT, QStringLiteral("listCountLabel"));
    listHeader->addWidget(m_listTitle);
    listHeader->addWidget(m_listCount);
    listHeader->addStretch(1);
    m_toggle = make_secondary_button(this, {.text = S::HOME_BTN_INCLUDE_COMPLETED, .command = [this] { toggle_completed(); }});
    m_toggle->setObjectName(QStringLiteral("includeCompletedButton"));
    // The caption changes; keep the button wide enough for the longer one.
    m_toggle->setMinimumWidth(std::max(m_toggle->sizeHint().width(),
                                       m_toggle->fontMetrics().horizontalAdvance(S::HOME_BTN_EXCLUDE_COMPLETED) + 2 * BTN_PAD.horizontal + 8));
    listHeader->addWidget(m_toggle);
    auto* clear = make_ghost_button(this, S::HOME_BTN_CLEAR_FILTER, [this] { clear_filter(); });
    clear->setObjectName(QStringLiteral("clearFilterButton"));
    listHeader->addWidget(clear);
    auto* open = make_secondary_button(this, {.text = S::HOME_BTN_OPEN, .command = [this] { open_selected(); }});
    open->setObjectName(QStringLiteral("openDetailButton"));
    listHeader->addWidget(open);
    list->addLayout(listHeader);

    // The due-soon rule is set from the config's work calendar and business-day count before any
    // incidents reach the model.
    m_model = new IncidentListModel(this);
    m_model->set_due_soon_rule(WorkCalendar::of(*m_app.cfg), m_app.cfg->due_soon_business_days);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("incidentTableView"));
    m_table->setAccessibleName(S::HOME_TITLE);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    make_keyboard_table(m_table);
    m_table->setFont(FONT_TBL_BODY);
    m_table->verticalHeader()->hide();
    // A fixed row height lets the view skip measuring 100,000 rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setMinimumSectionSize(TBL_ROW_HEIGHT);
    m_table->verticalHeader()->setDefaultSectionSize(TBL_ROW_HEIGHT);
    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFont(FONT_TBL_HDR);
    // The title takes what the other columns leave; those are as wide as their heading or their
    // widest possible text (dates in full), measured once here rather than over 100,000 rows.
    const QFontMetrics body(m_table->font());
    const QFontMetrics heading(header->font());
    // One sample per model column, each as wide as the widest text that column shows. The title
    // and match columns get empty strings because their widths are never measured.
    const QString samples[IncidentListModel::COLUMN_COUNT] = {
        QStringLiteral("INQ-0000-0000"), QStringLiteral("0000-00-00 00:00"), QString(), QStringLiteral("法務 太郎"),
        QStringLiteral("手動入力"), QStringLiteral("契約審査"), QStringLiteral("法務 太郎"),
        QStringLiteral("相手方確認中"), QStringLiteral("相手方確認中"), QStringLiteral("0000-00-00"),
        QStringLiteral("0000-00-00 00:00"), QStringLiteral("000"), QStringLiteral("00"), QString()};
    // fit_columns keeps these widths and sums them to decide which columns to hide. The title and
    // match entries stay 0.
    m_columnWidths.assign(IncidentListModel::COLUMN_COUNT, 0);
    for (int c = 0; c < IncidentListModel::COLUMN_COUNT; ++c) {
        if (c == IncidentListModel::TITLE || c == IncidentListModel::MATCH)
            continue;
        const QString caption = m_model->headerData(c, Qt::Horizontal).toString();
        // Room for the section's padding and margins, and the sort indicator beside the heading.
        m_columnWidths[c] = std::max(body.horizontalAdvance(samples[c]) + 10, heading.horizontalAdvance(caption) + 28);
        header->resizeSection(c, m_columnWidths[c]);
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    }
    header->setSectionResizeMode(IncidentListModel::TITLE, QHeaderView::Stretch);
    // Search results say where each incident matched, beside its title, where the eye and the
    // keyboard already are; the column is there only while results are shown.
    header->setSectionResizeMode(IncidentListModel::MATCH, QHeaderView::Stretch);
    // Only the visual order changes. The model still addresses the column as MATCH, but on screen
    // it appears right after the title.
    header->moveSection(header->visualIndex(IncidentListModel::MATCH), header->visualIndex(IncidentListModel::TITLE) + 1);
    // Hidden until reload_list shows it for search results.
    header->setSectionHidden(IncidentListModel::MATCH, true);
    header->setMinimumSectionSize(40);
    header->setSectionsClickable(true);
    // No indicator shows at first, so the list does not claim a sort order before any heading has
    // been clicked.
    header->setSortIndicatorShown(false);
    // The first click on a heading shows the indicator, ascending; after that the header turns
    // the indicator over itself before it reports the click, and the model follows it.
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int section) {
        if (!header->isSortIndicatorShown()) {
            header->setSortIndicatorShown(true);
            header->setSortIndicator(section, Qt::AscendingOrder);
        }
        // The model does the sorting. The current row may move, so it is scrolled back into view.
        m_model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
        if (m_table->currentIndex().isValid())
            m_table->scrollTo(m_table->currentIndex());
    });
    // The first arg call fills %1 to %6 with six colours. The two later calls fill %7 with the
    // focus ring width and %8 with its colour.
    m_table->setStyleSheet(QStringLiteral("QTableView { background: %1; border: 1px solid %2;"
                                          " selection-background-color: %3; selection-color: %4; }"
                                          "QTableView:focus { border: %7px solid %8; }"
                                          "QHeaderView::section { background: %5; color: %6; border: none;"
                                          " border-bottom: 1px solid %2; padding: 2px 4px; }")
                               .arg(colour(CLR_TBL_ROW_EVEN), colour(CLR_FIELD_BORDER), colour(CLR_TBL_SELECT),
                                    colour(CLR_TBL_SELECT_FG), colour(CLR_TBL_HDR_BG), colour(CLR_TBL_HDR_FG))
                               .arg(FOCUS_RING_W)
                               .arg(colour(CLR_FOCUS)));
    // Through this filter, eventFilter refits the columns whenever the table is resized and opens
    // the selected incident on Return or Enter.
    m_table->installEventFilter(this);
    // The title's least width is 14 full-width characters in the body font. fit_columns reserves
    // it once, or twice while the match column is shown.
    m_titleMinWidth = 14 * body.horizontalAdvance(QStringLiteral("あ"));
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            open_selected();
    });
    list->addWidget(m_table, 1);

    // The guide shares the list section with the table, and update_empty_guide shows one or the
    // other.
    m_emptyGuide = build_empty_guide(this);
    m_emptyGuide->hide();
    list->addWidget(m_emptyGuide);
    list->addStretch(0);

    // Tab follows the screen from top left to bottom right.
    setTabOrder(m_search, newButton);
    setTabOrder(newButton, dashButton);
    setTabOrder(dashButton, refreshButton);
    setTabOrder(refreshButton, m_dropZone->button());
    QWidget* previous = m_dropZone->button();
    for (const CardDef& def : card_defs()) {
        setTabOrder(previous, m_cards[def.key].card);
        previous = m_cards[def.key].card;
    }
    // After the cards come the toggle, clear, open and the table, in the order they appear on
    // screen.
    for (QWidget* next : std::initializer_list<QWidget*>{m_toggle, clear, open, m_table}) {
        setTabOrder(previous, next);
        previous = next;
    }
    // Focus given to the frame itself passes on to the search field.
    setFocusProxy(m_search);
}

// Returns a holder parented to parent, with a card that offers a new incident or the sample
// folder. Its buttons act on the app and on this frame.
QWidget* InboxHomeFrame::build_empty_guide(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("emptyGuide"));
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 8, 0, 0);
    auto* card = new QFrame(holder);
    card->setObjectName(QStringLiteral("emptyGuideCard"));
    card->setStyleSheet(QStringLiteral("QFrame#emptyGuideCard { background: %1; border: 1px solid %2; }")
                            .arg(colour(CLR_CARD), colour(CLR_BORDER)));
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(12);
    column->addWidget(make_label(card, S::EMPTY_HOME_TITLE, colour(CLR_TEXT), FONT_SEC_TITLE, QStringLiteral("emptyTitleLabel")));
    auto* body = make_label(card, S::EMPTY_HOME_BODY, colour(CLR_MUTED), FONT_BODY, QStringLiteral("emptyBodyLabel"));
    body->setWordWrap(true);
    body->setMaximumWidth(860);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* create = make_primary_button(card, {.text = S::EMPTY_HOME_BTN_NEW, .command = [this] { m_app.show_new_incident_dialog(); }});
    create->setObjectName(QStringLiteral("emptyNewIncidentButton"));
    auto* sample = make_secondary_button(card, {.text = S::EMPTY_HOME_BTN_OPEN_SAMPLE, .command = [this] { open_sample_folder(); }});
    sample->setObjectName(QStringLiteral("openSampleButton"));
    buttons->addWidget(create);
    buttons->addWidget(sample);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return holder;
}

void InboxHomeFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Typing goes to the search as soon as the screen shows (after sign-in, after coming back).
    QTimer::singleShot(0, m_search, [search = m_search] {
        if (search->isVisible())
            search->setFocus(Qt::OtherFocusReason);
    });
}

bool InboxHomeFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Escape clears only when there is text. In an empty field it falls through to the default
        // handling.
        if (key == Qt::Key_Escape && !m_search->text().isEmpty()) {
            m_search->clear();
            m_searchTimer->stop();
            // Runs the empty search at once instead of waiting for the typing pause, so the list
            // returns to the card or full listing immediately.
            search({});
            return true;
        }
        // Down, Return and Enter move into the results. The key is consumed even when
        // go_to_results finds no rows to move to.
        if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
            go_to_results();
            return true;
        }
    }
    // A resize is not consumed: the table still handles it after the columns are refit.
    if (watched == m_table && event->type() == QEvent::Resize)
        fit_columns();
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open_selected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InboxHomeFrame::fit_columns()
{
    // The title keeps room for a readable phrase and the due date stays in view: where the
    // window is too narrow for every column, the ones the detail screen shows anyway give way,
    // least needed first, and come back when the window widens.
    static constexpr IncidentListModel::Column give_way[] = {
        IncidentListModel::SOURCE,      IncidentListModel::FILES,   IncidentListModel::CATEGORY,
        IncidentListModel::DAYS,        IncidentListModel::UPDATED, IncidentListModel::RECEIVED_AT,
        IncidentListModel::REQUESTER,   IncidentListModel::WAITING_ON, IncidentListModel::ASSIGNED};
    QHeaderView* header = m_table->horizontalHeader();
    // Whether results are shown is read from the match column's hidden state, so reload_list sets
    // that state before it calls here.
    const bool searching = !header->isSectionHidden(IncidentListModel::MATCH);
    const int room = m_table->viewport()->width();
    // For example, with a 900 px viewport, a 210 px title minimum and 1000 px of other columns,
    // needed starts at 1210. SOURCE is then dropped (say 120 px, leaving 1090), then FILES and so
    // on, until needed fits.
    int needed = m_titleMinWidth * (searching ? 2 : 1);
    for (int c = 0; c < IncidentListModel::COLUMN_COUNT; ++c)
        if (c != IncidentListModel::TITLE && c != IncidentListModel::MATCH)
            needed += m_columnWidths[c];
    for (const IncidentListModel::Column c : give_way) {
        // A column hides only while the remaining need still exceeds the room, so columns earlier
        // in give_way go first. Once it fits, every later one is shown again, and columns not in
        // give_way are never hidden here.
        const bool hide = needed > room;
        if (hide)
            needed -= m_columnWidths[c];
        // The header is touched only when a column's state actually differs.
        if (header->isSectionHidden(c) != hide)
            header->setSectionHidden(c, hide);
    }
}

void InboxHomeFrame::go_to_results()
{
    // The search the user is waiting for runs now, not after the typing pause.
    if (m_searchTimer->isActive()) {
        m_searchTimer->stop();
        search(m_search->text());
    }
    // Nothing happens when there are no rows, or while the empty guide stands in place of the
    // table.
    if (!m_table->isVisible() || m_model->rowCount() == 0)
        return;
    m_table->setFocus(Qt::TabFocusReason);
    m_table->selectRow(0);
    m_table->scrollToTop();
}

void InboxHomeFrame::refresh()
{
    const BusyCursor busy;
    // Changes made with another tool become searchable here at the latest.
    SearchRepo::write_pending(*m_app.cfg);
    try {
        // A failure here is only logged. The cards keep their previous texts (or "-"), and the
        // list still reloads.
        const InboxSummary s = IncidentRepo::count_summary(*m_app.cfg);
        m_counts[QStringLiteral("new")]->set_text(detail::count_number(s.new_count));
        m_counts[QStringLiteral("legal_w")]->set_text(detail::count_number(s.legal_working_count));
        m_counts[QStringLiteral("rqst_wait")]->set_text(detail::count_number(s.requester_waiting_count));
        m_counts[QStringLiteral("overdue")]->set_text(detail::count_number(s.overdue_count));
        m_counts[QStringLiteral("today")]->set_text(detail::count_number(s.received_today_count));
        m_counts[QStringLiteral("done_week")]->set_text(detail::count_number(s.completed_this_week_count));
    } catch (const std::exception& e) {
        logging::error(lcHome(), QStringLiteral("count_summary 失敗"), e);
    }
    reload_list();
}

namespace {

/// The names of the fields a search matched, "件名・ファイル本文：契約書.pdf".
QString matched_field_names(const SearchHit& hit)
{
    QStringList names;
    for (const SearchField f : hit.matched_fields) {
        switch (f) {
        case SearchField::Number: names << S::SEARCH_FIELD_NUMBER; break;
        case SearchField::Title: names << S::SEARCH_FIELD_TITLE; break;
        case SearchField::Requester: names << S::SEARCH_FIELD_REQUESTER; break;
        case SearchField::Body: names << S::SEARCH_FIELD_BODY; break;
        case SearchField::Source: names << S::SEARCH_FIELD_SOURCE; break;
        case SearchField::Notes: names << S::SEARCH_FIELD_NOTES; break;
        case SearchField::Files: names << S::SEARCH_FIELD_FILES; break;
        case SearchField::Document: names << S::fill(S::SEARCH_FIELD_DOCUMENT, {{"name", hit.matched_file}}); break;
        }
    }
    // The field names are joined with the separator character the UI uses for lists.
    return names.join(QStringLiteral("・"));
}

/// The match column's line (fields, then the passage with its line breaks as blanks) and the
/// tooltip's lines ("一致：…" and the passage as found).
IncidentListModel::Match match_of(const SearchHit& hit)
{
    const QString names = matched_field_names(hit);
    IncidentListModel::Match m;
    m.line = names;
    m.tip = QStringLiteral("一致：") + names;
    if (!hit.excerpt.isEmpty()) {
        // simplified collapses line breaks and runs of whitespace into single spaces, so the
        // passage fits one table row. The tooltip keeps the passage as it was found.
        m.line += QStringLiteral("　") + hit.excerpt.simplified();
        m.tip += QLatin1Char('\n') + hit.excerpt;
    }
    return m;
}

} // namespace

void InboxHomeFrame::build_search()
{
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchLineEdit"));
    m_search->setPlaceholderText(S::SEARCH_PLACEHOLDER);
    m_search->setAccessibleName(S::SEARCH_PLACEHOLDER);
    m_search->setClearButtonEnabled(true);
    // As wide as its placeholder, which says what is searched and must not be cut off (the
    // text margins, the frame and the clear button come on top of the text); narrower only in
    // a window below the screens the program is laid out for, where the tooltip carries it.
    m_search->setMaximumWidth(m_search->fontMetrics().horizontalAdvance(S::SEARCH_PLACEHOLDER) + 56);
    // The field never goes below 16 average characters, however narrow the window.
    m_search->setMinimumWidth(16 * m_search->fontMetrics().averageCharWidth());
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_search->setToolTip(S::SEARCH_PLACEHOLDER);
    m_search->installEventFilter(this);
    // Beside the title, before the stretch that pushes the buttons right.
    m_titleRow->insertWidget(1, m_search, 100); // takes the room before the stretch does

    // One search after typing pauses, not one per keystroke.
    m_searchTimer = new QTimer(this);
    // Single-shot and restarted on every edit, so a search runs 250 ms after the last keystroke.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(250);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { search(m_search->text()); });
    // textEdited fires only for user edits, not for setText or clear, so end_search's programmatic
    // clear does not restart the timer.
    connect(m_search, &QLineEdit::textEdited, m_searchTimer, qOverload<>(&QTimer::start));
    // The clear button changes the text without an edit signal.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Guarded by m_searchText, so clearing while no search is shown does nothing. end_search
        // blocks signals, so its own clear never reaches this.
        if (text.isEmpty() && !m_searchText.isEmpty()) {
            m_searchTimer->stop();
            search({});
        }
    });
}

QString InboxHomeFrame::filter_title() const
{
    // Without a card the title says whether completed and withdrawn incidents are counted.
    if (m_activeCard)
        return card_label(*m_activeCard);
    // Without a card the title depends only on the toggle, so toggle_completed resets the title
    // through this.
    return m_includeCompleted ? S::HOME_LIST_ALL : S::HOME_LIST_ALL_OPEN;
}

void InboxHomeFrame::search(const QString& text)
{
    // Trimmed text is compared with the current search, so adding a trailing space triggers no
    // reload.
    const QString wanted = text.trimmed();
    if (wanted == m_searchText)
        return;
    m_searchText = wanted;
    m_listTitle->setText(m_searchText.isEmpty() ? filter_title() : S::SEARCH_RESULTS_TITLE);
    // The scope is updated before the reload, so the toggle and the card's highlight already match
    // the list that follows.
    show_search_scope();
    reload_list();
}

void InboxHomeFrame::show_search_scope()
{
    // A search looks through every status and ignores the card: the toggle and the card's
    // highlight would claim otherwise, so they rest while the results are shown.
    const bool searching = !m_searchText.isEmpty();
    m_toggle->setEnabled(!searching);
    m_toggle->setToolTip(searching ? S::HOME_SEARCH_SCOPE_HINT : QString());
    // The count check keeps an unknown active key from inserting an empty card into m_cards.
    if (m_activeCard && m_cards.count(*m_activeCard))
        m_cards[*m_activeCard].set_active(!searching);
}

void InboxHomeFrame::reload_list()
{
    const BusyCursor busy;
    // Remembers the current incident's id before the model is replaced. 0 stands for no current
    // row.
    const qint64 selected = m_table->currentIndex().isValid() ? m_model->id_at(m_table->currentIndex().row()) : 0;
    std::vector<Incident> incidents;
    QHash<qint64, IncidentListModel::Match> matches;
    bool more = false;
    QString failure; // a search the engine could not answer, said where the count stands
    try {
        if (m_searchText.isEmpty()) {
            // Without search text the list follows the active card and the toggle through
            // filter_for.
            incidents = IncidentRepo::list(*m_app.cfg, filter_for(m_activeCard, m_includeCompleted));
        } else {
            SearchResult found = SearchService::search_incidents(*m_app.cfg, m_searchText);
            more = found.more;
            incidents.reserve(found.hits.size());
            for (SearchHit& hit : found.hits) {
                // Matches are keyed by incident id, and the id is read before the incident is
                // moved out of the hit.
                matches.insert(hit.incident.id, match_of(hit));
                incidents.push_back(std::move(hit.incident));
            }
        }
    } catch (const std::exception& e) {
        logging::error(lcHome(), QStringLiteral("incidents 一覧取得失敗"), e);
        // On any failure the list shows empty. Only a SearchService::SearchError puts its message
        // into the count label; any other error leaves the count at zero.
        incidents.clear();
        matches.clear();
        failure = dynamic_cast<const SearchService::SearchError*>(&e) ? QString::fromUtf8(e.what()) : QString();
    }
    const qsizetype count = static_cast<qsizetype>(incidents.size());
    // The matches go to the model before the incidents, so they are already in place when the new
    // rows arrive.
    m_model->set_matches(std::move(matches));
    m_model->set_incidents(std::move(incidents), clock::today());
    // The match column is shown exactly while there is search text. Columns are refit only when
    // that state changes, because fit_columns reserves extra title room for it.
    if (m_table->horizontalHeader()->isSectionHidden(IncidentListModel::MATCH) != m_searchText.isEmpty()) {
        m_table->horizontalHeader()->setSectionHidden(IncidentListModel::MATCH, m_searchText.isEmpty());
        fit_columns();
    }
    // The "more" wording is used when the search reports further hits beyond those listed.
    m_listCount->setText(failure.isEmpty() ? S::fill(more ? S::HOME_LIST_COUNT_MORE : S::HOME_LIST_COUNT,
                                                     {{"count", detail::count_number(count)}})
                                           : failure);
    // A refresh keeps the row the user was on when it is still listed.
    if (selected)
        select_incident(selected);
    update_empty_guide();
}

void InboxHomeFrame::update_empty_guide()
{
    try {
        // The guide shows only for an empty inbox with no narrowing: no rows, no card, completed
        // excluded and no search. An empty result under a card, the toggle or a search still shows
        // the empty table.
        const bool empty = m_model->rowCount() == 0 && !m_activeCard && !m_includeCompleted && m_searchText.isEmpty();
        m_emptyGuide->setVisible(empty);
        m_table->setVisible(!empty);
        // The full drop area only while there is nothing else to show; a line once there is.
        m_dropZone->set_slim(!empty);
    } catch (const std::exception& e) {
        logging::error(lcHome(), QStringLiteral("空状態の切替に失敗"), e);
    }
}

void InboxHomeFrame::end_search()
{
    // The timer is stopped first, so a pending typed search cannot fire after the search has
    // ended.
    m_searchTimer->stop();
    m_searchText.clear();
    // Blocks textChanged, so the clear below does not call search and reload. The caller sets the
    // title and reloads once itself.
    const QSignalBlocker quiet(m_search);
    m_search->clear();
    show_search_scope();
}

void InboxHomeFrame::select_card(const QString& key)
{
    // A card is a filter of its own: choosing one ends the search.
    end_search();
    // Clicking the active card again switches the filter off.
    if (m_activeCard == key) {
        clear_filter();
        return;
    }
    // The previous card's highlight goes off before the new key is checked.
    if (m_activeCard && m_cards.count(*m_activeCard))
        m_cards[*m_activeCard].set_active(false);
    if (!m_cards.count(key))
        return;
    m_activeCard = key;
    m_cards[key].set_active(true);
    m_listTitle->setText(card_label(key));
    // Reloads once, after the search was ended and the card set, so only one query runs.
    reload_list();
}

void InboxHomeFrame::clear_filter()
{
    // Clearing the filter also ends any search, so the list returns to all open incidents, or all
    // incidents when the toggle is on.
    end_search();
    if (m_activeCard && m_cards.count(*m_activeCard))
        m_cards[*m_activeCard].set_active(false);
    m_activeCard.reset();
    m_listTitle->setText(filter_title());
    reload_list();
}

void InboxHomeFrame::toggle_completed()
{
    m_includeCompleted = !m_includeCompleted;
    m_toggle->setText(m_includeCompleted ? S::HOME_BTN_EXCLUDE_COMPLETED : S::HOME_BTN_INCLUDE_COMPLETED);
    // While results are shown the title stays on the search heading. search restores filter_title
    // when the search ends.
    if (m_searchText.isEmpty())
        m_listTitle->setText(filter_title());
    reload_list();
}

void InboxHomeFrame::open_selected()
{
    // value(0) gives an invalid index when no row is selected, and the check below then returns.
    const QModelIndex current = m_table->selectionModel()->selectedRows().value(0);
    if (!current.isValid())
        return;
    bool ok = false;
    // The id is read as text through IdRole and converted. A value that is not a number stops here
    // without opening anything.
    const qint64 id = m_model->data(current, IncidentListModel::IdRole).toString().toLongLong(&ok);
    if (!ok)
        return;
    m_app.show_incident_detail(id);
}

bool InboxHomeFrame::select_incident(qint64 incident_id)
{
    // row_of gives a negative row for an incident that is not in the current list.
    const int row = m_model->row_of(incident_id);
    if (row < 0)
        return false;
    m_table->selectRow(row);
    // Centred, so the selected row is not left at the edge of the view after a reload.
    m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtCenter);
    return true;
}

QString InboxHomeFrame::list_title() const
{
    // Returns what the title label currently shows, whether a card, the toggle or the search set
    // it.
    return m_listTitle->text();
}

QString InboxHomeFrame::list_count() const
{
    // The count label's text, which after a failed search holds the engine's message instead of a
    // count.
    return m_listCount->text();
}

QString InboxHomeFrame::count_text(const QString& card_key) const
{
    // An unknown card key gives an empty string rather than inserting into m_counts.
    const auto it = m_counts.find(card_key);
    return it == m_counts.end() ? QString() : it->second->text();
}

void InboxHomeFrame::open_sample_folder()
{
    // Tried in order: the bundled sample asset, a build_assets folder beside the program, then the
    // data root.
    const QStringList candidates = {
        asset_path(QStringLiteral("sample")),
        QDir(platform::program_dir()).filePath(QStringLiteral("build_assets/sample")),
        m_app.cfg->resolved_data_root(),
    };
    for (const QString& folder : candidates) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        if (!m_app.prompter().open_path(folder))
            logging::warning(lcHome(), QStringLiteral("サンプルフォルダを開けませんでした: %1").arg(folder));
        // The first existing folder ends the loop whether or not it could be opened. If none
        // exists, nothing happens.
        return;
    }
}

void InboxHomeFrame::handle_files(const QStringList& paths)
{
    const IntakePartition part = partition_files(paths, false);
    Prompter& prompter = m_app.prompter();
    QWidget* owner = window();

    // Dangerous files are left out and named, at most eight, followed by a count of the rest. For
    // example, 11 such files give eight name lines and one line for the remaining 3.
    if (!part.excluded_dangerous.isEmpty()) {
        QStringList lines;
        for (qsizetype i = 0; i < std::min<qsizetype>(8, part.excluded_dangerous.size()); ++i)
            lines << QStringLiteral("・") + base_name(part.excluded_dangerous.at(i));
        if (part.excluded_dangerous.size() > 8)
            lines << QStringLiteral("…他 %1 件").arg(part.excluded_dangerous.size() - 8);
        prompter.warning(owner, S::INFO_TITLE, S::fill(S::DND_DANGER_CONFIRM, {{"names", lines.join(QLatin1Char('\n'))}}));
    }
    // The risky files are named the same way, with at most eight names and a count of the rest.
    if (!part.risky.isEmpty()) {
        QStringList lines;
        for (qsizetype i = 0; i < std::min<qsizetype>(8, part.risky.size()); ++i)
            lines << QStringLiteral("・") + base_name(part.risky.at(i));
        if (part.risky.size() > 8)
            lines << QStringLiteral("…他 %1 件").arg(part.risky.size() - 8);
        prompter.warning(owner, S::INFO_TITLE, S::fill(S::DND_RISKY_NOTICE, {{"names", lines.join(QLatin1Char('\n'))}}));
    }
    // With nothing kept, the notice adds the partition's summary, so the user can see why each
    // file was left out.
    if (part.kept.isEmpty()) {
        prompter.info(owner, S::INFO_TITLE, S::DND_RESULT_NONE + QStringLiteral("\n\n") + part.summary_text());
        return;
    }
    // Sizes are measured before anything is read: a file over the limit would be refused when
    // stored anyway, and a mail over it must not hold the window while it is parsed.
    QStringList mails;
    QStringList others;
    QStringList too_large;
    for (const QString& p : part.kept) {
        // check_file_size returns a refusal message, and an empty string for a file within the
        // configured limit.
        if (const QString refusal = check_file_size(p, m_app.cfg->max_file_size_mb); !refusal.isEmpty())
            too_large << refusal;
        else
            (is_mail_file(p) ? mails : others) << p;
    }
    if (!too_large.isEmpty())
        prompter.warning(owner, S::INFO_TITLE, too_large.join(QLatin1Char('\n')));
    // Every kept file may have been refused for its size, and then the warning above is all that
    // happens.
    if (mails.isEmpty() && others.isEmpty())
        return;
    // Without mails, the kept files go straight to the new-incident dialog as attachments.
    if (mails.isEmpty()) {
        m_app.show_new_incident_dialog({.drop_files = others});
        return;
    }
    // Only the first mail is parsed. The notice names it and the count, and the other mails travel
    // on as plain files.
    if (mails.size() > 1)
        prompter.info(owner, S::INFO_TITLE,
                      S::fill(S::MAIL_MULTI_NOTICE, {{"count", QString::number(mails.size())},
                                                     {"head_name", base_name(mails.first())}}));
    // Shared with the dialog, which gets the parsed result through mail_result.
    auto result = std::make_shared<MailParseResult>();
    {
        const BusyCursor busy;
        // On a thread with a stack of its own size: the main thread's may be 1 MB.
        *result = parse_mail_on_worker(mails.first(), m_app.cfg->max_file_size_mb);
    }
    // The remaining mails come first, then the other files, all as attachments beside the first
    // mail's parsed content.
    m_app.show_new_incident_dialog({.drop_files = mails.mid(1) + others, .mail_result = result});
}

} // namespace tessary::ui
