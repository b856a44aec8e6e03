// The start-up sequence (FormCreate) and the close steps (FormClose).
#include "app/main_window.h"

#include "app/message_box.h"
#include "catalogue/remembered_key.h"
#include "catalogue/service_thread_fetcher.h"
#include "catalogue/version_check.h"
#include "local/activity_log.h"
#include "local/side_files.h"
#include "local/startup_steps.h"
#include "transfer/service_thread.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <string>

namespace km::app {

void TformD::runStartup() {
    try {
        FormCreate();
    } catch (const std::exception& error) {
        // The start-up cannot go on without the step that failed: say what
        // happened and end the program.
        startupAborted_ = true;
        showMessageBox(this, BoxKind::Warning, QString::fromUtf8(error.what()));
    }
}

void TformD::FormCreate() {
    Folders& folders = services.folders;

    Connecting = false;
    catalogue = CatalogueContext{};
    catalogue.endpoints = services.endpoints;

    // A second manager is refused here (the box of runStartup), before the log.
    instanceLock = beginStartup(folders);

    DLLog("Checking history.");
    putRememberedKey();

    DLLog("Collecting system data.");
    sbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    try {
        prepareSideFiles(folders, [this](const std::string& bq6Failure) {
            showMessageBox(this, BoxKind::Plain, QString::fromStdString(bq6Failure));
        });
    } catch (const SideFileError& error) {
        showMessageBox(this, BoxKind::Plain, QString::fromUtf8(error.what()));
        startupAborted_ = true;
        return;
    }

    DLLog("Starting service thread.");
    dlThread = TqdDLThread::start(folders, programLog(), *services.privileged);

    ServiceThreadFetcher fetcher(*dlThread);
    const ServiceAnswers answers = fetchServiceAnswers(fetcher, services.endpoints);
    CurVersion = QString::fromStdString(answers.curVersion);
    ServerStatus = QString::fromStdString(answers.serverStatus);

    bUninstall->setEnabled(!folders.firstRun);
    DLLog("Initialization Complete.");
}

void TformD::putRememberedKey() {
    if (!services.credentials)
        return;
    std::string key = takeRememberedKey(*services.credentials, services.folders.installRecordPath(),
                                        services.keyLookupTimeout);
    ekey->setText(QString::fromStdString(key));
}

void TformD::FormClose() {
    Timer1->stop();
    if (dlThread)
        dlThread->ServiceStop = true;
    catalogue.references.clear();
    catalogue.references.shrink_to_fit();
    try {
        programLog().close();
    } catch (const IoError&) {
        // Nothing is left to tell it to; the program is ending.
    }
}

} // namespace km::app
