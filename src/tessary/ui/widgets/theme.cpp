#include "tessary/ui/widgets/theme.h"

#include "tessary/platform/platform.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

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
    families << (family.isEmpty() ? font.family() : family);
    for (const QString& fallback : platform::cjk_fallback_families())
        if (!families.contains(fallback))
            families << fallback;
    font.setFamilies(families);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

void apply_to_application(QApplication& app)
{
    QPalette pal = app.palette();
    const auto set = [&pal](QPalette::ColorRole role, const char* colour) {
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
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(CLR_SUBTLE));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(CLR_SUBTLE));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(CLR_SUBTLE));
    app.setPalette(pal);
    app.setFont(FONT_BODY);
}

} // namespace tessary::ui::theme
