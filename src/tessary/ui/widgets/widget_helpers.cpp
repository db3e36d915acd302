/*
 * Keyboard and text-display helpers for widgets. EnterKeyFilter runs an action on Return or Enter
 * and swallows the key. KeyboardTableFilter gives a view a selected current row when the focus
 * arrives other than by mouse; make_keyboard_table installs it once, marked by a dynamic property,
 * and repeats the step after model resets and inserts. WrapLabel wraps and paints its own text
 * through a single layout routine, so the height it reports matches what it draws. ElidedLabel
 * draws one line cut off on the right, with the full text in its tooltip, and BusyCursor shows the
 * wait cursor for its lifetime.
 */
#include "tessary/ui/widgets/widget_helpers.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QTextLayout>

namespace tessary::ui {

namespace {

// Owned by its target through the QObject parent, so it is deleted along with the target.
class EnterKeyFilter : public QObject
{
public:
    EnterKeyFilter(QObject* parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_action();
                // Consuming the key keeps the target's own Return handling from also running; all
                // other events pass through unchanged.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

namespace {

// Dynamic property name that marks a view already set up, so repeat calls to make_keyboard_table
// do nothing.
constexpr const char* KEYBOARD_TABLE_MARK = "tessaryKeyboardTable";

/// Gives a focused view a current, selected row; leaves a row the user chose alone.
void ensure_current_row(QAbstractItemView* view)
{
    QAbstractItemModel* model = view->model();
    // Nothing to select when there is no model or selection model, when selection is off, or when
    // the root has no rows.
    if (!model || !view->selectionModel() || view->selectionMode() == QAbstractItemView::NoSelection
        || model->rowCount(view->rootIndex()) == 0)
        return;
    // A current row that is already selected is the user's choice and is left alone.
    if (view->currentIndex().isValid() && view->selectionModel()->isRowSelected(view->currentIndex().row(), view->rootIndex()))
        return;
    // A current but unselected row is kept and selected (for example row 5); with no current
    // index, row 0 is used. ClearAndSelect with Rows drops any other selection and selects the
    // whole row.
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() : 0;
    view->selectionModel()->setCurrentIndex(model->index(row, 0, view->rootIndex()),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

class KeyboardTableFilter : public QObject
{
public:
    // Parented to the view, so it lives exactly as long as the view; it never consumes an event.
    explicit KeyboardTableFilter(QAbstractItemView* view) : QObject(view), m_view(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A click chooses its own row; the keyboard arriving needs one.
        if (watched == m_view && event->type() == QEvent::FocusIn
            && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
            ensure_current_row(m_view);
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView* m_view;
};

} // namespace

void make_keyboard_table(QAbstractItemView* view)
{
    // Prevents a second filter and duplicate model connections on a repeat call.
    if (keyboard_table_applied(view))
        return;
    view->setProperty(KEYBOARD_TABLE_MARK, true);
    // Tab then leaves the view instead of moving between its cells.
    view->setTabKeyNavigation(false);
    view->installEventFilter(new KeyboardTableFilter(view));
    // Rows that arrive (a reload) while the view has the focus: the keyboard needs a row again.
    const auto refill = [view] {
        if (view->hasFocus())
            ensure_current_row(view);
    };
    if (QAbstractItemModel* model = view->model()) {
        // Queued, so the refill runs after the model and view have finished handling the reset or
        // insert. Only the model set at this moment is connected, and the view as context ends the
        // connection when the view is destroyed.
        QObject::connect(model, &QAbstractItemModel::modelReset, view, refill, Qt::QueuedConnection);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view, refill, Qt::QueuedConnection);
    }
}

bool keyboard_table_applied(const QAbstractItemView* view)
{
    // A null view or an unset property both give false.
    return view && view->property(KEYBOARD_TABLE_MARK).toBool();
}

void make_scroll_area_pass_focus(QScrollArea* area)
{
    // The area itself is skipped by focus traversal, while widgets inside it can still take the
    // focus.
    area->setFocusPolicy(Qt::NoFocus);
}

void on_enter_key(QWidget* target, std::function<void()> action)
{
    target->installEventFilter(new EnterKeyFilter(target, std::move(action)));
}

QLabel* make_label(QWidget* parent, const QString& text, const QString& colour, const QFont& font,
                   const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    set_text_colour(label, colour);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true); // marks the size policy as height-for-width
}

// Measures when `painter` is null and also draws otherwise, so heightForWidth and paintEvent agree
// line for line. Each '\n' starts a new QTextLayout, and lines break at word boundaries or
// anywhere, so long unbroken strings still wrap. Each line advances y by at least the font height
// plus leading, and the inner width is clamped to 1 so very narrow widths still lay out.
int WrapLabel::lay_out(int width, QPainter* painter) const
{
    const QMargins m = contentsMargins();
    const int inner = std::max(1, width - m.left() - m.right() - 2 * margin());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    const QFontMetricsF metrics(font());
    qreal y = m.top() + margin();
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(inner);
            line.setPosition(QPointF(m.left() + margin(), y));
            y += std::max(line.height(), metrics.height()) + metrics.leading();
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(0, 0));
    }
    return int(std::ceil(y)) + m.bottom() + margin();
}

int WrapLabel::heightForWidth(int width) const
{
    return lay_out(width, nullptr);
}

QSize WrapLabel::sizeHint() const
{
    // As wide as the longest line up to about forty characters: the layout widens it as far as
    // there is room, and the height follows.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    const QMargins m = contentsMargins();
    // Widths are capped at 40 average characters; with a 7px average width, a 500px line asks for
    // 280px plus margins and wraps there.
    const int width = std::min(widest, metrics.averageCharWidth() * 40) + m.left() + m.right() + 2 * margin() + 1;
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const
{
    // Narrow enough never to widen its form (the text wraps instead), and one line high: the
    // layout asks heightForWidth for the height at the width it gives.
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // Eight average characters wide and one line high.
    return {metrics.averageCharWidth() * 8 + m.left() + m.right() + 2 * margin(),
            metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

void WrapLabel::paintEvent(QPaintEvent* event)
{
    // Calls QFrame rather than QLabel so the base class doesn't draw the text a second time; only
    // lay_out draws it.
    QFrame::paintEvent(event); // background and frame, as a style sheet gives them
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    lay_out(width(), &painter);
}

void set_text_colour(QWidget* widget, const QString& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(widget->foregroundRole(), QColor(colour));
    // WindowText is set as well because WrapLabel paints with WindowText regardless of the
    // widget's foreground role.
    pal.setColor(QPalette::WindowText, QColor(colour));
    widget->setPalette(pal);
}

BusyCursor::BusyCursor()
{
    // Override cursors stack: each constructor pushes one and each destructor pops one, so nested
    // BusyCursors restore in order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void ElidedLabel::set_full_text(const QString& text)
{
    setText(text);
    // The tooltip keeps the whole text readable when painting cuts it short.
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    // The label may shrink to the width of a sample identifier plus 8px and elide below its
    // natural width; shorter texts keep their own, smaller minimum.
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("INQ-0000…")) + 8), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    // TextSingleLine keeps newlines from breaking the line, and elidedText cuts the text to the
    // contents width with an ellipsis on the right.
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace tessary::ui
