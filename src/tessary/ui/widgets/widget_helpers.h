#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include <functional>

class QWidget;

/// Small pieces the screens build their forms from.
namespace tessary::ui {

/// A label in the given colour and font, with an object name for tests.
QLabel* make_label(QWidget* parent, const QString& text, const QString& colour, const QFont& font,
                   const QString& name = {});

/// Sets a widget's text colour (its foreground role).
void set_text_colour(QWidget* widget, const QString& colour);

/// A one-line label that gives way to a narrow window: it draws its text cut off with "…"
/// where the room ends and shows the whole text as its tooltip. text() stays the whole text.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    /// Sets the text and the tooltip that carries it in full.
    void set_full_text(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// Runs `action` when Enter or Return is pressed on `target` (a list that opens its current
/// row), and keeps the key from going further. The filter lives as long as the target.
void on_enter_key(QWidget* target, std::function<void()> action);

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
