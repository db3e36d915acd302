/*
 * Adds helpers below a due-date QLineEdit: a calendar button that opens a popup marking days off,
 * quick buttons that set the date a number of business days after today, and a warning line. Every
 * write goes through m_field->setText in yyyy-MM-dd form. That fires textChanged, which makes
 * update_note re-read the field and show or hide the warning for days off. The shared WorkCalendar
 * supplies working days, holiday names and business-day arithmetic to both the buttons and each
 * popup calendar.
 */
#include "tessary/ui/widgets/due_date_assist.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/core/typed_input.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QDialog>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {

using namespace theme;

namespace {

/// The day the field names in any form the save accepts ("２０２６－１２－２６", "R8.12.25", "12/25").
QDate typed_date(const QString& text)
{
    const QString t = typed_input::date_text(text);
    // Only a normalised text of 10 characters (the yyyy-MM-dd length) is parsed; anything else
    // gives an invalid date.
    return t.size() == 10 ? QDate::fromString(t, QStringLiteral("yyyy-MM-dd")) : QDate();
}

} // namespace

QPoint detail::popup_position(const QWidget* anchor, const QSize& size)
{
    // The default spot is just below the anchor's bottom-left corner, in global coordinates.
    const QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height()));
    const QScreen* screen = anchor->screen();
    if (!screen)
        return below;
    const QRect room = screen->availableGeometry();
    QPoint at = below;
    // Upward when the bottom of the screen would cut it, and never past either edge.
    if (at.y() + size.height() > room.bottom() + 1)
        at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - size.height());
    // The max keeps the range valid when the popup is taller than the free area; in that case it
    // is pinned to the top.
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    // The same clamp applies horizontally, pinning an over-wide popup to the left edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
    return at;
}

WorkCalendarWidget::WorkCalendarWidget(std::shared_ptr<const WorkCalendar> calendar, QWidget* parent)
    : QCalendarWidget(parent), m_calendar(std::move(calendar))
{
    setObjectName(QStringLiteral("dueCalendarWidget"));
    setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    setGridVisible(true);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The weekday headings follow the configured week, not Qt's own red weekend.
    const QColor danger(QString::fromLatin1(CLR_STATUS_DANGER));
    const QColor text(QString::fromLatin1(CLR_TEXT));
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        QTextCharFormat f;
        f.setForeground(m_calendar->is_weekly_day_off(QDate(2024, 1, day)) ? danger : text); // 2024-01-01 is a Monday
        setWeekdayTextFormat(Qt::DayOfWeek(day), f);
    }
    // Each page change re-marks the days around the newly shown month.
    connect(this, &QCalendarWidget::currentPageChanged, this, &WorkCalendarWidget::mark_page);
    mark_page(yearShown(), monthShown());
}

void WorkCalendarWidget::mark_page(int year, int month)
{
    // The page shows up to six weeks around the month: mark a little more than that.
    const QDate first(year, month, 1);
    QTextCharFormat off;
    off.setForeground(QColor(QString::fromLatin1(CLR_STATUS_DANGER)));
    // The window runs from 14 days before the 1st to 45 days after it, covering the grid's leading
    // and trailing weeks. Only days with a day-off name get a format here; other days are left as
    // they are.
    for (QDate day = first.addDays(-14); day <= first.addDays(45); day = day.addDays(1)) {
        const QString name = m_calendar->day_off_name(day);
        if (name.isEmpty())
            continue;
        QTextCharFormat f = off;
        f.setToolTip(name);
        setDateTextFormat(day, f);
    }
}

