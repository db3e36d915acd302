/*
 * Builds the widgets that several screens share, along with the colour bookkeeping behind them.
 * set_background writes a colour into the palette and records it in a dynamic property.
 * background_of reads that property first, which lets a ghost button take its parent's colour at
 * rest. The app header and the summary cards are assembled from frames and labels. A
 * SummaryCardController filters events on every part of a card to switch between resting, hover
 * and selected colours, and to turn clicks and keys into the card's callback. Buttons share one
 * style sheet template plus a filter that makes Enter press the focused button.
 * bind_entry_clipboard attaches a filter that handles the clipboard keys and a Japanese context
 * menu.
 */
#include "tessary/ui/widgets/shared_widgets.h"

#include "tessary/core/strings.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>

namespace tessary::ui {

using namespace theme;

namespace {

// set_background records the colour here so background_of reads back exactly what was configured.
constexpr const char* BG_PROPERTY = "tessaryBackground";

// Writes the colour into the foreground role of a copy of the palette. Unlike set_background it
// records nothing, so there is no reader for it like background_of.
void set_foreground(QWidget* widget, const QString& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(widget->foregroundRole(), QColor(colour));
    widget->setPalette(pal);
}

QLabel* header_label(QWidget* header, const QString& text, const QString& fg, const QFont& font,
                     const QString& name)
{
    // Each header label fills its own background with the header colour, so it paints the same
    // colour as the bar behind it.
    auto* label = new QLabel(text, header);
    label->setObjectName(name);
    label->setFont(font);
    set_background(label, QString::fromLatin1(CLR_HDR_BG));
    set_foreground(label, fg);
    return label;
}

// The child becomes the first widget of a box layout. With no layout at all, a zero-margin column
// holding only the child is created. A layout of any other kind is left as it is.
void place_at_top(QWidget* parent, QWidget* child)
{
    if (!parent)
        return;
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) {
        box->insertWidget(0, child);
        return;
    }
    if (!parent->layout()) {
        auto* column = new QVBoxLayout(parent);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(child);
    }
}

/// Keeps a summary card's look in step with the pointer, the focus and the selected flag.
class SummaryCardController : public QObject
{
public:
    // Parented to the outer frame, so the controller is deleted with the card. The click callback
    // is copied from the options.
    SummaryCardController(QFrame* outer, const SummaryCardOptions& options)
        : QObject(outer), m_outer(outer), m_cardBg(options.card_bg), m_accent(options.accent),
          m_onClick(options.on_click)
    {
    }

    void set_parts(QWidget* inner, QWidget* stripe, QWidget* content, QLabel* count, QLabel* label)
    {
        m_inner = inner;
        m_stripe = stripe;
        m_content = content;
        m_count = count;
        m_label = label;
        // Hover and presses arrive at whichever part lies under the pointer, so every part reports
        // to this one controller.
        for (QWidget* part : {static_cast<QWidget*>(m_outer), inner, stripe, content,
                              static_cast<QWidget*>(count), static_cast<QWidget*>(label)})
            part->installEventFilter(this);
        // The card starts in its resting look.
        apply_resting();
    }

    void set_active(bool flag)
    {
        m_selected = flag;
        // While the pointer rests on a clickable card, the hover look stays in place; the next
        // Leave applies the resting look with the new flag.
        if (!pointer_inside() || !m_onClick)
            apply_resting();
    }

    void refresh_look()
    {
        // Focus changes redraw through here, so a hovered clickable card keeps its hover colours.
        if (m_onClick && pointer_inside())
            apply_hover();
        else
            apply_resting();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
            // A card that does nothing on a click does not invite one.
            if (m_onClick)
                apply_hover();
            break;
        case QEvent::Leave:
            // Moving between the card's own parts sends Leave too; only a pointer that has left
            // the whole card restores the resting look.
            if (!pointer_inside())
                apply_resting();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Only the outer frame is given a focus policy (in make_summary_card, for clickable
            // cards), so only its focus changes the outline.
            if (watched == m_outer.data())
                refresh_look();
            break;
        case QEvent::KeyPress:
            // Space, Return and Enter on a focused clickable card run its callback and are
            // consumed.
            if (watched == m_outer.data() && m_onClick) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                    m_onClick();
                    return true;
                }
            }
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // Consumed so the press does not bubble up to the card's outer parts and click twice.
                if (m_onClick) {
                    m_onClick();
                    return true;
                }
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The global cursor is compared with the outer frame's global rectangle. For a frame at (100,
    // 50) sized 200 by 80, points with x from 100 to 299 and y from 50 to 129 count as inside.
    bool pointer_inside() const
    {
        if (!m_outer)
            return false;
        const QPoint p = QCursor::pos();
        const QPoint origin = m_outer->mapToGlobal(QPoint(0, 0));
        return origin.x() <= p.x() && p.x() < origin.x() + m_outer->width() && origin.y() <= p.y()
               && p.y() < origin.y() + m_outer->height();
    }

