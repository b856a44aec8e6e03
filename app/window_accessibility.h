// The window for keyboard and screen-reader users: accessible names and the
// key box's label, the Tab order along the layout, Return in the key box and
// Escape during a run.
#pragma once

class QComboBox;
class QLabel;
class QProgressBar;
class QString;

namespace km::app {

class TformD;

// Once, after the controls are built.
void makeWindowAccessible(TformD& form);

// A package row's controls named after the row's package text.
void nameRowControls(const QString& title, QComboBox* choice, QLabel* status, QProgressBar* progress);

} // namespace km::app
