#pragma once

#include <QHash>

#include "tessary/core/calendar.h"
#include "tessary/core/models.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessary::ui {

/// The home list: one row per incident, thirteen columns and the search match, stripes and the overdue colour as
/// roles, the incident id as hidden text under Qt::UserRole. A reload is one model reset.
class IncidentListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        NO,
        RECEIVED_AT,
        TITLE,
        REQUESTER,
        SOURCE,
        CATEGORY,
        ASSIGNED,
        STATUS,
        WAITING_ON,
        DUE,
        UPDATED,
        DAYS,
        FILES,
        MATCH, // where a search found the incident; the home screen shows it only for results
        COLUMN_COUNT
    };
    /// Pixel widths of the columns, in column order.
    static const int WIDTHS[COLUMN_COUNT];
    /// The role under which a row gives its incident id as decimal text.
    static constexpr int IdRole = Qt::UserRole;

    explicit IncidentListModel(QObject* parent = nullptr);

    /// Replaces every row; `today` decides elapsed days and overdue rows. The incidents are
    /// taken apart, keeping only what the columns show.
    void set_incidents(std::vector<Incident> incidents, const QDate& today);

    /// Rows due within `window` business days show their due date in the warning colour, with
    /// the days left as its tooltip. Takes effect at the next set_incidents.
    void set_due_soon_rule(std::shared_ptr<const WorkCalendar> calendar, int window)
    {
        m_calendar = std::move(calendar);
        m_dueSoonWindow = window;
    }
    /// Business days left on a due-soon row; none on any other row.
    std::optional<int> due_soon_days(int row) const;
    /// Open and due today: the due date is marked more strongly than a due-soon one.
    bool is_due_today(int row) const;

    /// Where a search found each incident, by id: `line` for the MATCH column (the fields and
    /// the passage on one line), `tip` for the title's and the match's tooltips. Set before
    /// set_incidents, which shows them; an empty map for a list that is no search.
    struct Match
    {
        QString line;
        QString tip;
    };
    void set_matches(QHash<qint64, Match> matches) { m_matches = std::move(matches); }

    /// The row of an incident id, or -1.
    int row_of(qint64 incident_id) const;
    qint64 id_at(int row) const;
    bool is_overdue(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    /// Orders the rows by a column (dates and counts by value, the status in its display
    /// order); later reloads keep it. Until the first call the rows keep the order they came in.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return m_sortColumn; }

private:
    QHash<qint64, Match> m_matches;
    std::shared_ptr<const WorkCalendar> m_calendar;
    int m_dueSoonWindow = 0;
    QDate m_today; // of the last set_incidents, for the due-soon tooltip
    struct Row
    {
        qint64 id = 0;
        QString incident_no;
        QString title;
        QString requester_name;
        QString source_type;
        QString category;
        QString assigned_to;
        QString status;
        QString waiting_on;
        QString due_date;
        QDateTime received_at; // invalid when none
        QDateTime updated_at;  // invalid when none
        std::optional<qint64> days;
        int file_count = 0;
        bool overdue = false;
        bool due_today = false;
        qint8 due_soon_left = -1; // business days left when due soon
    };
    QString text(const Row& row, int column) const;
    void apply_sort();

    std::vector<Row> m_rows;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

namespace detail {
/// Whether a row shows as overdue: a due date whose first ten characters read as YYYY-MM-DD
/// and lie before today, on an incident that is neither completed nor withdrawn.
bool is_overdue(const std::optional<QString>& due_date, const QString& status, const QDate& today);
} // namespace detail

} // namespace tessary::ui