    /// The outline: the focus ring while the card has the keyboard focus, `border` otherwise.
    /// A selected card is filled with its accent, so its ring is the one dark controls get.
    QString outline(const QString& border) const
    {
        if (m_outer && m_outer->hasFocus())
            return QString::fromLatin1(m_selected ? CLR_FOCUS_ON_DARK : CLR_FOCUS);
        return border;
    }

    // The selected card (the list's active filter) is filled with its accent and written in
    // white: an outline alone would read as the keyboard focus, which is an outline too.
    void apply_resting()
    {
        if (m_selected)
            apply_selected(m_accent);
        else
            apply(m_cardBg, outline(QString::fromLatin1(CLR_BORDER)), m_cardBg);
    }

    void apply_hover()
    {
        // A selected card keeps its accent fill under the pointer and changes only its border. An
        // unselected one takes the hover background and an accent stripe.
        if (m_selected)
            apply_selected(QString::fromLatin1(CLR_BORDER_HOV));
        else
            apply(QString::fromLatin1(CLR_CARD_HOV), outline(QString::fromLatin1(CLR_BORDER_HOV)), m_accent);
    }

    void apply_selected(const QString& border)
    {
        const QString white = QString::fromLatin1(CLR_CARD_SELECTED_FG);
        apply(m_accent, outline(border), m_accent, white, white);
    }

    // The outer frame's own background serves as the outline, because its layout margins leave a
    // band of it visible around the inner frame. An empty foreground colour means accent for the
    // count and muted for the label.
    void apply(const QString& background, const QString& border, const QString& stripe,
               const QString& count_fg = {}, const QString& label_fg = {})
    {
        // Both pointers are set in set_parts. Until then, or once the frame is gone, the call
        // changes nothing.
        if (!m_outer || !m_inner)
            return;
        set_background(m_outer, border);
        for (QWidget* part : {m_inner, m_content, static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_label)})
            set_background(part, background);
        set_background(m_stripe, stripe);
        set_foreground(m_count, count_fg.isEmpty() ? m_accent : count_fg);
        set_foreground(m_label, label_fg.isEmpty() ? QString::fromLatin1(CLR_MUTED) : label_fg);
    }

    // Guarded, so pointer_inside and apply stop working on the frame once it has been destroyed.
    QPointer<QFrame> m_outer;
    QWidget* m_inner = nullptr;
    QWidget* m_stripe = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_label = nullptr;
    QString m_cardBg;
    QString m_accent;
    std::function<void()> m_onClick;
    bool m_selected = false;
};

struct ButtonLook
{
    QString background;
    QString hover;
    QString foreground;
    QString border;       // colour of the 1-pixel outline at rest
    QString focusBorder;  // ring while the button has the keyboard focus
    QString disabledBackground;
    QString disabledForeground;
    // Horizontal and vertical padding in pixels at rest; the focus rule derives its own padding
    // from these.
    int padX;
    int padY;
};

