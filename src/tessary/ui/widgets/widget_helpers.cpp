#include "tessary/ui/widgets/widget_helpers.h"

#include <QPainter>

#include <algorithm>

#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>

namespace tessary::ui {

namespace {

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
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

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

void set_text_colour(QWidget* widget, const QString& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(widget->foregroundRole(), QColor(colour));
    pal.setColor(QPalette::WindowText, QColor(colour));
    widget->setPalette(pal);
}

BusyCursor::BusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void ElidedLabel::set_full_text(const QString& text)
{
    setText(text);
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("INQ-0000…")) + 8), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace tessary::ui
