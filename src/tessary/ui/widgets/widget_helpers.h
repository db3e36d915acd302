#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

/// Small pieces the screens build their forms from.
namespace tessary::ui {

/// A label in the given colour and font, with an object name for tests.
QLabel* make_label(QWidget* parent, const QString& text, const QString& colour, const QFont& font,
                   const QString& name = {});

/// Sets a widget's text colour (its foreground role).
void set_text_colour(QWidget* widget, const QString& colour);

/// The wait cursor over the whole program while it exists: for parsing, storing and reloading,
/// which run on the event loop and would otherwise leave the window looking dead.
class BusyCursor
{
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace tessary::ui
