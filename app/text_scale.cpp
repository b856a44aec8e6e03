#include "app/text_scale.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace km::app {

namespace {
constexpr double kDefaultDpi = 96.0;
}

double textScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 1.0;
    return std::max(1.0, screen->logicalDotsPerInchY() / kDefaultDpi);
}

int scaled(int units) {
    return static_cast<int>(std::lround(units * textScale()));
}

QRect scaled(const QRect& units) {
    return {scaled(units.x()), scaled(units.y()), scaled(units.width()), scaled(units.height())};
}

} // namespace km::app
