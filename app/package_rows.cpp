#include "app/package_rows.h"

#include "app/row_choice_list.h"
#include "app/text_scale.h"
#include "app/window_accessibility.h"
#include "transfer/run_control.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVariant>
#include <QWheelEvent>

namespace km::app {

namespace {

void setTags(QWidget* control, int index, const QString& tagString = {}) {
    control->setProperty(kTagProperty, index);
    control->setProperty(kTagStringProperty, tagString);
}

// A row label keeps the plain label look but none of the inherited font
// settings, so that its text colour can be set directly.
QLabel* makeRowLabel(QWidget* owner, int index, const QString& tagString, const QString& text) {
    auto* label = new QLabel(owner);
    setTags(label, index, tagString);
    QFont font = QApplication::font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    label->setFont(font);
    label->setWordWrap(false);
    // Package names come from the service: shown as they stand, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(scaled(tagString.isEmpty() ? kChoiceX : kTitleX), rowY(index));
    label->adjustSize();
    setTitleColour(label, kTitleChosenColour);
    return label;
}

// A wheel turn over a closed choice list scrolls the package list around it;
// the choice changes only by an explicit pick. An open list scrolls its items
// as usual.
class WheelScrollsTheList final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* choice = static_cast<QComboBox*>(watched);
        if (event->type() != QEvent::Wheel || choice->view()->isVisible())
            return false;
        // Handed on explicitly: Qt passes only spontaneous wheel events up to
        // the parents.
        for (QWidget* parent = choice->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            if (auto* list = qobject_cast<QAbstractScrollArea*>(parent)) {
                const auto* wheel = static_cast<const QWheelEvent*>(event);
                QWidget* viewport = list->viewport();
                QWheelEvent moved(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                                  wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
                QCoreApplication::sendEvent(viewport, &moved);
                break;
            }
        }
        return true;
    }
};

template <typename T, typename Match> T* findControl(const QWidget* owner, Match match) {
    for (QObject* child : owner->children()) {
        auto* control = qobject_cast<T*>(child);
        if (control != nullptr && match(control))
            return control;
    }
    return nullptr;
}

template <typename T> T* findTagged(const QWidget* owner, int index) {
    return findControl<T>(owner, [index](const T* c) { return controlTag(c) == index; });
}

QLabel* findLabel(const QWidget* owner, int index, bool title) {
    return findControl<QLabel>(owner, [index, title](const QLabel* l) {
        return controlTag(l) == index && (controlTagString(l) == QLatin1String(kTitleTagString)) == title;
    });
}

bool isRowControl(const QObject* child) {
    return qobject_cast<const QLabel*>(child) != nullptr ||
           qobject_cast<const QComboBox*>(child) != nullptr ||
           qobject_cast<const QProgressBar*>(child) != nullptr;
}

} // namespace

int rowY(int index) {
    return scaled(kRowPitch) * index + scaled(kRowTop);
}

int controlTag(const QWidget* control) {
    return control->property(kTagProperty).toInt();
}

QString controlTagString(const QWidget* control) {
    return control->property(kTagStringProperty).toString();
}

RowChoices choicesFor(int catalogueState) {
    const int initial = initialChoice(catalogueState);
    switch (catalogueState) {
    case kOtherVersionInstalled:
        return {"UPDATE", "SKIP", initial};
    case kThisVersionInstalled:
        return {"RE-INSTALL", "UP-TO-DATE", initial};
    default:
        return {"INSTALL", "SKIP", initial};
    }
}

void createPackageRow(QWidget* owner, int index, int catalogueState, const QString& title,
                      const std::function<void(QComboBox*)>& onChange) {
    QLabel* titleLabel = makeRowLabel(owner, index, QLatin1String(kTitleTagString), title);

    auto* choice = new RowChoiceList(owner);
    setTags(choice, index);
    choice->setGeometry(scaled(kChoiceX), rowY(index), scaled(kChoiceWidth), scaled(kChoiceHeight));
    choice->installEventFilter(new WheelScrollsTheList(choice));
    QObject::connect(choice, &QComboBox::currentIndexChanged, choice,
                     [choice, onChange] { onChange(choice); });
    const RowChoices choices = choicesFor(catalogueState);
    {
        // Adding the first item would select it on its own; the list starts
        // without a selection so that the initial choice below is a change.
        const QSignalBlocker quiet(choice);
        choice->addItem(QString::fromLatin1(choices.act));
        choice->addItem(QString::fromLatin1(choices.leave));
        choice->setCurrentIndex(-1);
    }
    choice->setCurrentIndex(choices.initial);
    if (choice->currentIndex() == kChoiceSkip)
        setTitleColour(titleLabel, kTitleSkippedColour);

    QLabel* status = makeRowLabel(owner, index, QString(), QStringLiteral("Pending"));
    status->hide();

    auto* progress = new QProgressBar(owner);
    setTags(progress, index);
    progress->setRange(0, 100);
    progress->setValue(0);
    // A fill dark enough for the white percentage on it (5.4:1).
    QPalette bar = progress->palette();
    bar.setColor(QPalette::Highlight, QColor::fromRgba(0xFF2A6EA6));
    progress->setPalette(bar);
    progress->move(scaled(kChoiceX), rowY(index));
    progress->adjustSize();
    // The style's own height is taller than the 20-unit row pitch and would
    // cover the next row's text; keep the bar within the choice list's height.
    progress->resize(progress->width(), scaled(kChoiceHeight));
    progress->hide();
    nameRowControls(title, choice, status, progress);

    // Children created while the list is shown start hidden otherwise.
    titleLabel->show();
    choice->show();
}

void applyChoice(QWidget* owner, DownloadTable& table, const QComboBox* sender) {
    const int index = controlTag(sender);
    if (index < 0 || index >= kTableSize)
        return;
    const int choice = sender->currentIndex();
    km::applyChoice(table[static_cast<std::size_t>(index)], choice);
    if (QLabel* title = findTitleLabel(owner, index))
        setTitleColour(title, choice > kChoiceInstall ? kTitleSkippedColour : kTitleChosenColour);
}

QLabel* findTitleLabel(const QWidget* owner, int index) {
    return findLabel(owner, index, true);
}

QLabel* findStatusLabel(const QWidget* owner, int index) {
    return findLabel(owner, index, false);
}

QComboBox* findChoiceList(const QWidget* owner, int index) {
    return findTagged<QComboBox>(owner, index);
}

QProgressBar* findProgressBar(const QWidget* owner, int index) {
    return findTagged<QProgressBar>(owner, index);
}

void destroyPackageRows(QWidget* owner) {
    const QObjectList children = owner->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (isRowControl(*it))
            delete *it;
    }
    // The content grew to hold the rows; without them there is nothing to scroll.
    owner->setMinimumHeight(0);
}

void setTitleColour(QLabel* title, QRgb colour) {
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
    title->setPalette(palette);
}

QRgb titleColour(const QLabel* title) {
    return title->palette().color(QPalette::WindowText).rgba();
}

} // namespace km::app
