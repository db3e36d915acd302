#pragma once

#include "tessary/services/dashboard_service.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace tessary::ui {

/// Whether charts are drawn: the quorin-inbox-charts module (Qt Charts) loads, on the first
/// call. Without it the overview shows the tables alone.
bool charts_available();
/// "Qt Charts x.y.z" for the self-check; throws Error when the module does not load.
QString charts_version();

/// The overview's chart of the last weeks: incidents received and completed per week as bars,
/// the open count at each week's end as a line on its own scale. Only built when
/// charts_available(); the overview then shows the tables alone.
class WeeklyChart : public QWidget
{
    Q_OBJECT
public:
    explicit WeeklyChart(QWidget* parent = nullptr);
    ~WeeklyChart() override;

    void set_rows(const QList<WeeklyRow>& rows);
    const QList<WeeklyRow>& rows() const { return m_rows; }

private:
    struct Impl;
    Impl* d = nullptr;
    QList<WeeklyRow> m_rows;
};

} // namespace tessary::ui
