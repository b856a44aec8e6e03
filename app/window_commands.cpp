// The command buttons that are not part of the connect: Start Install, Cancel,
// Exit, Uninstall and the two set-all buttons, and the Uninstall button's
// state at start.
#include "app/main_window.h"

#include "app/list_scrolling.h"
#include "app/message_box.h"
#include "install/product_uninstall.h"
#include "session/uninstall_texts.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>

#include <exception>

namespace km::app {

namespace {

// Every choice list of the package rows, in creation order.
QList<QComboBox*> choiceLists(QWidget* rows) {
    return rows->findChildren<QComboBox*>(Qt::FindDirectChildrenOnly);
}

} // namespace

void TformD::bInstallClick() {
    // The word is taken first, so that a refusal leaves the window as it was;
    // the thread touches no control, so nothing it does shows before the steps below.
    try {
        startInstallRun(*dlThread);
    } catch (const RunRefused& refused) {
        showMessageBox(this, BoxKind::Plain, QString::fromStdString(refused.what()));
        return;
    }
    scrollListToTop(*sbox);
    for (QComboBox* choice : choiceLists(sboxContent))
        choice->hide();
    bCancel->setEnabled(true);
    bUninstall->setEnabled(false);
    bInstall->setEnabled(false);
    bSkipAll->hide();
    bReinstallAll->hide();
}

void TformD::bCancelClick() {
    dlThread->dldCancel = true;
}

bool TformD::exitConfirmed() {
    if (!dlThread || dlThread->dldCommand.load() != kCommandInstallRun)
        return true;
    auto answer =
        showMessageBox(this, BoxKind::Warning,
                       QStringLiteral("Installations are still in progress. Are you sure you want to exit?"),
                       BoxButtons::YesNo, BoxAnswer::No);
    return answer != BoxAnswer::No;
}

void TformD::bExitClick() {
    // The close handler asks while a run is active and sets the cancel request.
    close();
}

void TformD::bUninstallClick() {
    auto answer = showMessageBox(this, BoxKind::Warning, QString::fromStdString(uninstallQuestion("\r\n")),
                                 BoxButtons::YesNo, BoxAnswer::No);
    if (answer == BoxAnswer::No)
        return;
    std::string kept;
    try {
        kept = uninstallProduct(services.folders, *services.credentials, *services.privileged);
    } catch (const std::exception& error) {
        showMessageBox(this, BoxKind::Plain, QString::fromStdString(error.what()));
        return;
    }
    QString done = QString::fromUtf8(kUninstalledMessage);
    if (!kept.empty())
        done += QStringLiteral("\n") + QString::fromStdString(kept);
    showMessageBox(this, BoxKind::Information, done);
}

void TformD::bSkipAllClick() {
    for (QComboBox* choice : choiceLists(sboxContent))
        choice->setCurrentIndex(choice->count() - 1);
}

void TformD::bReinstallAllClick() {
    for (QComboBox* choice : choiceLists(sboxContent))
        choice->setCurrentIndex(kChoiceInstall);
}

} // namespace km::app
