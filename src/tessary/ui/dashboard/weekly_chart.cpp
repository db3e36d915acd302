/*
 * Draws each week's received and completed counts as paired bars against a left scale, and each
 * week's open count as a gold line with points against a right scale, all with QPainter. set_rows
 * stores the rows and schedules a repaint. geometry() works out the plot and legend areas from the
 * font and the widths of the scale labels, and bar_rect, open_point, week_at and paintEvent all
 * place things through it, so hit-testing matches what is drawn. One week can be highlighted by
 * the mouse (m_hovered) and one by the keyboard (m_current); the keyboard week also sets the
 * accessible description and can show a tooltip. Both scale tops come from nice_top, which rounds
 * the largest value up to a round number.
 */
#include "tessary/ui/dashboard/weekly_chart.h"

#include "tessary/core/strings.h"
#include "tessary/ui/widgets/theme.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tessary::ui {

using namespace theme;

namespace {

// Six grid lines, from 0 up to the top, with a label at each step.
constexpr int TICKS = 5;       // intervals on each scale
constexpr qreal PAD = 8;       // around the whole drawing
// Each of the two bars takes 32% of its week's column, so the pair fills 64% plus the two-pixel
// gap between them.
constexpr qreal BAR_SHARE = 0.32; // of a week's column, per bar
constexpr qreal POINT_RADIUS = 3;

QColor colour(const char* token)
{
    return QColor(QString::fromLatin1(token));
}

/// A scale top that is a round number at or above the largest value, and divides into TICKS
/// whole steps.
int nice_top(int value)
{
    // Values up to 5, including an empty chart's 0, give a top of 5, so a scale top is never zero
    // and the divisions in bar_rect and open_point are safe.
    if (value <= 5)
        return 5;
    // step becomes the largest power of ten whose tenfold is still at least the value. For 37:
    // step is 10, so 10 and 20 are too small and 50 is returned; for 100: step is 10 and 100 is
    // returned.
    long long step = 1;
    while (step * 10 < value)
        step *= 10;
    for (long long m : {1, 2, 5, 10})
        if (step * m >= value)
            return static_cast<int>(std::min<long long>(step * m, 2'000'000'000));
    return value;
}

template <typename Get>
int max_of(const QList<WeeklyRow>& rows, Get get)
{
    // Starts at 0, so an empty list gives 0 and negative values never raise the top.
    int top = 0;
    for (const WeeklyRow& r : rows)
        top = std::max(top, get(r));
    return top;
}

QString week_label(const WeeklyRow& row)
{
    // Month and day without leading zeros.
    return row.week_start.toString(QStringLiteral("M/d"));
}

} // namespace

// Names the drawing method and the Qt version in use at run time.
QString charts_version()
{
    return QStringLiteral("QPainter (Qt %1)").arg(QLatin1String(qVersion()));
}

WeeklyChart::WeeklyChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("weeklyChart"));
    setAccessibleName(S::DASH_SECTION_WEEKLY);
    // Strong focus lets both Tab and a click give the chart focus, so the arrow keys can move the
    // week.
    setFocusPolicy(Qt::StrongFocus);
    // Mouse tracking gives move events without a pressed button, which the hover highlight needs.
    setMouseTracking(true);
    // paintEvent fills the whole widget itself.
    setAutoFillBackground(false);
    setFont(FONT_MUTED);
    setMinimumSize(420, 300);
}

QSize WeeklyChart::sizeHint() const
{
    return {560, 320};
}

void WeeklyChart::set_rows(const QList<WeeklyRow>& rows)
{
    m_rows = rows;
    // The hovered index is cleared because it may refer to the old rows. The keyboard week is kept
    // if still in range, else moved to the last week: with 8 new rows and m_current 12 it becomes
    // 7, and with none it becomes -1.
    m_hovered = -1;
    if (m_current >= m_rows.size())
        m_current = m_rows.isEmpty() ? -1 : static_cast<int>(m_rows.size()) - 1;
    setAccessibleDescription(m_current >= 0 ? week_text(m_current) : QString());
    update();
}

