/*
 * Draws buttons and line edits as if they never had the keyboard focus, and leaves out the focus
 * rectangle. Other elements go to the proxied style unchanged.
 */
#include "app/no_focus_glow_style.h"

#include <QStyleOption>

namespace km::app {

namespace {

template <typename Option>
bool drawWithoutFocus(const QStyle* base, QStyle::PrimitiveElement element, const QStyleOption* option,
                      QPainter* painter, const QWidget* widget) {
    // The cast gives null when the option is of another type; the caller then draws it unaltered.
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    // The option is const and belongs to the caller, so the focus flag is cleared in a copy.
    Option copy(*typed);
    copy.state &= ~QStyle::State_HasFocus;
    base->drawPrimitive(element, &copy, painter, widget);
    return true;
}

} // namespace

void NoFocusGlowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    switch (element) {
    case PE_FrameFocusRect:
        return;
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
        if (drawWithoutFocus<QStyleOptionButton>(baseStyle(), element, option, painter, widget))
            return;
        break;
    case PE_PanelLineEdit:
    case PE_FrameLineEdit:
        if (drawWithoutFocus<QStyleOptionFrame>(baseStyle(), element, option, painter, widget))
            return;
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace km::app
