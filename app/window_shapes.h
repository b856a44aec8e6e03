// The window's painted shapes: a rectangle filled with one colour or a
// vertical gradient, and a thin line along the top edge of its box.
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QWidget>

namespace km::app {

class ShapeRect : public QWidget {
    Q_OBJECT
public:
    explicit ShapeRect(QWidget* parent = nullptr);

    void setFill(const QColor& colour);
    // Stops of a vertical gradient, position 0 at the bottom edge, 1 at the top.
    void setGradientFromBottom(const QGradientStops& stops);

    const QColor& fill() const { return fill_; }
    const QGradientStops& gradientFromBottom() const { return stops_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QGradientStops stops_;
};

class ShapeLine : public QWidget {
    Q_OBJECT
public:
    explicit ShapeLine(QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

} // namespace km::app
