#pragma once

#include "tessary/services/dashboard_service.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace tessary::ui {

/// What draws the chart, for the self-check: the widget toolkit's own painter.
QString charts_version();

/// The overview's chart of the last weeks: incidents received and completed per week as bars on
/// the left scale, the open count at each week's end as a line on a scale of its own (right).
/// Drawn with QPainter, so it costs no library beyond Qt Widgets. A week's figures show as a
/// tooltip under the mouse; with the keyboard, Left / Right / Home / End pick a week, whose
/// figures become the accessible description and are shown beside it.
class WeeklyChart : public QWidget
{
    Q_OBJECT
public:
    enum class Series { Received, Completed, Open };

    explicit WeeklyChart(QWidget* parent = nullptr);

    void set_rows(const QList<WeeklyRow>& rows);
    const QList<WeeklyRow>& rows() const { return m_rows; }

    /// The tops of the two scales (a round number at or above the largest value, at least 5).
    int count_top() const;
    int open_top() const;
    /// The bars' area, inside the scales: a bar of the left scale's top is as high as this.
    QRectF plot_rect() const { return geometry().plot; }
    /// Where a week's bar is drawn (Received or Completed), in widget coordinates; empty for a
    /// week out of range.
    QRectF bar_rect(int week, Series series) const;
    /// The open count's point of a week.
    QPointF open_point(int week) const;
    /// The week whose column holds pos, or -1.
    int week_at(const QPoint& pos) const;
    /// A week's figures as the tooltip and the accessible description say them.
    QString week_text(int week) const;
    /// The week picked with the keyboard, or -1.
    int current_week() const { return m_current; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    struct Geometry
    {
        QRectF plot;     // the bars' area, inside the axes
        QRectF legend;   // below the week labels
        qreal label_gap; // between the plot and the axis labels
    };
    Geometry geometry() const;
    qreal column_width(const Geometry& g) const;
    void set_current(int week, bool show_tip);

    QList<WeeklyRow> m_rows;
    int m_current = -1;
    int m_hovered = -1;
};

} // namespace tessary::ui
