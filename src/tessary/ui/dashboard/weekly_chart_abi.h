#pragma once

// The table between the dashboard and its quorin-inbox-charts module, which draws the weekly
// chart with Qt Charts: loaded when the dashboard is first shown, so Qt Charts and the OpenGL
// libraries under it cost nothing at start-up. Both sides are built together against the same
// Qt, so the table may carry Qt types.

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

/// The chart's look, fixed when it is made.
struct TessaryChartStyle
{
    QColor background;
    QColor muted;
    QColor grid;
    QFont font;
};

/// One drawing: a label and three counts per week; bars for the first two series, a line on a
/// scale of its own for the third.
struct TessaryChartData
{
    QStringList weeks;
    QString received_name;
    QString completed_name;
    QString open_name;
    QList<int> received;
    QList<int> completed;
    QList<int> open;
    QColor received_colour;
    QColor completed_colour;
    QColor open_colour;
};

struct TessaryChartsTable
{
    int abi; // TESSARY_CHARTS_ABI
    const char* version; // "Qt Charts x.y.z"
    /// The chart's view, a child of parent.
    QWidget* (*create)(QWidget* parent, const TessaryChartStyle& style);
    /// Replaces what the view made by create shows.
    void (*set_data)(QWidget* view, const TessaryChartData& data, const TessaryChartStyle& style);
};

inline constexpr int TESSARY_CHARTS_ABI = 1;
inline constexpr const char* TESSARY_CHARTS_ENTRY = "tessary_charts";
