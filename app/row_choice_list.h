// A package row's choice list. Its accessible side is named after the row's
// package and carries the choice as its value; the toolkit's own combo box
// on Linux names itself after the choice, so every row sounded alike.
#pragma once

#include <QComboBox>

namespace km::app {

class RowChoiceList : public QComboBox {
    Q_OBJECT
public:
    explicit RowChoiceList(QWidget* parent);
};

} // namespace km::app
