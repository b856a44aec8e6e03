// The start-up sequence (FormCreate) and the close steps (FormClose).
#include "app/main_window.h"

#include "app/message_box.h"
#include "app/remembered_key.h"
#include "local/activity_log.h"
#include "local/settings.h"
#include "local/side_files.h"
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

    prepareDataFolders(folders);
    programLog().open(folders.logPath());

    DLLog(std::string("[QUENDAL-KM ") + settings::kProgramVersion + "]");
    DLLog("Verifying directories.");
    prepareStagingFolder(folders);

    DLLog("Checking history.");
    putRememberedKey();

    DLLog("Collecting system data.");
    sbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    detectAaxHost(folders);
    forcePluginSettings(folders);

    DLLog("BQ6 File Initialization.");
    try {
        initBq6File(folders);
    } catch (const SideFileError& error) {
        showMessageBox(this, BoxKind::Plain, QString::fromUtf8(error.what()));
    }

    DLLog("Checking system link.");
    try {
        folders.content = readSystemLink(folders);
    } catch (const SideFileError& error) {
        showMessageBox(this, BoxKind::Plain, QString::fromUtf8(error.what()));
        startupAborted_ = true;
        return;
    }
    DLLog("ASPATH=" + folders.content);

    DLLog("Starting service thread.");
    dlThread = TqdDLThread::start(folders, programLog(), *services.privileged);

    DLLog("Checking version.");
    CurVersion = QString::fromStdString(fetchPublicText("installer.ver"));
    DLLog("Checking server status.");
    ServerStatus = QString::fromStdString(fetchPublicText("status.txt"));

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

std::string TformD::fetchPublicText(const char* fileName) {
    return dlThread->WaitForTextFetch(publicFileUrl(services.endpoints, fileName));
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
