/*
 * Turns incidents into rows for the home list table. set_incidents copies each incident's shown
 * fields into a compact Row and works out its overdue, due-today and due-soon flags against the
 * given day, then reapplies the last chosen sort, all inside one model reset. sort records the
 * column and order, reorders the rows, and moves persistent indexes by incident id so that
 * selections follow their incidents. data and headerData answer Qt roles from the Row; text gives
 * each column's display string and is also the fallback sort key.
 */
#include "tessary/ui/home/incident_list_model.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/theme.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

namespace tessary::ui {

// One width per Column value in enum order, MATCH included; the array length is COLUMN_COUNT, so a
// new column needs a width here too.
const int IncidentListModel::WIDTHS[COLUMN_COUNT] = {100, 130, 320, 110, 90, 90, 100, 100, 90, 90, 130, 60, 50, 320};

namespace detail {
bool is_overdue(const std::optional<QString>& due_date, const QString& status, const QDate& today)
{
    // A missing or empty due date, or a closed status, is never overdue, whatever the date.
    if (!due_date || due_date->isEmpty() || IncidentStatus::is_closed(status))
        return false;
    const QDate due = stored_day(*due_date);
    // An unparsable due date yields an invalid day, and that counts as not overdue rather than as
    // before today.
    return due.isValid() && due < today;
}
} // namespace detail

IncidentListModel::IncidentListModel(QObject* parent) : QAbstractTableModel(parent) {}

void IncidentListModel::set_incidents(std::vector<Incident> incidents, const QDate& today)
{
    // The reset wraps the whole rebuild, sort included, so views never see the rows in an interim
    // state or order.
    beginResetModel();
    m_today = today;
    m_rows.clear();
    // Frees the previous list's buffer before reserving for the new one, so a shorter reload does
    // not keep the old capacity.
    m_rows.shrink_to_fit();
    m_rows.reserve(incidents.size());
    for (Incident& i : incidents) {
        Row r;
        r.id = i.id;
        r.overdue = detail::is_overdue(i.due_date, i.status, today);
        // Only checked when not overdue, so a row never has both overdue and due_today set.
        r.due_today = !r.overdue && i.due_date && !IncidentStatus::is_closed(i.status) && stored_day(*i.due_date) == today;
        // due_soon_left stays -1 unless a calendar is set and returns a count; the count is
        // clamped because qint8 holds at most 127, so 300 days is stored as 127.
        if (m_calendar && !r.overdue && i.due_date && !IncidentStatus::is_closed(i.status))
            if (const auto left = m_calendar->due_soon_days(*i.due_date, today, m_dueSoonWindow))
                r.due_soon_left = qint8(std::min(*left, 127));
        r.incident_no = std::move(i.incident_no);
        r.title = std::move(i.title);
        r.requester_name = std::move(i.requester_name);
        r.source_type = std::move(i.source_type);
        r.category = std::move(i.category);
        r.assigned_to = std::move(i.assigned_to);
        r.status = std::move(i.status);
        r.waiting_on = std::move(i.waiting_on);
        // A missing due date becomes empty text, which the DUE column shows blank and sorts as
        // text.
        r.due_date = i.due_date.value_or(QString());
        if (i.received_at && i.received_at->isValid()) {
            r.received_at = *i.received_at;
            // Calendar days from the receipt date to today: received three days ago gives 3.
            // Without a valid receipt time, days stays empty.
            r.days = r.received_at.date().daysTo(today);
        }
        if (i.updated_at && i.updated_at->isValid())
            r.updated_at = *i.updated_at;
        r.file_count = i.file_count;
        m_rows.push_back(std::move(r));
        // The body and the rest are not shown: let them go row by row, not all at the end.
        i = Incident();
    }
    // Reapplies the column chosen by the last sort call, so a reload keeps the user's order;
    // before any sort call this does nothing.
    apply_sort();
    endResetModel();
}

void IncidentListModel::sort(int column, Qt::SortOrder order)
{
    // Out-of-range columns are ignored and leave the current sort in place.
    if (column < 0 || column >= COLUMN_COUNT)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Rows move during the sort, so each persistent index is remembered by its incident id and
    // looked up again afterwards.
    const QModelIndexList before = persistentIndexList();
    std::vector<qint64> ids;
    ids.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        ids.push_back(id_at(index.row()));
    apply_sort();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(row_of(ids[size_t(i)]), before[i].column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void IncidentListModel::apply_sort()
{
    if (m_sortColumn < 0)
        return;
    const int column = m_sortColumn;
    // Times and counts compare by value; status and waiting_on compare by their position in the
    // fixed lists, so an unknown value (position -1) sorts before the known ones. Other columns
    // compare their display text. A missing days value counts as -1.
    const auto key_less = [this, column](const Row& a, const Row& b) {
        switch (column) {
        case RECEIVED_AT:
            return a.received_at < b.received_at;
        case UPDATED:
            return a.updated_at < b.updated_at;
        case DAYS:
            return a.days.value_or(-1) < b.days.value_or(-1);
        case FILES:
            return a.file_count < b.file_count;
        case STATUS:
            return IncidentStatus::DISPLAY_ORDER.indexOf(a.status) < IncidentStatus::DISPLAY_ORDER.indexOf(b.status);
        case WAITING_ON:
            return WaitingOn::ALL.indexOf(a.waiting_on) < WaitingOn::ALL.indexOf(b.waiting_on);
        default:
            return text(a, column).compare(text(b, column)) < 0;
        }
    };
    // Stable, so rows with equal keys keep the list's own order (latest update first).
    if (m_sortOrder == Qt::AscendingOrder)
        std::stable_sort(m_rows.begin(), m_rows.end(), key_less);
    else
        std::stable_sort(m_rows.begin(), m_rows.end(), [&key_less](const Row& a, const Row& b) { return key_less(b, a); });
}

int IncidentListModel::row_of(qint64 incident_id) const
{
    // Linear scan; returns the first row with the id.
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (m_rows[r].id == incident_id)
            return static_cast<int>(r);
    return -1;
}

qint64 IncidentListModel::id_at(int row) const
{
    // Returns 0 for any row outside the list.
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].id : 0;
}

std::optional<int> IncidentListModel::due_soon_days(int row) const
{
    // A due_soon_left of -1 marks a row that is not due soon.
    if (row < 0 || row >= rowCount() || m_rows[size_t(row)].due_soon_left < 0)
        return std::nullopt;
    return m_rows[size_t(row)].due_soon_left;
}

bool IncidentListModel::is_due_today(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[size_t(row)].due_today;
}

bool IncidentListModel::is_overdue(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[size_t(row)].overdue;
}

int IncidentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int IncidentListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QString IncidentListModel::text(const Row& r, int column) const
{
    static const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm");
    switch (column) {
    case NO:
        return r.incident_no;
    case RECEIVED_AT:
        return r.received_at.isValid() ? r.received_at.toString(stamp) : QString();
    case TITLE:
        return r.title;
    case REQUESTER:
        return r.requester_name;
    case SOURCE:
        return SourceType::label(r.source_type);
    case CATEGORY:
        return r.category;
    case ASSIGNED:
        return r.assigned_to;
    case STATUS:
        return IncidentStatus::label(r.status);
    case WAITING_ON:
        return WaitingOn::label(r.waiting_on);
    case DUE:
        return r.due_date;
    case UPDATED:
        return r.updated_at.isValid() ? r.updated_at.toString(stamp) : QString();
    case DAYS:
        return r.days ? QString::number(*r.days) : QString();
    case FILES:
        return QString::number(r.file_count);
    case MATCH:
        // Ids missing from the match hash give an empty Match, so lists that are not a search show
        // an empty MATCH column.
        return m_matches.value(r.id).line;
    default:
        return {};
    }
}

QVariant IncidentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT)
        return {};
    const Row& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::ToolTipRole:
        // Tooltip precedence: the search passage on the title or match column, then the
        // business-day distance on a due-soon DUE cell, then the due-today text, else the cell's
        // own text.
        if (index.column() == TITLE || index.column() == MATCH) {
            const auto match = m_matches.constFind(r.id);
            if (match != m_matches.cend())
                return QString(r.title + QLatin1Char('\n') + match->tip);
        }
        if (index.column() == DUE && r.due_soon_left >= 0 && m_calendar)
            return detail::due_distance_text(*m_calendar, stored_day(r.due_date), m_today);
        if (index.column() == DUE && r.due_today)
            return S::DIGEST_DUE_TODAY;
        return text(r, index.column());
    case Qt::DisplayRole:
        return text(r, index.column());
    case IdRole:
        return QString::number(r.id);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::BackgroundRole: {
        static const QBrush even{QColor(QString::fromLatin1(theme::CLR_TBL_ROW_EVEN))};
        static const QBrush odd{QColor(QString::fromLatin1(theme::CLR_TBL_ROW_ODD))};
        // Stripes follow the row's position after sorting, so they stay alternating whatever the
        // order.
        return QVariant::fromValue(index.row() % 2 == 0 ? even : odd);
    }
    case Qt::ForegroundRole:
        // Overdue colours every column of the row; the warning colour below applies only to the
        // DUE cell.
        if (r.overdue) {
            static const QBrush danger{QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER))};
            return QVariant::fromValue(danger);
        }
        if (index.column() == DUE && (r.due_soon_left >= 0 || r.due_today)) {
            static const QBrush warning{QColor(QString::fromLatin1(theme::CLR_STATUS_WARN))};
            return QVariant::fromValue(warning);
        }
        return {};
    case Qt::FontRole:
        // Due today: the due-soon colour and bold, so it stands out more than tomorrow's.
        if (index.column() == DUE && r.due_today) {
            // Built once from the table body font on first use.
            static const QFont bold = [] {
                QFont f = theme::FONT_TBL_BODY;
                f.setBold(true);
                return f;
            }();
            return bold;
        }
        return {};
    default:
        return {};
    }
}

QVariant IncidentListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole) {
        // The headings must stay in Column enum order, because the section number indexes this
        // array directly.
        static const QString headings[COLUMN_COUNT] = {
            S::COL_NO,     S::COL_RECEIVED_AT, S::COL_TITLE, S::COL_REQUESTER, S::COL_SOURCE,
            S::COL_CATEGORY, S::COL_ASSIGNED,  S::COL_STATUS, S::COL_WAITING_ON, S::COL_DUE,
            S::COL_UPDATED, S::COL_DAYS,       S::COL_FILES,  S::COL_MATCH};
        return headings[section];
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

} // namespace tessary::ui
