#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include <functional>

class QAbstractItemView;
class QPainter;
class QScrollArea;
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

/// A label whose text wraps to the width it is given: at word boundaries, and inside a word
/// only where the word alone is wider than the label, so a long path or address is never cut
/// off. Its height follows its width; layouts (and scroll areas) that ask give it every line.
/// Plain text; line feeds start new lines.
class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(const QString& text, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Lays the text out in a label `width` pixels wide and returns the height it takes;
    /// with a painter, draws it too.
    int lay_out(int width, QPainter* painter) const;
};

/// Runs `action` when Enter or Return is pressed on `target` (a list that opens its current
/// row), and keeps the key from going further. The filter lives as long as the target.
void on_enter_key(QWidget* target, std::function<void()> action);

/// Makes a list or table behave as one stop on the keyboard path: Tab and Shift+Tab leave it
/// (arrows move inside), and whenever it has the focus and rows, one row is current and
/// selected (the first, unless the user chose another). Every table of the program goes
/// through this, after its model is set; keyboard_table_applied() tells a test that it did.
void make_keyboard_table(QAbstractItemView* view);
bool keyboard_table_applied(const QAbstractItemView* view);

/// A scroll area that is no stop on the keyboard path: the controls inside it are, and the
/// area scrolls to whichever of them takes the focus. A frameless area would otherwise take a
/// Tab press with nothing on the screen to show for it.
void make_scroll_area_pass_focus(QScrollArea* area);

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
