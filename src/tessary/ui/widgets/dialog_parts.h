#pragma once

#include <QSize>
#include <QString>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QWidget;

/// Small pieces the incident dialogs and the detail screen share.
namespace tessary::ui {

/// A 1-pixel horizontal line in the given colour.
QFrame* make_hline(QWidget* parent, const QString& colour);

/// A muted key label `chars` average characters wide.
QLabel* make_muted_label(QWidget* parent, const QString& text, int chars = 0);

/// Gives a text area the height of `lines` lines of its font.
void set_text_lines(QPlainTextEdit* edit, int lines);

/// A text field's look: card background, text colour and a 1-pixel solid border.
void style_text_field(QWidget* field);

struct ScreenShare
{
    double width_share;
    int min_width;
    int max_width;
    double height_share;
    int min_height;
    int max_height;
    QSize fallback;
};

/// A window size as a share of the screen that shows `widget`, each side held within its range
/// and never beyond the screen's free area (task bar and title bar taken off); the fallback
/// when the screen size cannot be read.
QSize size_from_screen(const QWidget* widget, const ScreenShare& share);
/// The rule behind size_from_screen, for a screen of `screen` whose free area is `available`.
QSize size_in_screen(const QSize& screen, const QSize& available, const ScreenShare& share);
/// A minimum window size held within the free area of the screen that shows `widget`, so a
/// scaled small screen can still show the whole window (its form scrolls instead).
QSize minimum_in_screen(const QWidget* widget, const QSize& minimum);

} // namespace tessary::ui
