// Downloads and installs one large package from the reference download
// service over loopback through the service thread, and prints the download
// rate beside the ceiling that one 1 ms pause per 32 KiB piece allows, and the
// peak resident memory of the run. The service vouches for the archive with a
// Repr-Digest, so the rate includes hashing every byte as it arrives.
//
// Then the same archive once more, cut by the service at 90 % and resumed by
// a second run: the bytes on the wire of both runs, from the service's log.
//
//   km_transfer_bench [size in MiB, default 1024]

#include "bench_run.h"
#include "install/archive_writer.h"
#include "local/file_io.h"
#include "testkit/reference_service.h"
#include "transfer/http_client.h"
#include "transfer/service_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace km::bench;

// A package folder of `mib` MiB in 4 MiB files of bytes that do not compress,
// packed without compression, so the archive is as large as its contents.
std::string prepareArchive(const km::test::TempDir& work, int mib, std::int64_t& size) {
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
    size = static_cast<std::int64_t>(
        std::ifstream(catalogue + "/big.qxp3", std::ios::binary | std::ios::ate).tellg());
    // The same archive once more, cut at 90 % of every reply.
    km::writeFileAtomic(catalogue + "/customers.txt", "KEY-1|Bench|bench@example.com|1BIG,1CUT\n");
    km::writeFileAtomic(catalogue + "/packages.txt", "1BIG|Big package|1.0|1 GB|archive:big.qxp3|\n"
                                                     "1CUT|Cut package|1.0|1 GB|archive:big.qxp3|cut=" +
                                                         std::to_string(size * 9 / 10) + "\n");
    return catalogue;
}

} // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
    km::test::TempDir work;
    std::printf("preparing a %d MiB archive...\n", mib);
    std::int64_t archiveSize = 0;
    const std::string catalogue = prepareArchive(work, mib, archiveSize);
    km::test::ReferenceService service(catalogue);

    ThreadHome home(work.sub("run"));
    auto& thread = home.thread;
    home.point("1BIG", service.baseUrl() + "packages/1BIG.qxp3", "1.0");
    km::TqdDownload& entry = thread->Downloads[0];

    resetPeak();
    const double peakBefore = peakResidentMiB();
    const RunTimes fresh = runEntry(*thread);
    const double peak = peakResidentMiB();

    const double downloadSeconds = fresh.download;
    const double installSeconds = fresh.install;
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
    const bool freshDone = entry.dState.load() == km::kCompleted;

    // Cut at 90 %, then resumed by the next run.
    entry.dName = "1CUT";
    entry.URL = service.baseUrl() + "packages/1CUT.qxp3";
    runEntry(*thread);
    const int cutState = entry.dState.load();
    const RunTimes resumed = runEntry(*thread);
    const std::vector<long long> gets = bytesOfGets(service.log(), "1CUT");
    long long wire = 0;
    for (const long long bytes : gets)
        wire += bytes;
    std::printf("cut at 90 %%:       entry state %d (5 = failed), %lld bytes on the wire\n", cutState,
                gets.empty() ? 0LL : gets.front());
    std::printf(
        "resumed:           entry state %d, %lld bytes on the wire (%.1f%% of the archive) in %.2f s\n",
        entry.dState.load(), gets.size() > 1 ? gets.back() : 0LL,
        gets.size() > 1 ? 100.0 * static_cast<double>(gets.back()) / static_cast<double>(archiveSize) : 0.0,
        resumed.download);
    std::printf("both runs:         %lld bytes for a %lld-byte archive (%.1f%%), %zu GETs\n", wire,
                static_cast<long long>(archiveSize),
                100.0 * static_cast<double>(wire) / static_cast<double>(archiveSize), gets.size());
    std::printf("errors:            %s\n",
                thread->Errors.get().empty() ? "none" : thread->Errors.get().c_str());

    return freshDone && entry.dState.load() == km::kCompleted ? 0 : 1;
}
