// Downloads and installs one large package from the reference download
// service over loopback through the service thread, and prints the download
// rate beside the ceiling that one 1 ms pause per 32 KiB piece allows, and the
// peak resident memory of the run.
//
//   km_transfer_bench [size in MiB, default 1024]

#include "install/archive_writer.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"
#include "tests/support/reference_service.h"
#include "transfer/http_client.h"
#include "transfer/service_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;

class NoAdmin : public km::platform::PrivilegedRunner {
public:
    bool runAsAdmin(const std::vector<km::platform::CommandLine>&) override { return true; }
};

// Peak resident memory in MiB (VmHWM).
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// Starts the peak over, so that preparing the archive does not count.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A package folder of `mib` MiB in 4 MiB files of bytes that do not compress,
// packed without compression, so the archive is as large as its contents.
std::string prepareArchive(const km::test::TempDir& work, int mib) {
    const std::string folder = work.sub("pkg/Korvane3/big");
    km::makeDirs(folder);
    std::mt19937 random(42);
    std::string block(4u << 20, '\0');
    for (char& c : block)
        c = static_cast<char>(random() & 0xFF);
    for (int i = 0; i * 4 < mib; ++i) {
        const int part = std::min(4, mib - i * 4);
        km::writeFileAtomic(folder + "/part-" + std::to_string(1000 + i) + ".bin",
                            std::string_view(block).substr(0, static_cast<std::size_t>(part) << 20));
    }
    const std::string catalogue = work.sub("catalogue");
    km::makeDirs(catalogue);
    km::packFolder(work.sub("pkg"), catalogue + "/big.qxp3", 0);
    km::removeTree(work.sub("pkg"));
    km::writeFileAtomic(catalogue + "/customers.txt", "KEY-1|Bench|bench@example.com|1BIG\n");
    km::writeFileAtomic(catalogue + "/packages.txt", "1BIG|Big package|1.0|1 GB|archive:big.qxp3|\n");
    return catalogue;
}

} // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
    km::test::TempDir work;
    std::printf("preparing a %d MiB archive...\n", mib);
    const std::string catalogue = prepareArchive(work, mib);
    const std::int64_t archiveSize = static_cast<std::int64_t>(
        std::ifstream(catalogue + "/big.qxp3", std::ios::binary | std::ios::ate).tellg());
    km::test::ReferenceService service(catalogue);

    km::Folders folders = km::Folders::forHome(work.sub("home"), work.sub("home/Documents"));
    folders.content = work.sub("home/content");
    folders.applications = work.sub("home/Applications");
    folders.aaxSystem = work.sub("aax");
    for (const std::string& dir : {folders.installer, folders.staging, folders.content, folders.components,
                                   folders.vst, folders.applications})
        km::makeDirs(dir);
    km::ActivityLog log;
    log.open(folders.logPath());
    NoAdmin admin;
    auto thread = km::TqdDLThread::start(folders, log, admin);
    km::TqdDownload& entry = thread->Downloads[0];
    entry.InUse = true;
    entry.dName = "1BIG";
    entry.Version = "1.0";
    entry.URL = service.baseUrl() + "packages/1BIG.qxp3";

    resetPeak();
    const double peakBefore = peakResidentMiB();
    thread->dldCommand = 3;
    while (entry.dState.load() != km::kDownloading && thread->dldCommand.load() != -1)
        std::this_thread::sleep_for(microseconds(200));
    const auto downloadBegin = steady_clock::now();
    while (entry.dState.load() == km::kDownloading)
        std::this_thread::sleep_for(microseconds(200));
    const auto downloadEnd = steady_clock::now();
    while (thread->dldCommand.load() != -1)
        std::this_thread::sleep_for(milliseconds(1));
    const auto installEnd = steady_clock::now();
    const double peak = peakResidentMiB();

    const double downloadSeconds = duration<double>(downloadEnd - downloadBegin).count();
    const double installSeconds = duration<double>(installEnd - downloadEnd).count();
    const auto pieces = (archiveSize + km::HttpClient::kPieceSize - 1) / km::HttpClient::kPieceSize;
    const double ceiling = static_cast<double>(archiveSize) / (static_cast<double>(pieces) * 1e-3) / 1e6;
    const double rate = static_cast<double>(archiveSize) / downloadSeconds / 1e6;

    std::printf("archive:           %lld bytes (%lld pieces of 32 KiB)\n",
                static_cast<long long>(archiveSize), static_cast<long long>(pieces));
    std::printf("download:          %.2f s, %.1f MB/s (ceiling of 1 ms per piece: %.1f MB/s, %.0f%%)\n",
                downloadSeconds, rate, ceiling, 100.0 * rate / ceiling);
    std::printf("last dldSpeed:     %d kB/s\n", thread->dldSpeed.load());
    std::printf("install:           %.2f s, entry state %d (2 = completed)\n", installSeconds,
                entry.dState.load());
    std::printf("peak resident:     %.1f MiB (%.1f MiB before the run)\n", peak, peakBefore);
    std::printf("errors:            %s\n",
                thread->Errors.get().empty() ? "none" : thread->Errors.get().c_str());

    thread->ServiceStop = true;
    thread->waitForEnd(seconds(30));
    thread.reset();
    log.close();
    return entry.dState.load() == km::kCompleted ? 0 : 1;
}