/// Enter and Return press the focused button, on a screen as in a dialog (where Qt leaves them
/// to the default button when the focused one is not auto-default).
class EnterPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is masked out so the keypad Enter counts the same as Return.
            const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
            auto* button = qobject_cast<QPushButton*>(watched);
            // Only a plain Return or Enter with no modifiers counts. A disabled button still
            // consumes the key, so the key does not reach the dialog's default button.
            if (button && mods == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                if (button->isEnabled())
                    button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QPushButton* make_button(QWidget* parent, const QString& text, const std::function<void()>& command,
                         const QFont& font, const ButtonLook& look, const QString& name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // The focus ring is FOCUS_RING_W wide and the padding gives way by the extra pixel, so a
    // button keeps its size when it takes the focus.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                       " padding: %4px %5px; }"
                       "QPushButton:hover, QPushButton:pressed { background-color: %6; }"
                       "QPushButton:focus { border: %10px solid %7; padding: %11px %12px; }"
                       "QPushButton:disabled { background-color: %8; color: %9; }")
            .arg(look.background, look.foreground, look.border, QString::number(look.padY),
                 QString::number(look.padX), look.hover, look.focusBorder, look.disabledBackground,
                 look.disabledForeground)
            .arg(FOCUS_RING_W)
            .arg(look.padY - FOCUS_RING_W + 1)
            .arg(look.padX - FOCUS_RING_W + 1));
    // Parented to the button, so the filter is deleted with it.
    button->installEventFilter(new EnterPresses(button));
    // An empty command leaves the button unconnected. The lambda holds its own copy of the
    // command.
    if (command)
        QObject::connect(button, &QPushButton::clicked, button, [command] { command(); });
    return button;
}

void apply_width(QPushButton* button, const std::optional<int>& width, int padX)
{
    if (!width || *width <= 0)
        return;
    // The width is counted in average characters plus both paddings and the two 1-pixel border
    // sides. For example, 10 characters of 7 pixels with padX 18 give 70 + 36 + 2 = 108 pixels. A
    // missing or non-positive width leaves the button's size alone.
    button->setMinimumWidth(*width * button->fontMetrics().averageCharWidth() + 2 * padX + 2);
}

/// Clipboard keys, masked copy and the Japanese context menu of one text field.
class ClipboardBinder : public QObject
{
public:
    // Parented to the field so it is deleted with it. The QPointer lets every action check that
    // the field still exists.
    explicit ClipboardBinder(QWidget* widget) : QObject(widget), m_widget(widget) {}

    void show_menu()
    {
        if (!m_widget)
            return;
        m_widget->setFocus(Qt::OtherFocusReason);
        QMenu menu(m_widget);
        menu.setObjectName(QStringLiteral("clipboardMenu"));
        menu.setTearOffEnabled(false);
        // The enabled states are read once as the menu opens; the menu is modal, so they cannot go
        // stale while it is shown.
        const bool editable = !read_only();
        const bool selected = has_selection();
        QAction* cut = menu.addAction(QStringLiteral("切り取り"), this, [this] { do_cut(); });
        cut->setEnabled(editable && selected);
        QAction* copy = menu.addAction(QStringLiteral("コピー"), this, [this] { do_copy(); });
        copy->setEnabled(selected);
        QAction* paste = menu.addAction(QStringLiteral("貼り付け"), this, [this] { do_paste(); });
        paste->setEnabled(editable);
        menu.addSeparator();
        menu.addAction(QStringLiteral("すべて選択"), this, [this] { do_select_all(); });
        // exec blocks until an action runs or the menu is dismissed. The stack menu is destroyed
        // on return.
        menu.exec(QCursor::pos());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ShortcutOverride comes first and decides whether an application shortcut may take the
        // key; the KeyPress that follows then does the work.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // Ctrl alone or with Shift counts; any Alt or Meta rules the key out.
        const bool ctrl = (mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::MetaModifier));
        const bool clipboardKey = ctrl
                                  && (key->key() == Qt::Key_C || key->key() == Qt::Key_V
                                      || key->key() == Qt::Key_X || key->key() == Qt::Key_A);
        // The context-menu key combination is exactly Shift+F10.
        const bool menuKey = key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier;
        if (!clipboardKey && !menuKey)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            // Keeps application shortcuts from taking these keys away from the field.
            event->accept();
            return true;
        }
        if (menuKey) {
            show_menu();
            return true;
        }
        switch (key->key()) {
        case Qt::Key_C: do_copy(); break;
        case Qt::Key_V: do_paste(); break;
        case Qt::Key_X: do_cut(); break;
        case Qt::Key_A: do_select_all(); break;
        default: break;
        }
        // Handled here, so the widget's own binding for the same key does not act a second time.
        return true;
    }

