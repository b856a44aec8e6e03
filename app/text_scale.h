// The user's text size against the default one. The window's fixed units
// (positions, sizes, pixel fonts) are the ones at the default size; at a
// larger system font they grow with it, so that no text is cut.
#pragma once

#include <QRect>

namespace km::app {

// 1 at the default 96 dots per inch of the screen's fonts; never below 1.
double textScale();
// `units` at the user's text size, rounded to whole pixels.
int scaled(int units);
QRect scaled(const QRect& units);

} // namespace km::app