DueDateAssist::DueDateAssist(QLineEdit* field, std::shared_ptr<const WorkCalendar> calendar, QWidget* parent)
    : QWidget(parent), m_field(field), m_calendar(std::move(calendar))
{
    setObjectName(QStringLiteral("dueDateAssist"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_calendarButton = make_secondary_button(this, {.text = S::DUE_BTN_CALENDAR, .command = [this] { open_calendar(); }});
    m_calendarButton->setObjectName(QStringLiteral("dueCalendarButton"));
    row->addWidget(m_calendarButton);
    const struct
    {
        const QString& text;
        int days;
        const char* name;
    } quick[] = {{S::DUE_BTN_AFTER_3, 3, "dueAfter3Button"},
                 {S::DUE_BTN_AFTER_5, 5, "dueAfter5Button"},
                 {S::DUE_BTN_AFTER_10, 10, "dueAfter10Button"}};
    for (const auto& q : quick) {
        // The day count is copied into the lambda because q exists only during the loop.
        const int days = q.days;
        QPushButton* b = make_secondary_button(this, {.text = q.text, .command = [this, days] {
                                                          // The result is counted in business days from today
                                                          // according to the shared calendar, and setText also
                                                          // updates the note.
                                                          m_field->setText(m_calendar->add_business_days(clock::today(), days)
                                                                               .toString(QStringLiteral("yyyy-MM-dd")));
                                                      }});
        b->setObjectName(QString::fromLatin1(q.name));
        row->addWidget(b);
        m_quickButtons << b;
    }
    row->addStretch(1);
    column->addLayout(row);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("dueNoteLabel"));
    m_note->setFont(FONT_MUTED);
    // Plain text, so holiday names are never read as markup.
    m_note->setTextFormat(Qt::PlainText);
    // Wrapped, so a narrow dialog or a large scale shows the whole line instead of cutting it.
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(CLR_STATUS_WARN)));
    m_note->hide();
    column->addWidget(m_note);
    connect(m_field, &QLineEdit::textChanged, this, &DueDateAssist::update_note);
    // This first call covers any text the field already holds.
    update_note();
}

QList<QWidget*> DueDateAssist::tab_stops() const
{
    // The calendar button comes first, then the quick buttons in their display order.
    QList<QWidget*> stops{m_calendarButton};
    for (QPushButton* b : m_quickButtons)
        stops << b;
    return stops;
}

QString DueDateAssist::note() const
{
    // A hidden note counts as no note, even if the label still holds text.
    return m_note->isHidden() ? QString() : m_note->text();
}

void DueDateAssist::update_note()
{
    const QDate day = typed_date(m_field->text());
    QString text;
    // An unreadable date or a working day leaves the text empty, which hides the note.
    if (day.isValid() && !m_calendar->is_working_day(day)) {
        const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
        const QString name = m_calendar->day_off_name(day);
        // A day off with no name is a weekly day off, so that message names the weekday; a named
        // day off gets the holiday message.
        text = name.isEmpty()
                   ? S::fill(S::DUE_NOTE_WEEKLY_OFF,
                             {{"date", date}, {"weekday", QLocale(QLocale::Japanese).dayName(day.dayOfWeek())}})
                   : S::fill(S::DUE_NOTE_HOLIDAY, {{"date", date}, {"name", name}});
    }
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

WorkCalendarWidget* DueDateAssist::open_calendar()
{
    // A Qt::Popup window closes on an outside click, and WA_DeleteOnClose then deletes it along
    // with the calendar inside it.
    auto* popup = new QDialog(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("dueCalendarPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(S::DUE_CALENDAR_TITLE);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* cal = new WorkCalendarWidget(m_calendar, popup);
    const QDate typed = typed_date(m_field->text());
    // The calendar opens on the typed date when it can be read, otherwise on today.
    const QDate shown = typed.isValid() ? typed : clock::today();
    cal->setSelectedDate(shown);
    cal->setCurrentPage(shown.year(), shown.month());
    layout->addWidget(cal);
    // Both activated and clicked pick the date. The popup is the context object, so these
    // connections end when the popup is deleted.
    connect(cal, &QCalendarWidget::activated, popup, [this, popup](const QDate& day) {
        m_field->setText(day.toString(QStringLiteral("yyyy-MM-dd")));
        popup->close();
    });
    connect(cal, &QCalendarWidget::clicked, popup, [this, popup](const QDate& day) {
        m_field->setText(day.toString(QStringLiteral("yyyy-MM-dd")));
        popup->close();
    });
    // The popup is sized first, so the position is computed from its real size.
    popup->adjustSize();
    popup->move(detail::popup_position(m_calendarButton, popup->size()));
    popup->show();
    cal->setFocus();
    // The returned calendar lives only as long as the popup and is deleted when the popup closes.
    return cal;
}

} // namespace tessary::ui
