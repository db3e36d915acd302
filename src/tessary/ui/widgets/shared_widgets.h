#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QPushButton;
class QWidget;

/// Builders shared by every screen: the header bar, the summary card, the three button kinds,
/// the background lookup and clipboard support for text fields.
namespace tessary::ui {

/// A text value that widgets follow: the owner sets it, every bound label updates.
class LiveText : public QObject
{
    Q_OBJECT
public:
    explicit LiveText(const QString& text = {}, QObject* parent = nullptr) : QObject(parent), m_text(text) {}
    QString text() const { return m_text; }
    void set_text(const QString& text);

Q_SIGNALS:
    void changed(const QString& text);

private:
    QString m_text;
};

/// "v" + APP_VERSION, then a blank and APP_EDITION when there is one; trimmed.
QString app_version_label();

struct AppHeaderOptions
{
    std::optional<QString> subtitle; // APP_SUBTITLE when not given
    QString user_name;               // no user label when empty
};

/// The navy header bar, HDR_HEIGHT high, placed at the top of `parent` across its full width:
/// it goes first into the parent's box layout (one is created when the parent has none).
QFrame* build_app_header(QWidget* parent, const AppHeaderOptions& options = {});

struct SummaryCardOptions
{
    QString label;
    LiveText* count_var = nullptr; // owned by the caller; the count follows it
    QString card_bg;
    QString accent;
    int width = 0;
    int height = 0;
    std::function<void()> on_click; // none: a figure that neither lights up nor takes the focus
    /// One low line (stripe, label, count) whose width follows its texts, instead of the tall
    /// card of `width` × `height`.
    bool compact = false;
    QString tooltip;
};

/// A clickable card takes the keyboard focus, shows the focus ring and clicks on Space or Enter;
/// its accessible name is the label and the count ("未着手 3件").
struct SummaryCard
{
    QFrame* card = nullptr; // not yet placed
    /// Marks the card selected or not; the resting look follows once the pointer is outside.
    std::function<void(bool)> set_active;
};

SummaryCard make_summary_card(QWidget* parent, const SummaryCardOptions& options);

struct ButtonOptions
{
    QString text;
    std::function<void()> command;
    std::optional<int> width; // in average characters; the button never shrinks below it
};

QPushButton* make_primary_button(QWidget* parent, const ButtonOptions& options);
QPushButton* make_secondary_button(QWidget* parent, const ButtonOptions& options);
/// Flat button that rests on its parent's background, read once when it is built.
QPushButton* make_ghost_button(QWidget* parent, const QString& text, const std::function<void()>& command);

/// Gives a panel a solid background colour that `background_of` reads back.
void set_background(QWidget* widget, const QString& colour);

/// The widget's configured background colour as "#rrggbb"; "#FFFFFF" when it can't be read.
QString background_of(const QWidget* widget);

/// Ctrl+C/V/X/A (either case, with or without Shift), a Japanese context menu on the right
/// button and Shift+F10, and mask characters instead of the password on copy and cut.
/// For QLineEdit, QPlainTextEdit and QTextEdit; other widgets are left alone.
void bind_entry_clipboard(QWidget* widget);

} // namespace tessary::ui
