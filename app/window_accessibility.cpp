#include "app/window_accessibility.h"

#include "app/main_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>

namespace km::app {

void makeWindowAccessible(TformD& form) {
    form.Label4->setBuddy(form.ekey);
    form.ekey->setAccessibleName(form.Label4->text());
    form.sbox->setAccessibleName(QStringLiteral("Packages"));
    // The rows' choice lists take the focus; the list area itself scrolls to them.
    form.sbox->setFocusPolicy(Qt::NoFocus);
    form.sboxContent->setFocusPolicy(Qt::NoFocus);

    // Along the layout: the key, the command buttons from left to right, the
    // set-all buttons; the rows follow, as they are made after these.
    QWidget* order[] = {form.ekey,       form.bConnect, form.bInstall, form.bCancel,
                        form.bUninstall, form.bExit,    form.bSkipAll, form.bReinstallAll};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    QPushButton* connectButton = form.bConnect;
    QObject::connect(form.ekey, &QLineEdit::returnPressed, connectButton, [connectButton] {
        if (connectButton->isEnabled())
            connectButton->click();
    });
    QPushButton* cancel = form.bCancel;
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &form);
    QObject::connect(escape, &QShortcut::activated, cancel, [cancel] {
        if (cancel->isEnabled())
            cancel->click();
    });
}

void nameRowControls(const QString& title, QComboBox* choice, QLabel* status, QProgressBar* progress) {
    choice->setAccessibleName(title);
    status->setAccessibleName(title + QStringLiteral(": ") + status->text());
    progress->setAccessibleName(title);
}

} // namespace km::app
