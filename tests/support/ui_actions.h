#pragma once

class QCheckBox;
class QString;
class QWidget;

namespace tessary::test {

/// Clicks a check box where a user does: on its indicator, whose place the style decides. The
/// middle of the widget may lie beyond the drawn label and so outside the clickable area, which
/// depends on the installed fonts.
void click_check_box(QCheckBox* box);

/// Shows and paints a widget and checks that it renders; saves it as NAME.png when
/// TESSARY_SHOTS_DIR names a folder, so the screens can be looked at.
void render_shot(QWidget& widget, const QString& name);

} // namespace tessary::test
