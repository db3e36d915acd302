/*
 * Small builders for themed widgets (a one-pixel line, a muted label, a text-area height, a field
 * style sheet), plus window sizing taken from the screen that shows a widget. size_from_screen and
 * minimum_in_screen pick that screen, or the primary screen when it has none. They cap sizes to
 * the available area minus a title-bar allowance and return their given size when no usable screen
 * is found. size_in_screen holds the arithmetic alone, so it works on plain sizes.
 */
#include "tessary/ui/widgets/dialog_parts.h"

#include "tessary/ui/widgets/theme.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>

#include <algorithm>

namespace tessary::ui {

QFrame* make_hline(QWidget* parent, const QString& colour)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // Auto-fill makes the palette's Window colour paint the whole one-pixel frame, which is what
    // makes the line visible.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, QColor(colour));
    line->setPalette(pal);
    return line;
}

QLabel* make_muted_label(QWidget* parent, const QString& text, int chars)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::FONT_MUTED);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(QString::fromLatin1(theme::CLR_MUTED)));
    label->setPalette(pal);
    if (chars > 0)
        label->setMinimumWidth(chars * label->fontMetrics().averageCharWidth());
    return label;
}

void set_text_lines(QPlainTextEdit* edit, int lines)
{
    const int line = edit->fontMetrics().lineSpacing();
    // Two frame widths plus both document margins. For example, 4 lines at 16 px spacing with a 1
    // px frame and a 4 px margin give 64 + 2 + 8 = 74 px.
    const int frame = 2 * edit->frameWidth() + static_cast<int>(2 * edit->document()->documentMargin());
    edit->setMinimumHeight(lines * line + frame);
}

void style_text_field(QWidget* field)
{
    using namespace theme;
    field->setFont(FONT_BODY);
    // Scoped to the field's own class so its scroll bars keep the platform look. The focus ring
    // takes one pixel of the padding, so the field keeps its size when the keyboard arrives.
    field->setStyleSheet(QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; padding: 3px; }"
                                        "%1:focus { border: %5px solid %6; padding: %7px; }")
                             .arg(QLatin1String(field->metaObject()->className()), QLatin1String(CLR_CARD),
                                  QLatin1String(CLR_TEXT), QLatin1String(CLR_FIELD_BORDER))
                             .arg(FOCUS_RING_W)
                             .arg(QLatin1String(CLR_FOCUS))
                             .arg(3 - FOCUS_RING_W + 1));
}

namespace {

// Room for the window's title bar and frame, which its size leaves out.
constexpr int WINDOW_FRAME_HEIGHT = 40;

const QScreen* screen_of(const QWidget* widget)
{
    // A null widget, or a widget not yet on a screen, falls back to the primary screen; that can
    // still be null, which the callers check.
    const QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

QSize free_area(const QSize& available)
{
    // The height never drops below 1, even when the available area is shorter than the allowance.
    return {available.width(), std::max(1, available.height() - WINDOW_FRAME_HEIGHT)};
}

} // namespace

QSize size_in_screen(const QSize& screen, const QSize& available, const ScreenShare& share)
{
    // Each side is the share of the screen clamped to its range, so min must not exceed max. For
    // example, 1920 × 0.5 = 960 within 600..1200, and 1080 × 0.7 = 756 within 400..900. The result
    // is then capped by the free area.
    const int w = std::clamp(static_cast<int>(screen.width() * share.width_share), share.min_width, share.max_width);
    const int h = std::clamp(static_cast<int>(screen.height() * share.height_share), share.min_height, share.max_height);
    return QSize(w, h).boundedTo(free_area(available));
}

QSize size_from_screen(const QWidget* widget, const ScreenShare& share)
{
    const QScreen* screen = screen_of(widget);
    if (!screen || screen->size().isEmpty())
        return share.fallback;
    return size_in_screen(screen->size(), screen->availableSize(), share);
}

QSize minimum_in_screen(const QWidget* widget, const QSize& minimum)
{
    const QScreen* screen = screen_of(widget);
    if (!screen || screen->availableSize().isEmpty())
        return minimum;
    // This only ever shrinks the minimum; a minimum that already fits is returned unchanged.
    return minimum.boundedTo(free_area(screen->availableSize()));
}

} // namespace tessary::ui
