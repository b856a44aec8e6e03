// An update of a large library where a few files changed, through the
// service thread against the reference download service: the new archive is
// rebuilt from the staged one plus byte ranges. Prints the bytes on the wire
// as a share of the archive, the update's time beside a full download of the
// same archive at the same rate, and the peak resident memory of each.
//
//   km_delta_bench [--mib 1024] [--files 512] [--changed 5] [--rate MB/s]
//
// --rate limits every reply of the service to that many MB/s (default 50, a
// fast home line; 0: loopback speed). The default run takes about a minute
// and needs about 4 GB in the temporary folder. Build with
// -DKM_BUILD_BENCH=ON in a Release build; the program is bench/transfer/.
#include "bench/support/reference_service.h"
#include "bench_run.h"
#include "install/archive_writer.h"
#include "local/file_io.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace km::bench;

struct Options {
    std::size_t mib = 1024;
    std::size_t files = 512;
    std::size_t changed = 5;
    double rateMBs = 50;
};

// Bytes that do not compress: a window of a block of noise that starts at a
// different place for every file, so that no two files are alike.
std::string fileContents(const std::string& noise, std::size_t index, std::size_t size) {
    std::string out(size, '\0');
    std::size_t at = (index * 7919 * 4099) % noise.size();
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = std::min(size - done, noise.size() - at);
        std::memcpy(out.data() + done, noise.data() + at, count);
        done += count;
        at = 0;
    }
    return out;
}

std::string filePath(const std::string& folder, std::size_t index) {
    char name[96];
    std::snprintf(name, sizeof name, "/Korvane3/Library/%02zu/Take %04zu.wav", index / 64, index);
    return folder + name;
}

