#pragma once

class QCheckBox;

namespace tessary::test {

/// Clicks a check box where a user does: on its indicator, whose place the style decides. The
/// middle of the widget may lie beyond the drawn label and so outside the clickable area, which
/// depends on the installed fonts.
void click_check_box(QCheckBox* box);

} // namespace tessary::test
