/*
 * Turns the theme tokens into what Qt consumes: fonts backed by the platform's Japanese fallbacks,
 * a contrast formula for checking colour pairs, style sheets for fields and check boxes, and the
 * application-wide palette. apply_to_application ties them together by setting the palette, the
 * body font (through FontToken's conversion to make_font) and the application style sheet, so
 * widgets built afterwards inherit all three. Both style sheets pay for the wider focus border
 * with padding, so a field keeps its outer size when it gains or loses the focus.
 */
#include "tessary/ui/widgets/theme.h"

#include "tessary/platform/platform.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace tessary::ui::theme {

QString font_family()
{
    return platform::ui_font_family();
}

QFont make_font(int points, bool bold)
{
    // An empty family keeps the application's default (which a screenshot tool or the main
    // window may have set); the fallbacks make sure Japanese text never shows as boxes.
    QFont font = QApplication::font();
    QStringList families;
    const QString family = font_family();
    // The list starts with the platform family, or the current application font's family when that
    // is empty. The fallbacks follow with duplicates skipped, so a platform family that is also a
    // fallback appears only once.
    families << (family.isEmpty() ? font.family() : family);
    for (const QString& fallback : platform::cjk_fallback_families())
        if (!families.contains(fallback))
            families << fallback;
    font.setFamilies(families);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

double contrast_ratio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        // Linearises one sRGB channel in 0..1; the weighted sum on the next line is the relative
        // luminance, 0 for black and 1 for white.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking max over min makes the ratio independent of argument order. Black against white gives
    // (1 + 0.05) / (0 + 0.05) = 21, and any colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString application_style_sheet()
{
    // The ring is two pixels wide and the padding gives up one pixel for it, so a field keeps
    // its size when it takes the focus.
    return QStringLiteral(
               "QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {"
               " border: 1px solid %1; background-color: %2; }"
               "QLineEdit, QAbstractSpinBox, QComboBox { padding: 3px 5px; }"
               "QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {"
               " border: %3px solid %4; padding: 2px 4px; }"
               "QPlainTextEdit:focus, QTextEdit:focus { border: %3px solid %4; }"
               "QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled { background-color: %5; }"
               // A transparent border at rest keeps the box the same size when the ring shows.
               "QCheckBox, QRadioButton { border: %3px solid transparent; padding: 1px 2px; }"
               "QCheckBox:focus, QRadioButton:focus { color: %6; border-color: %6; }")
        .arg(QLatin1String(CLR_FIELD_BORDER), QLatin1String(CLR_CARD), QString::number(FOCUS_RING_W),
             QLatin1String(CLR_FOCUS), QLatin1String(CLR_SUB_BG), QLatin1String(CLR_FOCUS));
}

QString line_edit_style_sheet(const char* background, int pad_y, int pad_x)
{
    // At rest the border is 1px; on focus it grows to FOCUS_RING_W, so each padding shrinks by
    // FOCUS_RING_W - 1 to keep the outer size. For example, pad_y 4 and pad_x 8 become 3px 7px on
    // focus (1 + 4 = 2 + 3). Paddings below FOCUS_RING_W - 1 would go negative.
    return QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; padding: %4px %5px; }"
                          "QLineEdit:focus { border: %6px solid %7; padding: %8px %9px; }")
        .arg(QLatin1String(background), QLatin1String(CLR_TEXT), QLatin1String(CLR_FIELD_BORDER),
             QString::number(pad_y), QString::number(pad_x), QString::number(FOCUS_RING_W), QLatin1String(CLR_FOCUS),
             QString::number(pad_y - FOCUS_RING_W + 1), QString::number(pad_x - FOCUS_RING_W + 1));
}

void apply_to_application(QApplication& app)
{
    // Starts from the current palette, so roles not set below keep the style's own colours.
    QPalette pal = app.palette();
    const auto set = [&pal](QPalette::ColorRole role, const char* colour) {
        // QPalette::All writes the active, inactive and disabled groups at once.
        pal.setColor(QPalette::All, role, QColor(colour));
    };
    set(QPalette::Window, CLR_BG);
    set(QPalette::WindowText, CLR_TEXT);
    set(QPalette::Base, CLR_CARD);
    set(QPalette::AlternateBase, CLR_TBL_ROW_ODD);
    set(QPalette::Text, CLR_TEXT);
    set(QPalette::Button, CLR_BTN_SEC_BG);
    set(QPalette::ButtonText, CLR_BTN_SEC_FG);
    set(QPalette::Highlight, CLR_TBL_SELECT);
    set(QPalette::HighlightedText, CLR_TBL_SELECT_FG);
    set(QPalette::ToolTipBase, CLR_CARD);
    set(QPalette::ToolTipText, CLR_TEXT);
    set(QPalette::PlaceholderText, CLR_SUBTLE);
    // The disabled text roles are overridden after the All calls; done earlier, those calls would
    // overwrite them.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(CLR_SUBTLE));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(CLR_SUBTLE));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(CLR_SUBTLE));
    app.setPalette(pal);
    // FONT_BODY turns into a QFont here through FontToken's conversion, which needs the running
    // application that `app` provides.
    app.setFont(FONT_BODY);
    app.setStyleSheet(application_style_sheet());
}

} // namespace tessary::ui::theme
