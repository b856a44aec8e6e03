// Draws buttons and edit boxes without the focus highlight.
#pragma once

#include <QProxyStyle>

namespace km::app {

class NoFocusGlowStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace km::app
