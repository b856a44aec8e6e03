/*
 * Paints two plain widgets: the setters store colours and call update(), and the repaint it
 * schedules draws from the stored values.
 */
#include "app/window_shapes.h"

#include <QLinearGradient>
#include <QPainter>

namespace km::app {

ShapeRect::ShapeRect(QWidget* parent) : QWidget(parent) {}

void ShapeRect::setFill(const QColor& colour) {
    fill_ = colour;
    // Stops win over the colour in paintEvent, so they must go for the fill to show.
    stops_.clear();
    update();
}

void ShapeRect::setGradientFromBottom(const QGradientStops& stops) {
    stops_ = stops;
    update();
}

void ShapeRect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!stops_.isEmpty()) {
        // Widget y grows downwards, so running from height() to 0 puts stop 0 at the bottom.
        QLinearGradient gradient(0, height(), 0, 0);
        gradient.setStops(stops_);
        painter.fillRect(rect(), gradient);
    } else if (fill_.isValid()) {
        painter.fillRect(rect(), fill_);
    }
}

ShapeLine::ShapeLine(QWidget* parent) : QWidget(parent) {}

void ShapeLine::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void ShapeLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), colour_);
}

} // namespace km::app
