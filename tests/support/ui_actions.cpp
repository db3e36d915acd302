/*
 * Widget helpers for UI tests: one clicks a check box on the indicator its style places, the other
 * renders a widget and saves the image when a shots folder is set.
 */
#include "support/ui_actions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tessary::test {

void click_check_box(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    option.iconSize = box->iconSize();
    // Builds the same style option the box would paint with, so the style returns the indicator
    // rectangle it actually draws.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

void render_shot(QWidget& widget, const QString& name)
{
    widget.show();
    // Lets pending show, layout and paint events run before the grab.
    QApplication::processEvents();
    const QPixmap shot = widget.grab();
    EXPECT_FALSE(shot.isNull());
    const QString dir = qEnvironmentVariable("TESSARY_SHOTS_DIR");
    if (!dir.isEmpty())
        shot.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace tessary::test
