// Scrolling of the package list.
#pragma once

class QScrollArea;

namespace km::app {

// Brings content position `y` to the top of the list when it lies 10 or more
// units below the visible area; only while the vertical scroll bar is shown.
void ScrollToPos(QScrollArea& list, int y);

// Back to the top, when the vertical scroll bar is shown.
void scrollListToTop(QScrollArea& list);

} // namespace km::app