private:
    // A widget of an unknown kind counts as read-only, which keeps cut and paste disabled in the
    // menu.
    bool read_only() const
    {
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data()))
            return line->isReadOnly();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data()))
            return plain->isReadOnly();
        if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data()))
            return rich->isReadOnly();
        return true;
    }

    bool has_selection() const
    {
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data()))
            return line->hasSelectedText();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data()))
            return plain->textCursor().hasSelection();
        if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data()))
            return rich->textCursor().hasSelection();
        return false;
    }

    /// A password field hands out its mask characters, never the password.
    bool copy_masked(QLineEdit* line)
    {
        // Returns false only for normal echo, so the field's own copy runs. True means the copy
        // was handled here.
        if (line->echoMode() == QLineEdit::Normal)
            return false;
        // A field with no echo, or with nothing selected, puts nothing on the clipboard.
        if (!line->hasSelectedText() || line->echoMode() == QLineEdit::NoEcho)
            return true;
        // Counted in code points, so a character stored as a surrogate pair still gives one mask
        // character. Eight selected characters give eight masks, in the style's password character
        // or '*' when the style names none.
        const auto count = line->selectedText().toUcs4().size();
        const QChar mask(line->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, line));
        QGuiApplication::clipboard()->setText(QString(count, mask.isNull() ? QLatin1Char('*') : mask));
        return true;
    }

    void do_copy()
    {
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data())) {
            if (!copy_masked(line))
                line->copy();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data())) {
            plain->copy();
        } else if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data())) {
            rich->copy();
        }
    }

    void do_cut()
    {
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data())) {
            if (!copy_masked(line))
                line->cut();
            else if (!line->isReadOnly())
                line->del();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data())) {
            plain->cut();
        } else if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data())) {
            rich->cut();
        }
    }

    void do_paste()
    {
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data()))
            line->paste();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data()))
            plain->paste();
        else if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data()))
            rich->paste();
    }

    void do_select_all()
    {
        // A text area selects everything with the cursor at the start; an entry ends at the end.
        const auto select_from_end = [](QTextCursor cursor) {
            cursor.movePosition(QTextCursor::End);
            cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
            return cursor;
        };
        if (auto* line = qobject_cast<QLineEdit*>(m_widget.data())) {
            line->selectAll();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget.data())) {
            plain->setTextCursor(select_from_end(plain->textCursor()));
        } else if (auto* rich = qobject_cast<QTextEdit*>(m_widget.data())) {
            rich->setTextCursor(select_from_end(rich->textCursor()));
        }
    }

    QPointer<QWidget> m_widget;
};

} // namespace

void LiveText::set_text(const QString& text)
{
    // An unchanged text emits nothing, so listeners never get a repeated changed signal.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT changed(m_text);
}

QString app_version_label()
{
    // The edition is appended only when it has text. trimmed drops leading and trailing blanks
    // from the result.
    QString label = QStringLiteral("v") + S::APP_VERSION;
    if (!S::APP_EDITION.isEmpty())
        label += QLatin1Char(' ') + S::APP_EDITION;
    return label.trimmed();
}

QFrame* build_app_header(QWidget* parent, const AppHeaderOptions& options)
{
    auto* header = new QFrame(parent);
    header->setObjectName(QStringLiteral("appHeader"));
    // The height is fixed and the width stretches with the parent.
    header->setFixedHeight(HDR_HEIGHT);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    set_background(header, QString::fromLatin1(CLR_HDR_BG));

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(PAD_WIN, 0, PAD_WIN, 0);
    row->setSpacing(0);
    const QString fg = QString::fromLatin1(CLR_HDR_FG);
    const QString sub = QString::fromLatin1(CLR_HDR_SUB);
    row->addWidget(header_label(header, S::APP_NAME, fg, FONT_HDR_BRAND, QStringLiteral("appNameLabel")));
    row->addSpacing(6);
    row->addWidget(header_label(header, QStringLiteral("·"), sub, make_font(11), QStringLiteral("headerDotLabel")));
    row->addSpacing(6);
    row->addWidget(header_label(header, options.subtitle.value_or(S::APP_SUBTITLE), sub, FONT_HDR_SUB,
                                QStringLiteral("subtitleLabel")));
    row->addSpacing(12);
    row->addWidget(header_label(header, app_version_label(), sub, make_font(9), QStringLiteral("versionLabel")));
    // The stretch pushes the optional user name to the right edge.
    row->addStretch(1);
    if (!options.user_name.isEmpty())
        row->addWidget(header_label(header, options.user_name, sub, FONT_HDR_USER, QStringLiteral("userNameLabel")));

    // The header becomes the parent's topmost item, as place_at_top allows.
    place_at_top(parent, header);
    return header;
}