// The old and the new archive of the library: `changed` files, spread over
// it, differ; every other one keeps its size too, so that only the trailer of
// its stream tells it apart.
void prepare(const Options& o, const std::string& work, const std::string& oldArchive,
             const std::string& newArchive) {
    std::mt19937 random(20261215);
    std::string noise(std::size_t{4} << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    const std::size_t size = (o.mib << 20) / o.files;
    const std::string folder = work + "/library";
    for (std::size_t i = 0; i < o.files; ++i) {
        km::makeDirs(std::filesystem::path(filePath(folder, i)).parent_path().string());
        km::writeFileAtomic(filePath(folder, i), fileContents(noise, i, size));
    }
    km::packFolder(folder, oldArchive, 0);
    for (std::size_t k = 0; k < o.changed; ++k) {
        const std::size_t i = (k * 2 + 1) * o.files / (o.changed * 2);
        const std::size_t newSize = k % 2 == 0 ? size : size + 4096 * (k + 1);
        km::writeFileAtomic(filePath(folder, i), fileContents(noise, i + o.files, newSize));
    }
    km::packFolder(folder, newArchive, 0);
    km::removeTree(folder);
}

double fileBytes(const std::string& path) {
    std::error_code ec;
    return static_cast<double>(std::filesystem::file_size(path, ec));
}

struct Run {
    RunTimes times;
    double startMiB = 0; // resident before the run
    double peakMiB = 0;  // of the whole run, the install included
    long long wireBytes = 0;
    std::size_t requests = 0;
    bool completed = false;
};

Run runOnce(ThreadHome& home, const km::test::ReferenceService& service, const std::string& id) {
    home.point(id, service.baseUrl() + "packages/" + id + ".qxp3", "2.0");
    resetPeak();
    Run run;
    run.startMiB = residentMiB();
    run.times = runEntry(*home.thread);
    run.peakMiB = peakResidentMiB();
    run.completed = home.thread->Downloads[0].dState.load() == km::kCompleted;
    for (const long long bytes : bytesOfGets(service.log(), id)) {
        run.wireBytes += bytes;
        ++run.requests;
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--mib")
            o.mib = std::strtoul(value, nullptr, 10);
        else if (name == "--files")
            o.files = std::strtoul(value, nullptr, 10);
        else if (name == "--changed")
            o.changed = std::strtoul(value, nullptr, 10);
        else if (name == "--rate")
            o.rateMBs = std::atof(value);
    }
    if (o.files == 0 || o.changed > o.files || o.mib == 0) {
        std::fprintf(stderr, "usage: km_delta_bench [--mib N] [--files N] [--changed N] [--rate MB/s]\n");
        return 2;
    }

    km::test::TempDir work;
    std::printf("preparing a %zu MiB library of %zu files, %zu of them changed...\n", o.mib, o.files,
                o.changed);
    std::fflush(stdout);
    ThreadHome home(work.sub("run"));
    const std::string catalogue = work.sub("catalogue");
    km::makeDirs(catalogue);
    const std::string newArchive = catalogue + "/library.qxp3";
    // The staged archive of the delta package; the full download has none.
    prepare(o, work.path(), home.folders.staging + "/1DELTA.qxp3", newArchive);
    const std::string faults =
        o.rateMBs > 0 ? "rate=" + std::to_string(static_cast<long long>(o.rateMBs * 1e6)) : std::string();
    km::writeFileAtomic(catalogue + "/customers.txt", "KEY-1|Bench|bench@example.com|1DELTA,1FULL\n");
    km::writeFileAtomic(catalogue + "/packages.txt", "1DELTA|Library update|2.0|1 GB|archive:library.qxp3|" +
                                                         faults +
                                                         "\n1FULL|Library download|2.0|1 GB|"
                                                         "archive:library.qxp3|" +
                                                         faults + "\n");
    km::test::ReferenceService service(catalogue);
    const double archive = fileBytes(newArchive);

    const Run delta = runOnce(home, service, "1DELTA");
    const std::string log = km::readWholeFile(home.folders.logPath());
    const std::size_t planned = log.find("Updating [1DELTA]");
    const std::size_t fallback = log.find("Full download of [1DELTA]");
    const Run full = runOnce(home, service, "1FULL");

    const double share = 100.0 * static_cast<double>(delta.wireBytes) / archive;
    std::printf("archive:            %.0f bytes, %zu files, %zu changed, rate %s\n", archive, o.files,
                o.changed, o.rateMBs > 0 ? (std::to_string(o.rateMBs) + " MB/s").c_str() : "unlimited");
    std::printf("plan:               %s\n",
                planned == std::string::npos
                    ? "none"
                    : log.substr(planned, log.find('\n', planned) - planned).c_str());
    if (fallback != std::string::npos)
        std::printf("fallback:           %s\n",
                    log.substr(fallback, log.find('\n', fallback) - fallback).c_str());
    std::printf("update on the wire: %lld bytes in %zu GETs, %.2f%% of the archive (goal at most 1.5%%)\n",
                delta.wireBytes, delta.requests, share);
    std::printf("update:             %.2f s to the proven archive, then %.2f s to install\n",
                delta.times.download, delta.times.install);
    std::printf("full download:      %.2f s for %lld bytes, then %.2f s to install\n", full.times.download,
                full.wireBytes, full.times.install);
    if (o.rateMBs > 0)
        std::printf("at the rate alone:  %.2f s for the update's bytes, %.2f s for the whole archive\n",
                    static_cast<double>(delta.wireBytes) / (o.rateMBs * 1e6), archive / (o.rateMBs * 1e6));
    std::printf("update / full:      %.1f%% of the full download's time (%.1fx faster)\n",
                100.0 * delta.times.download / full.times.download,
                full.times.download / delta.times.download);
    std::printf(
        "peak resident:      to the proven archive: update %.1f MiB, full download %.1f MiB (goal under "
        "64 MB)\n",
        delta.times.downloadPeakMiB, full.times.downloadPeakMiB);
    std::printf("                    with the install: %.1f and %.1f MiB; %.1f MiB before the update\n",
                delta.peakMiB, full.peakMiB, delta.startMiB);
    const std::string errors = home.thread->Errors.get();
    std::printf("errors:             %s\n", errors.empty() ? "none" : errors.c_str());
    return delta.completed && full.completed && planned != std::string::npos && fallback == std::string::npos
               ? 0
               : 1;
}
