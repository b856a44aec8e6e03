// The rows of the package list: per table entry a title label, a choice list,
// a status label and a progress bar, all children of the list's content widget.
// Every control carries the entry index as its integer tag; the title label
// alone carries the text tag "X".
#pragma once

#include "transfer/download_table.h"

#include <QRgb>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QWidget;

namespace km::app {

// Dynamic property names of the two tags every control may carry.
inline constexpr const char* kTagProperty = "tag";             // int
inline constexpr const char* kTagStringProperty = "tagString"; // QString
inline constexpr const char* kTitleTagString = "X";

inline constexpr int kRowPitch = 20;
inline constexpr int kRowTop = 10;
inline constexpr int kChoiceHeight = 18;
inline constexpr int kChoiceWidth = 104;
inline constexpr int kTitleX = 120;
inline constexpr int kChoiceX = 10;

inline constexpr QRgb kTitleChosenColour = 0xFF000000;  // act on the package
inline constexpr QRgb kTitleSkippedColour = 0xFF767676; // leave it alone (4.5:1 on white)

// The row's top; the units grow with the user's text size (text_scale.h).
int rowY(int index);

int controlTag(const QWidget* control);
QString controlTagString(const QWidget* control);

// Choice texts for a CatalogueState and the RowChoice selected first.
struct RowChoices {
    const char* act;
    const char* leave;
    int initial;
};
RowChoices choicesFor(int catalogueState);

// Builds the four controls of entry `index` in `owner`. `onChange` runs
// whenever the choice list's selected index changes, including the initial
// selection made here.
void createPackageRow(QWidget* owner, int index, int catalogueState, const QString& title,
                      const std::function<void(QComboBox*)>& onChange);

// cbChange: the choice becomes the entry's iState; a second choice marks the
// entry skipped; the title label takes the choice's colour.
void applyChoice(QWidget* owner, DownloadTable& table, const QComboBox* sender);

// Controls of row `index`, searched in creation order; null when absent.
QLabel* findTitleLabel(const QWidget* owner, int index);
QLabel* findStatusLabel(const QWidget* owner, int index);
QComboBox* findChoiceList(const QWidget* owner, int index);
QProgressBar* findProgressBar(const QWidget* owner, int index);

// Destroys every label, choice list and progress bar of `owner`, last first,
// and lets `owner` shrink back to no height of its own.
void destroyPackageRows(QWidget* owner);

// The title label's text colour.
void setTitleColour(QLabel* title, QRgb colour);
QRgb titleColour(const QLabel* title);

} // namespace km::app
