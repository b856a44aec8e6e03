#include "session/manager_session.h"

#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/library_move.h"
#include "local/settings.h"
#include "local/side_files.h"
#include "session/remembered_key.h"
#include "session/service_thread_fetcher.h"
#include "transfer/service_thread.h"

namespace km {

namespace {

// A move of the sound library that a crash cut short is finished or undone
// before anything reads the library; a journal that cannot be dealt with
// stays for the next start.
void finishInterruptedMove(const Folders& folders, StartupView& view) {
    std::string message;
    try {
        const std::optional<Recovery> recovery = recoverLibraryMove(folders);
        if (!recovery)
            return;
        message = recoveryMessage(*recovery);
    } catch (const FileError& error) {
        message = std::string("Cannot finish the interrupted move of the sound library: ") + error.what();
    }
    DLLog(message);
    view.reportLibraryRecovery(message);
}

} // namespace

ManagerSession::ManagerSession(ManagerServices& services) : services_(services) {}

ManagerSession::~ManagerSession() {
    stopThread();
}

void ManagerSession::startLocal(StartupView& view) {
    Folders& folders = services_.folders;
    prepareDataFolders(folders);
    // Taken before the log is touched, so a refused start leaves the running
    // manager's log alone.
    auto lock = std::make_unique<InstanceLock>(folders.data, folders.home);
    programLog().open(folders.logPath());
    DLLog(std::string("[QUENDAL-KM ") + settings::kProgramVersion + "]");
    DLLog("Verifying directories.");
    prepareStagingFolder(folders);
    lock_ = std::move(lock);

    DLLog("Checking history.");
    if (services_.credentials)
        view.putRememberedKey(takeRememberedKey(*services_.credentials, folders.installRecordPath(),
                                                services_.keyLookupTimeout));

    DLLog("Collecting system data.");
    view.keepListScrollBars();
    detectAaxHost(folders);
    forcePluginSettings(folders);

    DLLog("BQ6 File Initialization.");
    try {
        initBq6File(folders);
    } catch (const SideFileError& error) {
        view.reportBq6Failure(error.what());
    }

    DLLog("Checking system link.");
    finishInterruptedMove(folders, view);
    folders.content = readSystemLink(folders);
    DLLog("ASPATH=" + folders.content);
}

void ManagerSession::startThread() {
    DLLog("Starting service thread.");
    thread_ = TqdDLThread::start(services_.folders, programLog(), services_.privileged);
}

ServiceAnswers ManagerSession::startService(StartupView& view) {
    startThread();
    ServiceThreadFetcher fetcher(*thread_);
    ServiceAnswers answers = fetchServiceAnswers(fetcher, services_.endpoints);
    view.showFirstRun(services_.folders.firstRun);
    DLLog("Initialization Complete.");
    return answers;
}

void ManagerSession::requestStop() {
    if (thread_)
        thread_->ServiceStop = true;
}

void ManagerSession::stopThread() {
    if (!thread_ || stopped_)
        return;
    stopped_ = true;
    // The run's end waits for the thread, for a bounded time, and a transfer
    // in progress is cut; the installer stops before its next entry. A
    // thread still busy after the wait uses only its own copies and the
    // program's log, which lives until exit.
    thread_->ServiceStop = true;
    thread_->dldCancel = true;
    thread_->waitForEnd(kThreadEndWait);
}

void ManagerSession::closeLog() {
    try {
        programLog().close();
    } catch (const IoError&) {
        // Nothing is left to tell it to; the run is ending.
    }
}

} // namespace km