int WeeklyChart::count_top() const
{
    // One scale serves both bar series, so received and completed bars compare by height.
    return nice_top(std::max(max_of(m_rows, [](const WeeklyRow& r) { return r.received_count; }),
                             max_of(m_rows, [](const WeeklyRow& r) { return r.completed_count; })));
}

int WeeklyChart::open_top() const
{
    return nice_top(max_of(m_rows, [](const WeeklyRow& r) { return r.open_at_end; }));
}

WeeklyChart::Geometry WeeklyChart::geometry() const
{
    const QFontMetricsF fm(font());
    const qreal gap = 6;
    // The left and right margins fit the widest label on each scale, which is the scale's top
    // value.
    const qreal left = fm.horizontalAdvance(QString::number(count_top())) + gap;
    const qreal right = fm.horizontalAdvance(QString::number(open_top())) + gap;
    const qreal legend_h = fm.height() + 6;
    const qreal labels_h = fm.height() + gap;
    // The top padding adds half a line so the top label, centred on the top grid line, is not
    // clipped.
    const QRectF area = QRectF(rect()).adjusted(PAD, PAD + fm.height() / 2, -PAD, -PAD);
    Geometry g;
    g.label_gap = gap;
    g.legend = QRectF(area.left(), area.bottom() - legend_h, area.width(), legend_h);
    // The plot ends above the week labels and a further four pixels above the legend.
    g.plot = QRectF(QPointF(area.left() + left, area.top()),
                    QPointF(area.right() - right, g.legend.top() - labels_h - 4));
    // Keeps the plot height positive when the widget is squeezed.
    if (g.plot.height() < 10)
        g.plot.setHeight(10);
    return g;
}

qreal WeeklyChart::column_width(const Geometry& g) const
{
    // With no rows the whole plot width counts as one column, which avoids a division by zero.
    return m_rows.isEmpty() ? g.plot.width() : g.plot.width() / qreal(m_rows.size());
}

QRectF WeeklyChart::bar_rect(int week, Series series) const
{
    if (week < 0 || week >= m_rows.size() || series == Series::Open)
        return {};
    const Geometry g = geometry();
    const qreal column = column_width(g);
    // Rounded down and at least two pixels: a 40-pixel column gives floor(12.8) = 12.
    const qreal bar = std::max<qreal>(2, std::floor(column * BAR_SHARE));
    const qreal centre = g.plot.left() + column * (week + 0.5);
    const WeeklyRow& row = m_rows.at(week);
    const int value = series == Series::Received ? row.received_count : row.completed_count;
    // count_top is at least 5, so the division is safe.
    const qreal height = g.plot.height() * qreal(value) / qreal(count_top());
    // Received sits left of the column's centre and completed right of it, one pixel apart; x is
    // rounded so the bar edges fall on whole pixels.
    const qreal x = series == Series::Received ? centre - bar - 1 : centre + 1;
    return QRectF(std::round(x), g.plot.bottom() - height, bar, height);
}

QPointF WeeklyChart::open_point(int week) const
{
    if (week < 0 || week >= m_rows.size())
        return {};
    const Geometry g = geometry();
    const qreal x = g.plot.left() + column_width(g) * (week + 0.5);
    return {x, g.plot.bottom() - g.plot.height() * qreal(m_rows.at(week).open_at_end) / qreal(open_top())};
}

int WeeklyChart::week_at(const QPoint& pos) const
{
    const Geometry g = geometry();
    // The column runs from the plot's top to below the week labels.
    if (m_rows.isEmpty() || pos.x() < g.plot.left() || pos.x() >= g.plot.right() || pos.y() < g.plot.top() ||
        pos.y() >= g.legend.top())
        return -1;
    // Worked example: plot left 40, column 50, x 145 gives 105 / 50 = 2.1, week 2; the clamp
    // covers rounding at the right edge.
    const int week = static_cast<int>((pos.x() - g.plot.left()) / column_width(g));
    return std::clamp(week, 0, static_cast<int>(m_rows.size()) - 1);
}

