#pragma once

#include "tessary/core/calendar.h"

#include <QCalendarWidget>
#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessary::ui {

/// A month calendar that shows the weekly days off and the holidays of a working-day calendar
/// in the danger colour, each holiday with its name as tooltip.
class WorkCalendarWidget : public QCalendarWidget
{
    Q_OBJECT
public:
    WorkCalendarWidget(std::shared_ptr<const WorkCalendar> calendar, QWidget* parent = nullptr);

private:
    void mark_page(int year, int month);

    std::shared_ptr<const WorkCalendar> m_calendar;
};

/// Helps with a due-date field it does not own: a calendar button, 「3営業日後」「5営業日後」
/// 「10営業日後」 counted from today, and a line naming a non-working day when the field holds
/// one. The field's own text and rules stay as they are; nothing is refused here.
class DueDateAssist : public QWidget
{
    Q_OBJECT
public:
    DueDateAssist(QLineEdit* field, std::shared_ptr<const WorkCalendar> calendar, QWidget* parent);

    /// The calendar button and the business-day buttons, in their order: the dialogs put them
    /// right after the field in the keyboard order.
    QList<QWidget*> tab_stops() const;
    /// The line under the field: empty when the field holds no non-working day.
    QString note() const;
    /// Opens the calendar next to the button (tests reach the widget through it).
    WorkCalendarWidget* open_calendar();

private:
    void update_note();

    QLineEdit* m_field;
    std::shared_ptr<const WorkCalendar> m_calendar;
    QLabel* m_note = nullptr;
    QPushButton* m_calendarButton = nullptr;
    QList<QPushButton*> m_quickButtons;
};

namespace detail {
/// Where a pop-up of this size opens under anchor: below it, or above it when the screen's
/// bottom would cut it, kept inside the screen's available area.
QPoint popup_position(const QWidget* anchor, const QSize& size);
} // namespace detail

} // namespace tessary::ui
