// One run of the manager, whichever front end drives it: the start-up steps in
// their fixed order with their log lines, the service thread from its start to
// its end, and the instance lock held for the whole run. The window and the
// command line each hold one and add only what they show.
#pragma once

#include "local/instance_lock.h"
#include "session/manager_services.h"
#include "session/version_check.h"

#include <chrono>
#include <memory>
#include <string>

namespace km {

class TqdDLThread;

// What a front end does at the start-up steps that show something. The calls
// come on the thread that runs the start-up, in the order of the steps.
class StartupView {
public:
    virtual ~StartupView() = default;
    // After "Checking history.": the remembered customer key (maybe empty);
    // not called without a credential store.
    virtual void putRememberedKey(const std::string& key) = 0;
    // After "Collecting system data.": the package list's scroll bars are to
    // stay visible.
    virtual void keepListScrollBars() {}
    // The BQ6 file could not be written; the start-up goes on.
    virtual void reportBq6Failure(const std::string& message) = 0;
    // After "Checking system link.", when an interrupted move of the sound
    // library was found: what its recovery did (the line is logged as well).
    virtual void reportLibraryRecovery(const std::string& message) { (void)message; }
    // Before "Initialization Complete.": whether this is a first run (the
    // window offers Uninstall only when it is not).
    virtual void showFirstRun(bool firstRun) { (void)firstRun; }
};

class ManagerSession {
public:
    // The longest the end of a session waits for the service thread.
    static constexpr std::chrono::seconds kThreadEndWait{10};

    // `services` must outlive the session. The service thread takes its own
    // copy of the folders (as they are once startLocal has read the system
    // link) and a share of the privileged runner.
    explicit ManagerSession(ManagerServices& services);
    // Stops the service thread (stopThread), then releases the instance lock.
    ~ManagerSession();
    ManagerSession(const ManagerSession&) = delete;
    ManagerSession& operator=(const ManagerSession&) = delete;

    // The local steps: folders and migration, the instance lock, the activity
    // log opened (emptied) with its header, the staging folder, the remembered
    // key, the plug-in folders and settings, the BQ6 file, the recovery of an
    // interrupted library move, the system link file. Throws AnotherInstanceRunning before the log is
    // touched, FileError, IoError from a log write, SideFileError when the system link file cannot be read or
    // created. A failure up to the staging folder releases the lock again; after it the lock stays with the
    // session.
    void startLocal(StartupView& view);

    // The service thread started, then the manager version and the service
    // status fetched through it, each a reply or the failure that left none.
    ServiceAnswers startService(StartupView& view);
    // The service thread alone, for a run that sends no request.
    void startThread();

    // Asks the service thread to stop after its current command; does not wait.
    void requestStop();
    // Asks the service thread to stop and to cancel what it runs, and waits at
    // most kThreadEndWait for it to end. Waits only the first time.
    void stopThread();
    // Closes the activity log; an error while closing is dropped: the run ends.
    void closeLog();

    // The service thread once startService has started it, else null.
    TqdDLThread* thread() const { return thread_.get(); }

private:
    ManagerServices& services_;
    std::unique_ptr<InstanceLock> lock_;
    std::shared_ptr<TqdDLThread> thread_;
    bool stopped_ = false;
};

} // namespace km