SummaryCard make_summary_card(QWidget* parent, const SummaryCardOptions& options)
{
    auto* outer = new QFrame(parent);
    outer->setObjectName(QStringLiteral("summaryCard"));
    outer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only clickable cards get the hand cursor and keyboard focus; other cards stay out of the Tab
    // order.
    if (options.on_click) {
        outer->setCursor(Qt::PointingHandCursor);
        outer->setFocusPolicy(Qt::StrongFocus);
    }
    if (!options.tooltip.isEmpty())
        outer->setToolTip(options.tooltip);
    auto* frameLayout = new QVBoxLayout(outer);
    // A compact card's outline is as wide as the focus ring, so taking the focus moves nothing.
    const int outline = options.compact ? FOCUS_RING_W : 1;
    // These margins leave the outer frame visible around the inner one, as the outline band that
    // the controller colours.
    frameLayout->setContentsMargins(outline, outline, outline, outline);
    frameLayout->setSpacing(0);

    auto* inner = new QFrame(outer);
    inner->setObjectName(QStringLiteral("cardInner"));
    // A compact inner frame is sized by its content and gets only a minimum width further down.
    if (!options.compact)
        inner->setFixedSize(options.width, options.height);
    frameLayout->addWidget(inner);

    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* topBar = new QFrame(inner);
    topBar->setObjectName(QStringLiteral("cardTopBar"));
    topBar->setFixedHeight(2);
    set_background(topBar, options.accent);
    column->addWidget(topBar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column->addLayout(body, 1);
    auto* stripe = new QFrame(inner);
    stripe->setObjectName(QStringLiteral("cardStripe"));
    stripe->setFixedWidth(CARD_STRIPE_W);
    body->addWidget(stripe);
    auto* content = new QFrame(inner);
    content->setObjectName(QStringLiteral("cardContent"));
    body->addWidget(content, 1);

    // The count starts from the LiveText's current text, and stays empty when there is none.
    auto* count = new QLabel(options.count_var ? options.count_var->text() : QString(), content);
    count->setObjectName(QStringLiteral("cardCountLabel"));
    set_foreground(count, options.accent);
    auto* label = new QLabel(options.label, content);
    label->setObjectName(QStringLiteral("cardTitleLabel"));
    set_foreground(label, QString::fromLatin1(CLR_MUTED));
    if (options.compact) {
        // Label and count on one line: the row of cards costs one line of the list's height.
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(10, 4, 12, 5);
        row->setSpacing(12);
        label->setFont(FONT_BODY);
        count->setFont(FONT_H2);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(count);
        inner->setMinimumWidth(std::max(options.width, 0));
    } else {
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 8, 0, 8);
        contentLayout->setSpacing(0);
        count->setFont(FONT_COUNT);
        count->setAlignment(Qt::AlignCenter);
        contentLayout->addWidget(count, 1);
        label->setFont(FONT_MUTED);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        contentLayout->addWidget(label);
    }
    const auto name_card = [outer, title = options.label](const QString& value) {
        // With title "Open" and count "15" the name reads "Open 15件". An empty count leaves the
        // title alone.
        outer->setAccessibleName(value.isEmpty() ? title : title + QLatin1Char(' ') + value + QStringLiteral("件"));
    };
    name_card(count->text());
    if (options.count_var) {
        // Later text changes reach both the label and the accessible name. Each connection ends
        // when its receiving widget is destroyed.
        QObject::connect(options.count_var, &LiveText::changed, count, &QLabel::setText);
        QObject::connect(options.count_var, &LiveText::changed, outer, name_card);
    }

    auto* controller = new SummaryCardController(outer, options);
    controller->set_parts(inner, stripe, content, count, label);

    // Through the guard, the returned setter does nothing once the card and its controller are
    // gone.
    QPointer<SummaryCardController> guard(controller);
    return {outer, [guard](bool flag) {
                if (guard)
                    guard->set_active(flag);
            }};
}

