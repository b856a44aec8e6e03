// The command buttons that are not part of the connect: Start Install, Cancel,
// Exit, Uninstall and the two set-all buttons, and the Uninstall button's
// state at start.
#include "app/main_window.h"

#include "app/list_scrolling.h"
#include "app/message_box.h"
#include "app/spoken_status.h"
#include "app/uninstall_worker.h"
#include "session/uninstall_texts.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <chrono>
#include <exception>
#include <string>

namespace km::app {

namespace {

constexpr const char* kUninstallingText = "Uninstalling Korvane...";
constexpr int kUninstallPollMs = 100;
// The time so far is spoken this often while an uninstall runs.
constexpr long kUninstallSpeakEverySeconds = 15;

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
    startUninstall();
}

void TformD::startUninstall() {
    // Every control but Exit rests while the files are checked and removed.
    heldControls_.clear();
    for (QWidget* control : std::initializer_list<QWidget*>{bConnect, bInstall, bCancel, bUninstall, bSkipAll,
                                                            bReinstallAll, ekey, sbox}) {
        if (control->isEnabled()) {
            heldControls_.push_back(control);
            control->setEnabled(false);
        }
    }
    statusBeforeUninstall_ = dlThread ? dlThread->LastAction.get() : std::string();
    uninstall_ =
        std::make_unique<UninstallWorker>(services.folders, services.credentials, services.privileged);
    Speech->quietStatusLine(true);
    Speech->say(QString::fromLatin1(kUninstallingText));
    uninstallSpoken_ = 0;
    uninstallPoll_ = new QTimer(this);
    uninstallPoll_->setInterval(kUninstallPollMs);
    connect(uninstallPoll_, &QTimer::timeout, this, &TformD::pollUninstall);
    uninstallPoll_->start();
    pollUninstall();
}

void TformD::pollUninstall() {
    if (!uninstall_)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(uninstall_->elapsed()).count();
    std::optional<UninstallOutcome> outcome = uninstall_->outcome();
    if (!outcome) {
        // The status line shows the time so far; the reader hears it calmly.
        const std::string line = std::string(kUninstallingText) + " " + std::to_string(seconds) + " s";
        if (dlThread)
            dlThread->LastAction.set(line);
        if (seconds / kUninstallSpeakEverySeconds > uninstallSpoken_) {
            uninstallSpoken_ = seconds / kUninstallSpeakEverySeconds;
            Speech->say(QString::fromStdString(line));
        }
        return;
    }
    uninstallPoll_->deleteLater();
    uninstallPoll_ = nullptr;
    uninstall_.reset();
    if (dlThread)
        dlThread->LastAction.set(statusBeforeUninstall_);
    Speech->quietStatusLine(false);
    for (const QPointer<QWidget>& control : heldControls_) {
        if (control)
            control->setEnabled(true);
    }
    heldControls_.clear();
    // The focus went on to Exit while the others rested; it comes back to
    // the button that was pressed.
    if (bUninstall->isEnabled())
        bUninstall->setFocus(Qt::OtherFocusReason);
    if (outcome->failed) {
        showMessageBox(this, BoxKind::Plain, QString::fromStdString(outcome->text));
        return;
    }
    QString done = QString::fromUtf8(kUninstalledMessage);
    if (!outcome->text.empty())
        done += QStringLiteral("\n") + QString::fromStdString(outcome->text);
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
