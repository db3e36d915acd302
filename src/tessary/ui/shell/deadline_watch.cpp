/*
 * Lists the signed-in user's urgent incidents in a non-modal table dialog and raises desktop
 * notifications for those due today or overdue. DeadlineWatch reads rows through
 * DeadlineDigest::list_for. signed_in starts an hourly timer and opens the panel only when rows
 * exist and claim_daily_panel grants it for today; it then runs check. check skips due-soon rows
 * and notifies only where claim_notification, keyed by login, incident and day, returns true. The
 * panel is held in a QPointer and deletes itself on close, so m_panel reads null once it is gone.
 * Clicking a tray message reopens the panel through show_panel.
 */
#include "tessary/ui/shell/deadline_watch.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/models.h"
#include "tessary/core/strings.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {

using namespace theme;

namespace {

Q_LOGGING_CATEGORY(lcWatch, "tessary.ui.deadline_watch")

constexpr int HOUR_MS = 60 * 60 * 1000;

} // namespace

QString DigestPanel::days_text(const DigestRow& row) const
{
    // When the stored due-date text cannot be read as a date, the result is not valid, and overdue
    // or due-soon rows fall back below.
    const QDate due = stored_day(row.due_date);
    switch (row.kind) {
    case DigestRow::Kind::DueToday:
        return S::DIGEST_DUE_TODAY;
    case DigestRow::Kind::Overdue:
    case DigestRow::Kind::DueSoon:
        // Business-day wording is used only when the row asks for it and the date parsed; it is
        // measured from today on the configured work calendar.
        if (row.business_days && due.isValid())
            return detail::due_distance_text(*WorkCalendar::of(*m_app.cfg), due, clock::today());
        // Otherwise overdue rows get the fixed overdue wording and due-soon rows an empty cell.
        return row.kind == DigestRow::Kind::Overdue ? S::DIGEST_OVERDUE : QString();
    }
    return {};
}

DigestPanel::DigestPanel(InboxApp& app, const QList<DigestRow>& rows) : QDialog(&app), m_app(app), m_rows(rows)
{
    setObjectName(QStringLiteral("digestPanel"));
    setWindowTitle(S::DIGEST_TITLE);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, QString::fromLatin1(CLR_BG));
    resize(size_from_screen(&app, SCREEN_SHARE));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, PAD_WIN);
    column->setSpacing(8);
    auto* heading = new QLabel(S::DIGEST_TITLE, this);
    heading->setFont(FONT_H2);
    column->addWidget(heading);
    auto* lead = new QLabel(rows.isEmpty() ? S::DIGEST_EMPTY
                                           : S::fill(S::DIGEST_LEAD, {{"n", QString::number(rows.size())}}),
                            this);
    lead->setObjectName(QStringLiteral("digestLeadLabel"));
    lead->setFont(FONT_BODY);
    lead->setWordWrap(true);
    column->addWidget(lead);

    // One table row per digest row and five columns, in the order of the header labels set next.
    m_table = new QTableWidget(int(rows.size()), 5, this);
    m_table->setObjectName(QStringLiteral("digestTable"));
    m_table->setAccessibleName(S::DIGEST_TITLE);
    m_table->setHorizontalHeaderLabels({S::COL_NO, S::COL_TITLE, S::COL_DUE, S::DIGEST_COL_DAYS, S::COL_WAITING_ON});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    make_keyboard_table(m_table);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->setFont(FONT_TBL_BODY);
    m_table->horizontalHeader()->setFont(FONT_TBL_HDR);
    const QColor danger(QString::fromLatin1(CLR_STATUS_DANGER));
    const QColor warning(QString::fromLatin1(CLR_STATUS_WARN));
    for (int r = 0; r < rows.size(); ++r) {
        const DigestRow& d = rows.at(r);
        // The cell order matches the headers: number, title, due date, days text, waiting-on
        // label.
        const QString cells[] = {d.incident_no, d.title, d.due_date, days_text(d), WaitingOn::label(d.waiting_on)};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Only the days column is coloured: warning for due soon, danger for overdue and due
            // today.
            if (c == 3)
                item->setForeground(d.kind == DigestRow::Kind::DueSoon ? warning : danger);
            m_table->setItem(r, c, item);
        }
    }
    // The title takes the room the other columns leave; they show whole, headings included
    // (the header's style pads them beyond what sizing to contents allows for).
    m_table->resizeColumnsToContents();
    QHeaderView* header = m_table->horizontalHeader();
    const QFontMetrics heading_metrics(header->font());
    for (int c = 0; c < m_table->columnCount(); ++c) {
        const QString label = m_table->horizontalHeaderItem(c)->text();
        // Each column is at least its heading width plus 32 pixels. Content of 40 with a heading
        // of 60 becomes 92.
        m_table->setColumnWidth(c, std::max(m_table->columnWidth(c), heading_metrics.horizontalAdvance(label) + 32));
    }
    // Stretch is set after the fixed widths, so the title column absorbs whatever width is left.
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
    // currentRow is -1 when nothing is selected; open_row ignores it.
    on_enter_key(m_table, [this] { open_row(m_table->currentRow()); });
    column->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close_button = make_secondary_button(this, {.text = S::DIGEST_BTN_CLOSE, .command = [this] { close(); }});
    close_button->setObjectName(QStringLiteral("digestCloseButton"));
    buttons->addWidget(close_button);
    column->addLayout(buttons);
    // Selecting the first row gives Enter a target at once.
    if (!rows.isEmpty())
        m_table->selectRow(0);
}