QPushButton* make_primary_button(QWidget* parent, const ButtonOptions& options)
{
    // The outline is transparent at rest. The focus ring uses the colour meant for dark controls
    // because this button is filled.
    const ButtonLook look{CLR_BTN_PRI_BG, CLR_BTN_PRI_HOV, CLR_BTN_PRI_FG, QStringLiteral("transparent"),
                          CLR_FOCUS_ON_DARK, PAL_SLATE_200, PAL_SLATE_500, 18, 6};
    auto* button = make_button(parent, options.text, options.command, FONT_BTN_PRI, look,
                               QStringLiteral("primaryButton"));
    apply_width(button, options.width, look.padX);
    return button;
}

QPushButton* make_secondary_button(QWidget* parent, const ButtonOptions& options)
{
    const ButtonLook look{CLR_BTN_SEC_BG, CLR_BTN_SEC_HOV, CLR_BTN_SEC_FG, CLR_BTN_SEC_BORDER, CLR_FOCUS,
                          CLR_BTN_SEC_BG, CLR_SUBTLE,      14,             5};
    auto* button = make_button(parent, options.text, options.command, FONT_BTN_SEC, look,
                               QStringLiteral("secondaryButton"));
    apply_width(button, options.width, look.padX);
    return button;
}

QPushButton* make_ghost_button(QWidget* parent, const QString& text, const std::function<void()>& command)
{
    // The parent's background is read once, at creation. A later change of the parent's colour is
    // not followed.
    const QString rest = background_of(parent);
    const ButtonLook look{rest, CLR_BTN_GHOST_HOV, CLR_BTN_GHOST_FG, QStringLiteral("transparent"),
                          CLR_FOCUS, rest, CLR_SUBTLE, 8, 4};
    return make_button(parent, text, command, FONT_BTN_SEC, look, QStringLiteral("ghostButton"));
}

void set_background(QWidget* widget, const QString& colour)
{
    if (!widget)
        return;
    const QColor value(colour);
    // An invalid colour name leaves the widget untouched, and its recorded property stays as it
    // was.
    if (!value.isValid())
        return;
    // name() writes "#rrggbb" in lower case, so "#FFAA00" reads back as "#ffaa00".
    widget->setProperty(BG_PROPERTY, value.name());
    // Without automatic filling the palette's background colour would not be painted.
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(widget->backgroundRole(), value);
    widget->setPalette(pal);
}

QString background_of(const QWidget* widget)
{
    static const QString fallback = QStringLiteral("#FFFFFF");
    if (!widget)
        return fallback;
    // The order is: the recorded property, then a six-digit colour in the style sheet, then the
    // palette, then white.
    const QVariant configured = widget->property(BG_PROPERTY);
    if (configured.isValid())
        return configured.toString();
    // A panel coloured through its own style sheet.
    static const QRegularExpression sheetBg(QStringLiteral(R"(background(?:-color)?\s*:\s*(#[0-9a-fA-F]{6})\b)"));
    // Only six-digit hex colours match, so a short form or a colour name falls through to the
    // palette. The match is lower-cased to agree with the recorded form.
    const QRegularExpressionMatch m = sheetBg.match(widget->styleSheet());
    if (m.hasMatch())
        return m.captured(1).toLower();
    const QColor colour = widget->palette().color(widget->backgroundRole());
    return colour.isValid() ? colour.name() : fallback;
}

void bind_entry_clipboard(QWidget* widget)
{
    // Any widget that is not one of the three text kinds is left without a binder.
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QPlainTextEdit*>(widget)
        && !qobject_cast<QTextEdit*>(widget))
        return;
    auto* binder = new ClipboardBinder(widget);
    widget->installEventFilter(binder);
    // With a custom policy the widget's built-in menu is replaced by the binder's Japanese one.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(widget, &QWidget::customContextMenuRequested, binder, [binder] { binder->show_menu(); });
}

} // namespace tessary::ui
