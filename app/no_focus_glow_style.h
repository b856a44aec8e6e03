// Draws buttons and edit boxes without the focus highlight when the focus
// came by the mouse, and with a clear ring when it came by the keyboard
// (Tab, Shift+Tab, a shortcut).
#pragma once

#include <QColor>
#include <QProxyStyle>

namespace km::app {

class NoFocusGlowStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Dark blue: above 7:1 against the buttons' face and the header.
    static constexpr QRgb kFocusRingColour = 0xFF0B3D91;
    static constexpr int kFocusRingWidth = 2;

    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace km::app