void DigestPanel::open_row(int row)
{
    // The index is checked against m_rows, the rows given at construction, so an out-of-range row
    // opens nothing.
    if (row < 0 || row >= m_rows.size())
        return;
    m_app.show_incident_detail(m_rows.at(row).id);
}

DeadlineWatch::DeadlineWatch(InboxApp& app) : QObject(&app), m_app(app)
{
    m_timer = new QTimer(this);
    // The timer is only configured here; signed_in starts it and signed_out stops it.
    m_timer->setInterval(HOUR_MS);
    connect(m_timer, &QTimer::timeout, this, &DeadlineWatch::check);
}

DeadlineWatch::~DeadlineWatch() = default;

QList<DigestRow> DeadlineWatch::read_rows() const
{
    try {
        // A read failure is logged and yields an empty list, so callers see nothing due.
        return DeadlineDigest::list_for(*m_app.cfg, m_app.current_user);
    } catch (const std::exception& e) {
        logging::error(lcWatch(), QStringLiteral("digest read 失敗"), e);
        return {};
    }
}

void DeadlineWatch::signed_in()
{
    m_timer->start();
    const QList<DigestRow> rows = read_rows();
    // The panel opens at sign-in only when there is something to show and today's showing is
    // claimed for this login.
    if (!rows.isEmpty() && DeadlineDigest::claim_daily_panel(*m_app.cfg, m_app.current_user_login_id, clock::today())) {
        // A panel still open is closed, and so deleted, before its replacement is made.
        if (m_panel)
            m_panel->close();
        m_panel = new DigestPanel(m_app, rows);
        m_panel->show();
    }
    // Notifications are checked at sign-in too, without waiting an hour for the first tick.
    check();
}

void DeadlineWatch::signed_out()
{
    m_timer->stop();
    if (m_panel)
        m_panel->close();
}

void DeadlineWatch::show_panel()
{
    // Nobody is signed in, so there are no rows to read. Otherwise the panel opens even with no
    // rows and its lead shows the empty text.
    if (m_app.current_user.isEmpty())
        return;
    if (m_panel)
        m_panel->close();
    m_panel = new DigestPanel(m_app, read_rows());
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void DeadlineWatch::check()
{
    // Nothing is notified when notifications are off in the configuration or no user is signed in.
    if (!m_app.cfg->notifications || m_app.current_user.isEmpty())
        return;
    const QDate today = clock::today();
    for (const DigestRow& r : read_rows()) {
        // Due-soon rows appear in the panel only and never notify.
        if (r.kind == DigestRow::Kind::DueSoon)
            continue;
        if (!DeadlineDigest::claim_notification(*m_app.cfg, m_app.current_user_login_id, r.id, today))
            continue;
        notify(r.kind == DigestRow::Kind::DueToday ? S::DIGEST_NOTIFY_DUE_TODAY : S::DIGEST_NOTIFY_OVERDUE,
               r.incident_no + QStringLiteral("  ") + r.title);
    }
}

void DeadlineWatch::notify(const QString& title, const QString& message)
{
    // An installed notifier takes the place of the tray entirely.
    if (m_notifier) {
        m_notifier(title, message);
        return;
    }
    // Where the desktop has no tray, the panel alone serves.
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    // The tray icon is created on the first notification and kept as a child of this object.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        m_tray->setToolTip(S::APP_NAME);
        // Clicking the message reopens the panel with freshly read rows.
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &DeadlineWatch::show_panel);
        m_tray->show();
    }
    m_tray->showMessage(title, message, QSystemTrayIcon::Warning);
}

} // namespace tessary::ui