QString WeeklyChart::week_text(int week) const
{
    if (week < 0 || week >= m_rows.size())
        return {};
    const WeeklyRow& r = m_rows.at(week);
    return S::fill(S::DASH_CHART_WEEK, {{"week", week_label(r)},
                                        {"received", QString::number(r.received_count)},
                                        {"completed", QString::number(r.completed_count)},
                                        {"open", QString::number(r.open_at_end)}});
}

bool WeeklyChart::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int week = week_at(help->pos());
        // Outside any week the tooltip is hidden and the event consumed, so no other tooltip
        // shows.
        if (week < 0) {
            QToolTip::hideText();
            e->ignore();
            return true;
        }
        const Geometry g = geometry();
        const qreal column = column_width(g);
        // The zone is the whole week column; Qt hides the tooltip once the pointer leaves it.
        const QRect zone = QRectF(g.plot.left() + column * week, g.plot.top(), column, g.legend.top() - g.plot.top())
                               .toAlignedRect();
        QToolTip::showText(help->globalPos(), week_text(week), this, zone);
        return true;
    }
    return QWidget::event(e);
}

void WeeklyChart::mouseMoveEvent(QMouseEvent* e)
{
    const int week = week_at(e->position().toPoint());
    // Repaints only when the pointer enters another week, not on every move.
    if (week != m_hovered) {
        m_hovered = week;
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void WeeklyChart::leaveEvent(QEvent* e)
{
    if (m_hovered != -1) {
        m_hovered = -1;
        update();
    }
    QWidget::leaveEvent(e);
}

void WeeklyChart::focusInEvent(QFocusEvent* e)
{
    // Arriving with the keyboard starts at the latest week, the one a reader looks for first.
    if (m_current < 0 && !m_rows.isEmpty())
        set_current(static_cast<int>(m_rows.size()) - 1, false);
    QWidget::focusInEvent(e);
    update();
}

void WeeklyChart::keyPressEvent(QKeyEvent* e)
{
    if (m_rows.isEmpty()) {
        QWidget::keyPressEvent(e);
        return;
    }
    const int last = static_cast<int>(m_rows.size()) - 1;
    // With no keyboard week yet, keys start from the last week.
    int week = m_current < 0 ? last : m_current;
    switch (e->key()) {
    case Qt::Key_Left:
        week = std::max(0, week - 1);
        break;
    case Qt::Key_Right:
        week = std::min(last, week + 1);
        break;
    case Qt::Key_Home:
        week = 0;
        break;
    case Qt::Key_End:
        week = last;
        break;
    default:
        // Other keys, such as Tab, go to QWidget unchanged.
        QWidget::keyPressEvent(e);
        return;
    }
    set_current(week, true);
}

void WeeklyChart::set_current(int week, bool show_tip)
{
    m_current = week;
    setAccessibleDescription(week_text(week));
    // Tells assistive tools the description changed, so the new week's figures are announced.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    update();
    if (show_tip && isVisible()) {
        const Geometry g = geometry();
        // The tooltip is placed at the top of the week's column, at its centre.
        const QPoint at(static_cast<int>(g.plot.left() + column_width(g) * (week + 0.5)), static_cast<int>(g.plot.top()));
        QToolTip::showText(mapToGlobal(at), week_text(week), this);
    }
}

void WeeklyChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), colour(CLR_CARD));

    const Geometry g = geometry();
    const QFontMetricsF fm(font());
    const QColor muted = colour(CLR_MUTED);
    const QColor gold = colour(CLR_GOLD);
    const QColor received = colour(CLR_STATUS_INFO);
    const QColor completed = colour(CLR_STATUS_OK);
    const qreal column = column_width(g);

    // The hovered and the keyboard's week, behind everything else.
    for (int week : {m_hovered, hasFocus() ? m_current : -1})
        if (week >= 0 && week < m_rows.size())
            p.fillRect(QRectF(g.plot.left() + column * week, g.plot.top(), column, g.plot.height()), colour(CLR_CARD_HOV));

    // Scales: grid lines at the left scale's steps, labels on both sides.
    const int top = count_top();
    // The right scale's top; its labels share the left scale's grid lines.
    const int open = open_top();
    p.setFont(font());
    for (int i = 0; i <= TICKS; ++i) {
        // The half-pixel offset puts a one-pixel line on a pixel's centre, so it stays sharp with
        // antialiasing on.
        const qreal y = std::round(g.plot.bottom() - g.plot.height() * i / TICKS) + 0.5;
        p.setPen(QPen(colour(i == 0 ? CLR_BORDER_HOV : CLR_BORDER), 1));
        p.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
        const QRectF label_row(0, y - fm.height() / 2, 0, fm.height());
        p.setPen(muted);
        p.drawText(QRectF(PAD, label_row.top(), g.plot.left() - g.label_gap - PAD, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(static_cast<long long>(top) * i / TICKS));
        p.setPen(gold);
        p.drawText(QRectF(g.plot.right() + g.label_gap, label_row.top(), width() - g.plot.right(), fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(static_cast<long long>(open) * i / TICKS));
    }

    // Bars, then the week labels under them, thinned out when they would collide.
    p.setPen(Qt::NoPen);
    for (int week = 0; week < m_rows.size(); ++week) {
        p.fillRect(bar_rect(week, Series::Received), received);
        p.fillRect(bar_rect(week, Series::Completed), completed);
    }
    qreal widest = 0;
    for (const WeeklyRow& r : m_rows)
        widest = std::max(widest, fm.horizontalAdvance(week_label(r)));
    // Labels are thinned to every n-th week: the widest label 30 wide plus 4 over a 12-pixel
    // column gives ceil(34 / 12) = 3.
    const int every = std::max(1, static_cast<int>(std::ceil((widest + 4) / std::max<qreal>(column, 1))));
    p.setPen(muted);
    // Counting back from the latest week, the latest is always labelled.
    for (int week = static_cast<int>(m_rows.size()) - 1; week >= 0; week -= every)
        p.drawText(QRectF(g.plot.left() + column * week - column, g.plot.bottom() + g.label_gap, column * 3, fm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, week_label(m_rows.at(week)));

    // The open count: a line through the weeks' points.
    if (!m_rows.isEmpty()) {
        QPainterPath line;
        line.moveTo(open_point(0));
        for (int week = 1; week < m_rows.size(); ++week)
            line.lineTo(open_point(week));
        p.setPen(QPen(gold, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
        // The points are filled with the card colour, so the line looks as if it passes behind
        // hollow dots.
        p.setBrush(colour(CLR_CARD));
        for (int week = 0; week < m_rows.size(); ++week)
            p.drawEllipse(open_point(week), POINT_RADIUS, POINT_RADIUS);
    }

    // The legend, centred under the labels.
    const qreal swatch = std::round(fm.height() * 0.6);
    const struct
    {
        QString name;
        QColor colour;
        bool line;
    } entries[] = {{S::DASH_CHART_RECEIVED, received, false},
                   {S::DASH_CHART_COMPLETED, completed, false},
                   {S::DASH_CHART_OPEN, gold, true}};
    qreal total = 0;
    for (const auto& entry : entries)
        total += swatch * 2 + 4 + fm.horizontalAdvance(entry.name) + 16;
    qreal x = g.legend.center().x() - (total - 16) / 2;
    const qreal mid = g.legend.center().y();
    for (const auto& entry : entries) {
        if (entry.line) {
            p.setPen(QPen(entry.colour, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(x, mid), QPointF(x + swatch * 2, mid));
            p.setBrush(colour(CLR_CARD));
            p.drawEllipse(QPointF(x + swatch, mid), POINT_RADIUS, POINT_RADIUS);
        } else {
            // A square swatch centred in its double-width slot.
            p.fillRect(QRectF(x + swatch / 2, mid - swatch / 2, swatch, swatch), entry.colour);
        }
        x += swatch * 2 + 4;
        p.setPen(muted);
        p.drawText(QRectF(x, g.legend.top(), fm.horizontalAdvance(entry.name) + 2, g.legend.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, entry.name);
        x += fm.horizontalAdvance(entry.name) + 16;
    }

    if (hasFocus()) {
        p.setPen(QPen(colour(CLR_FOCUS), 1));
        p.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the one-pixel focus frame lies fully inside the widget.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace tessary::ui
