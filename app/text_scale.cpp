#include "app/text_scale.h"

#include <QFont>
#include <QFontInfo>

#include <algorithm>
#include <cmath>

namespace km::app {

namespace {
constexpr double kDefaultDpi = 96.0;
}

double textScale() {
    // A 72-point font is one inch high: its pixel size is the dots per inch
    // that fonts are sized with (the screen's, or the user's QT_FONT_DPI).
    QFont inch;
    inch.setPointSizeF(72.0);
    return std::max(1.0, QFontInfo(inch).pixelSize() / kDefaultDpi);
}

int scaled(int units) {
    return static_cast<int>(std::lround(units * textScale()));
}

QRect scaled(const QRect& units) {
    return {scaled(units.x()), scaled(units.y()), scaled(units.width()), scaled(units.height())};
}

} // namespace km::app
