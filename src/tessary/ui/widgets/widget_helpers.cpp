#include "tessary/ui/widgets/widget_helpers.h"

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>

namespace tessary::ui {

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

} // namespace tessary::ui
