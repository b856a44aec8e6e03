#include "app/no_focus_glow_style.h"

#include <QPainter>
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

// The ring inside the control's edge, drawn only for a focus that the
// keyboard moved there.
void drawKeyboardFocusRing(const QStyleOption* option, QPainter* painter) {
    const QStyle::State wanted = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    if ((option->state & wanted) != wanted)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor::fromRgba(NoFocusGlowStyle::kFocusRingColour));
    pen.setWidth(NoFocusGlowStyle::kFocusRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const int inset = NoFocusGlowStyle::kFocusRingWidth / 2;
    painter->drawRect(option->rect.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

} // namespace

void NoFocusGlowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    switch (element) {
    case PE_FrameFocusRect:
        return;
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
        if (drawWithoutFocus<QStyleOptionButton>(baseStyle(), element, option, painter, widget)) {
            drawKeyboardFocusRing(option, painter);
            return;
        }
        break;
    case PE_PanelLineEdit:
        if (drawWithoutFocus<QStyleOptionFrame>(baseStyle(), element, option, painter, widget)) {
            drawKeyboardFocusRing(option, painter);
            return;
        }
        break;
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
