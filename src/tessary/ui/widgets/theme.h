#pragma once

#include "tessary/core/models.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>

class QApplication;

/// The design tokens every screen takes its colours, fonts and sizes from. Colours are
/// "#rrggbb" texts so they drop straight into style sheets and QColor.
namespace tessary::ui::theme {

// Palette: navy, slate and paper.
inline constexpr const char* PAL_NAVY_900 = "#1e2d47";
inline constexpr const char* PAL_NAVY_800 = "#263a58";
inline constexpr const char* PAL_NAVY_700 = "#304a72";
inline constexpr const char* PAL_SLATE_600 = "#4c5872";
inline constexpr const char* PAL_SLATE_500 = "#626a7d";
// Field outlines: the lightest slate that keeps 3:1 against every light surface.
inline constexpr const char* PAL_SLATE_450 = "#7d8598";
inline constexpr const char* PAL_SLATE_400 = "#98a0b2";
inline constexpr const char* PAL_SLATE_200 = "#dce0e8";
inline constexpr const char* PAL_SLATE_100 = "#f0f2f6";
inline constexpr const char* PAL_IVORY = "#f7f6f1";
inline constexpr const char* PAL_PAPER = "#fbfbf8";
inline constexpr const char* PAL_WHITE = "#ffffff";
inline constexpr const char* PAL_GOLD = "#a88660";
inline constexpr const char* PAL_GOLD_SOFT = "#c7b08a";

// Semantic colours.
inline constexpr const char* CLR_BG = PAL_PAPER;
inline constexpr const char* CLR_SUB_BG = PAL_IVORY;
inline constexpr const char* CLR_CARD = PAL_WHITE;
inline constexpr const char* CLR_CARD_HOV = PAL_SLATE_100;
inline constexpr const char* CLR_CARD_ACTIVE = PAL_SLATE_100;
inline constexpr const char* CLR_BORDER = PAL_SLATE_200;
inline constexpr const char* CLR_BORDER_HOV = PAL_SLATE_400;
inline constexpr const char* CLR_BORDER_ACTIVE = PAL_NAVY_700;
/// Text on a selected summary card, which is filled with the card's accent colour.
inline constexpr const char* CLR_CARD_SELECTED_FG = PAL_WHITE;
/// Outline of fields, drop-downs and secondary buttons (3:1 against their surroundings).
inline constexpr const char* CLR_FIELD_BORDER = PAL_SLATE_450;
/// Keyboard focus ring on light surfaces, and on the dark primary buttons (where it must stand
/// out from both the navy button and the paper around it).
inline constexpr const char* CLR_FOCUS = PAL_NAVY_700;
inline constexpr const char* CLR_FOCUS_ON_DARK = PAL_GOLD;
inline constexpr int FOCUS_RING_W = 2;
inline constexpr const char* CLR_DIVIDER = PAL_SLATE_200;
inline constexpr const char* CLR_TEXT = PAL_NAVY_900;
inline constexpr const char* CLR_HEADING = PAL_NAVY_900;
inline constexpr const char* CLR_BODY = PAL_SLATE_600;
inline constexpr const char* CLR_MUTED = PAL_SLATE_500;
inline constexpr const char* CLR_SUBTLE = PAL_SLATE_400;
inline constexpr const char* CLR_ACCENT = PAL_NAVY_800;
inline constexpr const char* CLR_ACCENT_HOV = PAL_NAVY_700;
inline constexpr const char* CLR_ACCENT_FG = PAL_WHITE;
inline constexpr const char* CLR_GOLD = PAL_GOLD;
inline constexpr const char* CLR_GOLD_SOFT = PAL_GOLD_SOFT;
inline constexpr const char* CLR_HDR_BG = PAL_NAVY_900;
inline constexpr const char* CLR_HDR_FG = PAL_WHITE;
inline constexpr const char* CLR_HDR_SUB = PAL_SLATE_400;
inline constexpr const char* CLR_HDR_HOVER = PAL_NAVY_700;
inline constexpr const char* CLR_FOOTER_BG = PAL_IVORY;
inline constexpr const char* CLR_FOOTER_FG = PAL_SLATE_500;
inline constexpr const char* CLR_BTN_PRI_BG = PAL_NAVY_800;
inline constexpr const char* CLR_BTN_PRI_FG = PAL_WHITE;
inline constexpr const char* CLR_BTN_PRI_HOV = PAL_NAVY_700;
inline constexpr const char* CLR_BTN_SEC_BG = PAL_WHITE;
inline constexpr const char* CLR_BTN_SEC_FG = PAL_NAVY_900;
inline constexpr const char* CLR_BTN_SEC_BORDER = PAL_SLATE_450;
inline constexpr const char* CLR_BTN_SEC_HOV = PAL_SLATE_100;
inline constexpr const char* CLR_BTN_GHOST_FG = PAL_NAVY_800;
inline constexpr const char* CLR_BTN_GHOST_HOV = PAL_SLATE_100;
inline constexpr const char* CLR_BTN_DANGER_BG = "#8a3a3a";
inline constexpr const char* CLR_BTN_DANGER_HOV = "#6f2e2e";
inline constexpr const char* CLR_TBL_HDR_BG = PAL_SLATE_100;
inline constexpr const char* CLR_TBL_HDR_FG = PAL_NAVY_900;
inline constexpr const char* CLR_TBL_ROW_EVEN = PAL_WHITE;
inline constexpr const char* CLR_TBL_ROW_ODD = PAL_PAPER;
inline constexpr const char* CLR_TBL_SELECT = PAL_SLATE_200;
inline constexpr const char* CLR_TBL_SELECT_FG = PAL_NAVY_900;
inline constexpr const char* CLR_STATUS_OK = "#3d5a48";
inline constexpr const char* CLR_STATUS_WARN = "#7a6234";
inline constexpr const char* CLR_STATUS_INFO = PAL_NAVY_700;
inline constexpr const char* CLR_STATUS_DANGER = "#8a3a3a";
inline constexpr const char* CLR_STATUS_NEUTRAL = PAL_SLATE_500;
inline constexpr const char* CLR_STATUS_PENDING = PAL_NAVY_700;
inline constexpr const char* CLR_STATUS_OK_BG = "#e6ebe3";
inline constexpr const char* CLR_STATUS_WARN_BG = "#ede6d3";
inline constexpr const char* CLR_STATUS_INFO_BG = "#e9edf4";
inline constexpr const char* CLR_STATUS_DANGER_BG = "#f1e5e5";
inline constexpr const char* CLR_STATUS_NEUTRAL_BG = PAL_SLATE_100;

/// Tone of each IncidentStatus / WaitingOn code. A code outside the maps has no entry; the
/// caller picks its own fallback (QHash::value(code, fallback)).
inline const QHash<QString, QString> STATUS_BG = {
    {IncidentStatus::NEW, CLR_STATUS_DANGER_BG},
    {IncidentStatus::CHECKING, CLR_STATUS_INFO_BG},
    {IncidentStatus::LEGAL_WORKING, CLR_STATUS_INFO_BG},
    {IncidentStatus::REQUESTER_WAITING, CLR_STATUS_OK_BG},
    {IncidentStatus::EXTERNAL_WAITING, CLR_STATUS_WARN_BG},
    {IncidentStatus::INTERNAL_WAITING, CLR_STATUS_WARN_BG},
    {IncidentStatus::COMPLETED, CLR_STATUS_NEUTRAL_BG},
    {IncidentStatus::ON_HOLD, CLR_STATUS_NEUTRAL_BG},
    {IncidentStatus::WITHDRAWN, CLR_STATUS_NEUTRAL_BG},
};
inline const QHash<QString, QString> STATUS_FG = {
    {IncidentStatus::NEW, CLR_STATUS_DANGER},
    {IncidentStatus::CHECKING, CLR_STATUS_INFO},
    {IncidentStatus::LEGAL_WORKING, CLR_STATUS_INFO},
    {IncidentStatus::REQUESTER_WAITING, CLR_STATUS_OK},
    {IncidentStatus::EXTERNAL_WAITING, CLR_STATUS_WARN},
    {IncidentStatus::INTERNAL_WAITING, CLR_STATUS_WARN},
    {IncidentStatus::COMPLETED, CLR_STATUS_NEUTRAL},
    {IncidentStatus::ON_HOLD, CLR_STATUS_NEUTRAL},
    {IncidentStatus::WITHDRAWN, CLR_STATUS_NEUTRAL},
};
inline const QHash<QString, QString> WAITING_BG = {
    {WaitingOn::LEGAL, CLR_STATUS_INFO_BG},
    {WaitingOn::REQUESTER, CLR_STATUS_OK_BG},
    {WaitingOn::EXTERNAL, CLR_STATUS_WARN_BG},
    {WaitingOn::INTERNAL, CLR_STATUS_WARN_BG},
    {WaitingOn::NONE, CLR_STATUS_NEUTRAL_BG},
};
inline const QHash<QString, QString> WAITING_FG = {
    {WaitingOn::LEGAL, CLR_STATUS_INFO},
    {WaitingOn::REQUESTER, CLR_STATUS_OK},
    {WaitingOn::EXTERNAL, CLR_STATUS_WARN},
    {WaitingOn::INTERNAL, CLR_STATUS_WARN},
    {WaitingOn::NONE, CLR_STATUS_NEUTRAL},
};

/// The UI font family: "Yu Gothic UI" on Windows, empty elsewhere (the toolkit's default).
QString font_family();

/// A font of the UI family at `points`, with the Japanese fallbacks of the platform behind it.
QFont make_font(int points, bool bold = false);

/// A font token: converts to a QFont of the UI family when used, so the tokens can be
/// constants while QFont itself needs a running application.
struct FontToken
{
    int points;
    bool bold;
    QFont font() const { return make_font(points, bold); }
    operator QFont() const { return font(); }
};

inline constexpr FontToken FONT_H1{18, true};
inline constexpr FontToken FONT_H2{15, true};
inline constexpr FontToken FONT_H3{12, true};
inline constexpr FontToken FONT_BODY{11, false};
inline constexpr FontToken FONT_MUTED{10, false};
inline constexpr FontToken FONT_CARD_TITLE{14, true};
inline constexpr FontToken FONT_BTN_PRI{11, true};
inline constexpr FontToken FONT_BTN_SEC{10, false};
inline constexpr FontToken FONT_COUNT{24, true};
inline constexpr FontToken FONT_HDR_BRAND{14, true};
inline constexpr FontToken FONT_HDR_SUB{10, false};
inline constexpr FontToken FONT_HDR_USER{10, false};
inline constexpr FontToken FONT_TBL_HDR{10, true};
inline constexpr FontToken FONT_TBL_BODY{11, false};
inline constexpr FontToken FONT_SEC_TITLE{12, true};
inline constexpr FontToken FONT_SEC_COUNT{12, false};
inline constexpr FontToken FONT_BRAND{24, true};
inline constexpr FontToken FONT_BRAND_MD{20, true};

// Sizes in pixels.
inline constexpr int TBL_ROW_HEIGHT = 26;
inline constexpr int CARD_STRIPE_W = 3;
inline constexpr int PAD_WIN = 24;
inline constexpr int PAD_SEC = 20;
inline constexpr int PAD_CARD = 18;
inline constexpr int HDR_HEIGHT = 52;
inline constexpr int FOOTER_HEIGHT = 24;
inline constexpr int SUMMARY_CARD_W = 168;
inline constexpr int SUMMARY_CARD_H = 110;
inline constexpr int SUMMARY_CARD_GAP = 14;
struct Padding
{
    int horizontal;
    int vertical;
};
inline constexpr Padding BTN_PAD{20, 6};

/// WCAG 2.2 contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);

/// The style sheet every field, drop-down and list gets: a 3:1 outline and a focus ring.
QString application_style_sheet();

/// A line edit's own style sheet on `background` with the theme's outline and focus ring; for
/// fields that need other padding or background than the application's.
QString line_edit_style_sheet(const char* background, int pad_y, int pad_x);

/// Gives the application the theme's palette (paper background, navy text, slate selection)
/// and the UI font with its Japanese fallbacks. Called once by the main window at start.
void apply_to_application(QApplication& app);

} // namespace tessary::ui::theme
