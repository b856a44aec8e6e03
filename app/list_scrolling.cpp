/*
 * Moves the package list by setting its vertical scroll bar, and leaves the list alone while that
 * bar is not visible.
 */
#include "app/list_scrolling.h"

#include "transfer/refresh_rules.h"

#include <QScrollArea>
#include <QScrollBar>

namespace km::app {

void ScrollToPos(QScrollArea& list, int y) {
    QScrollBar* bar = list.verticalScrollBar();
    if (!bar->isVisible())
        return;
    // An empty result leaves the bar where it is.
    if (auto position = scrollPositionFor(y, bar->value(), list.height()))
        bar->setValue(*position); // the bar keeps it within its range
}

void scrollListToTop(QScrollArea& list) {
    QScrollBar* bar = list.verticalScrollBar();
    if (bar->isVisible())
        bar->setValue(bar->value() - bar->value());
}

} // namespace km::app
