// What the transfer benchmarks share: a service thread on a home of its own,
// one install run of a download table entry timed by its phases, the peak
// resident memory of the process, and the bytes the reference service sent.
#pragma once

#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"
#include "transfer/service_thread.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace km::bench {

class NoAdmin : public platform::PrivilegedRunner {
public:
    bool runAsAdmin(const std::vector<platform::CommandLine>&) override { return true; }
};

// A memory figure of /proc/self/status in MiB ("VmHWM:", "VmRSS:").
inline double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::atof(line.c_str() + field.size()) / 1024.0;
    return -1;
}

// Peak resident memory in MiB.
inline double peakResidentMiB() {
    return statusMiB("VmHWM:");
}

// Resident memory now in MiB.
inline double residentMiB() {
    return statusMiB("VmRSS:");
}

// Starts the peak over, so that what came before does not count.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A service thread on a home below `root`, with its log open.
struct ThreadHome {
    explicit ThreadHome(const std::string& root) {
        folders = Folders::forHome(root + "/home", root + "/home/Documents");
        folders.content = root + "/home/content";
        folders.applications = root + "/home/Applications";
        folders.aaxSystem = root + "/aax";
        for (const std::string& dir : {folders.installer, folders.staging, folders.content,
                                       folders.components, folders.vst, folders.applications})
            makeDirs(dir);
        log.open(folders.logPath());
        thread = TqdDLThread::start(folders, log, admin);
    }
    ~ThreadHome() {
        thread->ServiceStop = true;
        thread->waitForEnd(std::chrono::seconds(30));
        thread.reset();
        log.close();
    }
    ThreadHome(const ThreadHome&) = delete;
    ThreadHome& operator=(const ThreadHome&) = delete;

    // Puts one package in entry 0.
    void point(const std::string& id, const std::string& url, const std::string& version) {
        TqdDownload& entry = thread->Downloads[0];
        entry.InUse = true;
        entry.dName = id;
        entry.Version = version;
        entry.URL = url;
    }

    Folders folders;
    ActivityLog log;
    std::shared_ptr<NoAdmin> admin = std::make_shared<NoAdmin>();
    std::shared_ptr<TqdDLThread> thread;
};

struct RunTimes {
    double download = 0;        // seconds at dState 1
    double install = 0;         // from there to the run's end
    double downloadPeakMiB = 0; // peak resident memory when the download ended
};

// Starts an install run of entry 0 and waits for its end.
inline RunTimes runEntry(TqdDLThread& thread) {
    using namespace std::chrono;
    TqdDownload& entry = thread.Downloads[0];
    entry.dState = kPending;
    thread.dldCommand = kCommandInstallRun;
    while (entry.dState.load() != kDownloading && thread.dldCommand.load() != kCommandRunFinished)
        std::this_thread::sleep_for(microseconds(200));
    const auto begin = steady_clock::now();
    while (entry.dState.load() == kDownloading)
        std::this_thread::sleep_for(microseconds(200));
    const auto downloaded = steady_clock::now();
    const double downloadPeak = peakResidentMiB();
    while (thread.dldCommand.load() != kCommandRunFinished)
        std::this_thread::sleep_for(milliseconds(1));
    thread.dldCommand = kCommandIdle;
    return {duration<double>(downloaded - begin).count(),
            duration<double>(steady_clock::now() - downloaded).count(), downloadPeak};
}

// The body bytes of every GET of package `id` in the service's log, in order.
inline std::vector<long long> bytesOfGets(const std::string& serviceLog, const std::string& id) {
    std::vector<long long> bytes;
    std::istringstream lines(serviceLog);
    std::string line;
    const std::string prefix = "GET /packages/" + id + ".qxp3 ";
    while (std::getline(lines, line))
        if (line.starts_with(prefix))
            bytes.push_back(std::atoll(line.c_str() + line.rfind(' ') + 1));
    return bytes;
}

} // namespace km::bench
