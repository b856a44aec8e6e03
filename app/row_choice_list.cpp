#include "app/row_choice_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace km::app {

namespace {

class RowChoiceAccessible final : public QAccessibleWidget {
public:
    explicit RowChoiceAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const auto* list = static_cast<const QComboBox*>(widget());
        switch (t) {
        case QAccessible::Name:
            return list->accessibleName();
        case QAccessible::Value:
            return list->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = static_cast<const QComboBox*>(widget())->view()->isVisible();
        return s;
    }
};

QAccessibleInterface* rowChoiceFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(RowChoiceList::staticMetaObject.className()) && object->isWidgetType())
        return new RowChoiceAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

RowChoiceList::RowChoiceList(QWidget* parent) : QComboBox(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(rowChoiceFactory);
        return true;
    }();
    (void)installed;
}

} // namespace km::app
