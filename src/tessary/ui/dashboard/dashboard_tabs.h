#pragma once

#include "tessary/services/dashboard_service.h"

#include <QString>
#include <Qt>

class QLabel;
class QWidget;

// Pieces the dashboard frame and its tab files share; the tab builders themselves are members
// of DashboardFrame, each in its own file.
namespace tessary::ui::detail {

/// One overview card: its key, label, colours and the summary figure it shows.
struct CardDef
{
    const char* key;
    const QString& label;
    const char* bg;
    const char* accent;
    int DashboardSummary::*field;
};

/// The overview card at i, in display order (0 <= i < CARD_COUNT).
const CardDef& card_at(int i);
inline constexpr int CARD_COUNT = 12;

inline QString qs(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

/// A heading above a table or the cards, in the muted colour.
QLabel* section_heading(QWidget* parent, const QString& text);

inline constexpr Qt::Alignment LEFT = Qt::AlignLeft;
inline constexpr Qt::Alignment RIGHT = Qt::AlignRight;
inline constexpr Qt::Alignment CENTER = Qt::AlignHCenter;

} // namespace tessary::ui::detail
