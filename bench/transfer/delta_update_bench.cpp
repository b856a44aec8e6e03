// Updates of libraries of 1,000, 10,000 and 100,000 entries where 1 % of the
// entries changed (keeping their size, so that only the trailers of their
// streams tell them apart) and 0.1 % were added and as many removed, through
// the service thread: against the reference download service and against
// the system's nginx and apache serving the archive as a static file. For each, the
// bytes on the wire as a share of the archive, the requests, the time to the
// proven archive beside a full download from the same server, and the peak
// resident memory of the update with its install (version 1.0 installed and
// recorded before: its files stand, the unchanged ones are left) and of the full download
// with its install (no recorded version: a plain install), in MiB and as the
// growth above the run's base per entry of the library (B/e; "dl": the
// update's peak when its download ended).
//
//   km_delta_bench [--counts 1000,10000,100000] [--rate MB/s]
//
// --rate limits every reply of the reference service to that many MB/s
// (default 0: loopback speed); nginx and apache answer at loopback speed. Entries are
// 64 KiB at 1,000, 24 KiB at 10,000 and 8 KiB at 100,000, so that the default
// run takes a few minutes and about 4 GB in the temporary folder. Build with
// -DKM_BUILD_BENCH=ON in a Release build; the program is bench/transfer/.
#include "bench_run.h"
#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "install/package_installer.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "testkit/apache_server.h"
#include "testkit/nginx_server.h"
#include "testkit/reference_service.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <vector>

namespace {

using namespace km::bench;

std::size_t entryBytesFor(std::size_t count) {
    return count <= 1000 ? 64 * 1024 : count <= 10000 ? 24 * 1024 : 8 * 1024;
}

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
    std::snprintf(name, sizeof name, "/Korvane3/Library/%03zu/Take %06zu.wav", index / 256, index);
    return folder + name;
}

// The old and the new archive of a library of `count` entries.
void prepare(std::size_t count, const std::string& work, const std::string& oldArchive,
             const std::string& newArchive) {
    std::mt19937 random(20261215);
    std::string noise(std::size_t{4} << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    const std::size_t size = entryBytesFor(count);
    const std::string folder = work + "/library";
    for (std::size_t i = 0; i < count; ++i) {
        km::makeDirs(std::filesystem::path(filePath(folder, i)).parent_path().string());
        km::writeFileAtomic(filePath(folder, i), fileContents(noise, i, size));
    }
    km::packFolder(folder, oldArchive, 0);
    const std::size_t changed = std::max<std::size_t>(count / 100, 1);
    const std::size_t moved = std::max<std::size_t>(count / 1000, 1);
    for (std::size_t k = 0; k < changed; ++k) {
        const std::size_t i = (k * 2 + 1) * count / (changed * 2);
        km::writeFileAtomic(filePath(folder, i), fileContents(noise, i + count, size));
    }
    for (std::size_t k = 0; k < moved; ++k) {
        ::unlink(filePath(folder, k * count / moved + 3).c_str());
        km::makeDirs(std::filesystem::path(filePath(folder, count + k)).parent_path().string());
        km::writeFileAtomic(filePath(folder, count + k), fileContents(noise, count * 2 + k, size));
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
    double baseMiB = 0; // resident before the run
    double peakMiB = 0; // of the whole run, the install included
    long long wireBytes = 0;
    std::size_t requests = 0;
    bool completed = false;
    std::string fallback; // "Full download of ..." when the update gave up
};

// A run of package `id` from `url`; `sent` gives the server's GETs of it.
template <typename Sent>
Run runOnce(ThreadHome& home, const std::string& id, const std::string& url, Sent sent) {
    home.point(id, url, "2.0");
    // What earlier runs freed goes back first, so that it is not taken again unseen.
    ::malloc_trim(0);
    resetPeak();
    Run run;
    run.baseMiB = residentMiB();
    run.times = runEntry(*home.thread);
    run.peakMiB = peakResidentMiB();
    run.completed = home.thread->Downloads[0].dState.load() == km::kCompleted;
    for (const long long bytes : sent(id)) {
        run.wireBytes += bytes;
        ++run.requests;
    }
    const std::string log = km::readWholeFile(home.folders.logPath());
    const std::size_t fallback = log.find("Full download of [" + id + "]");
    if (fallback != std::string::npos)
        run.fallback = log.substr(fallback, log.find('\n', fallback) - fallback);
    km::removeTree(home.folders.content);
    km::makeDirs(home.folders.content);
    return run;
}

class QuietReporter : public km::InstallReporter {
public:
    void setLastAction(std::string_view text) override { last_ = text; }
    std::string lastAction() const override { return last_; }
    void addError(std::string_view line) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    void addNotice(km::PackageNotice) override {}

private:
    std::string last_;
};

// Version 1.0 of package `id` installed from its staged archive and recorded.
void installOld(ThreadHome& home, const std::string& id, const std::string& staged) {
    QuietReporter reporter;
    km::InstallContext context{home.folders, home.log, reporter, *home.admin};
    if (!km::PackageInstaller(context).installStaged(id))
        std::fprintf(stderr, "the old version of %s did not install\n", id.c_str());
    km::noteStagedVersion(staged, "1.0", std::filesystem::file_size(staged));
    km::IniFile record(home.folders.installRecordPath());
    record.writeString(km::kRecordPackages, id, "1.0");
    record.updateFile();
}

struct Row {
    std::size_t entries = 0;
    std::string server;
    double archive = 0;
    Run delta;
    Run full;
};

// Peak resident memory above the run's base, per entry of the library.
double bytesPerEntry(double peakMiB, const Run& run, std::size_t entries) {
    return (peakMiB - run.baseMiB) * 1024 * 1024 / static_cast<double>(entries);
}

void printRow(const Row& r) {
    std::printf("%8zu %-10s %10.1f %11.2f %7.2f%% %6zu %9.2f %9.2f %8.1f %8.1f %8.0f %8.0f %8.0f %s\n",
                r.entries, r.server.c_str(), r.archive / 1e6, static_cast<double>(r.delta.wireBytes) / 1e6,
                100.0 * static_cast<double>(r.delta.wireBytes) / r.archive, r.delta.requests,
                r.delta.times.download, r.full.times.download, r.delta.peakMiB, r.full.peakMiB,
                bytesPerEntry(r.delta.times.downloadPeakMiB, r.delta, r.entries),
                bytesPerEntry(r.delta.peakMiB, r.delta, r.entries),
                bytesPerEntry(r.full.peakMiB, r.full, r.entries),
                !r.delta.completed         ? "FAILED"
                : r.delta.fallback.empty() ? "delta"
                                           : r.delta.fallback.c_str());
    std::fflush(stdout);
}

int benchCount(std::size_t count, double rateMBs, std::vector<Row>& rows) {
    km::test::TempDir work;
    std::printf("preparing a library of %zu entries of %zu bytes...\n", count, entryBytesFor(count));
    std::fflush(stdout);
    ThreadHome home(work.sub("run"));
    const std::string catalogue = work.sub("catalogue");
    km::makeDirs(catalogue + "/packages");
    const std::string newArchive = catalogue + "/packages/library.qxp3";
    const std::string oldArchive = work.sub("old.qxp3");
    prepare(count, work.path(), oldArchive, newArchive);
    // The old version staged, installed and recorded: the run is an update
    // of what stands on disk.
    auto stage = [&](const std::string& id) {
        const std::string staged = home.folders.staging + "/" + id + ".qxp3";
        std::filesystem::copy_file(oldArchive, staged, std::filesystem::copy_options::overwrite_existing);
        installOld(home, id, staged);
    };
    const std::string faults =
        rateMBs > 0 ? "rate=" + std::to_string(static_cast<long long>(rateMBs * 1e6)) : std::string();
    km::writeFileAtomic(catalogue + "/customers.txt", "KEY-1|Bench|bench@example.com|1DELTA,1FULL\n");
    km::writeFileAtomic(catalogue + "/packages.txt",
                        "1DELTA|Library update|2.0|1 GB|archive:packages/library.qxp3|" + faults +
                            "\n1FULL|Library download|2.0|1 GB|archive:packages/library.qxp3|" + faults +
                            "\n");
    const double archive = fileBytes(newArchive);
    int failed = 0;
    {
        km::test::ReferenceService service(catalogue);
        auto sent = [&](const std::string& id) { return bytesOfGets(service.log(), id); };
        stage("1DELTA");
        Row row{count, "reference", archive, {}, {}};
        row.delta = runOnce(home, "1DELTA", service.baseUrl() + "packages/1DELTA.qxp3", sent);
        row.full = runOnce(home, "1FULL", service.baseUrl() + "packages/1FULL.qxp3", sent);
        printRow(row);
        failed |= row.delta.completed && row.full.completed ? 0 : 1;
        rows.push_back(row);
    }
    // The web servers serve the same file under the names of their runs,
    // with its digest; it was written an hour ago, as published archives are
    // (apache gives a file changed within the last second a weak validator).
    const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimes(newArchive.c_str(), hourAgo);
    const std::string digest = km::reprDigestValue(km::sha256OfFile(newArchive));
    struct Server {
        std::string name;
        std::string program;
        std::string idStart; // of its packages' ids
    };
    const std::vector<Server> servers = {{"nginx", km::test::NginxServer::program(), "2"},
                                         {"apache", km::test::ApacheServer::program(), "3"}};
    for (const Server& s : servers) {
        if (s.program.empty()) {
            std::printf("%s is not installed: skipped\n", s.name.c_str());
            continue;
        }
        for (const char* kind : {"DELTA", "FULL"})
            std::filesystem::create_hard_link(newArchive,
                                              catalogue + "/packages/" + s.idStart + kind + ".qxp3");
        std::unique_ptr<km::test::WebServerProcess> server;
        if (s.name == "nginx")
            server = std::make_unique<km::test::NginxServer>(
                s.program, catalogue,
                "    location /packages/ {\n      add_header Repr-Digest \"" + digest + "\";\n    }\n");
        else
            server = std::make_unique<km::test::ApacheServer>(
                s.program, catalogue,
                "<Location \"/packages/\">\n  Header set Repr-Digest \"" + digest + "\"\n</Location>\n");
        const std::string error = server->start();
        if (!error.empty()) {
            std::printf("%s did not start: %s\n", s.name.c_str(), error.c_str());
            failed = 1;
            continue;
        }
        auto sent = [&](const std::string& id) {
            std::vector<long long> bytes;
            for (const auto& r : server->requests())
                if (r.method == "GET" && r.path == "/packages/" + id + ".qxp3")
                    bytes.push_back(static_cast<long long>(r.bytesSent));
            return bytes;
        };
        stage(s.idStart + "DELTA");
        Row row{count, s.name, archive, {}, {}};
        row.delta =
            runOnce(home, s.idStart + "DELTA", server->url("/packages/" + s.idStart + "DELTA.qxp3"), sent);
        row.full =
            runOnce(home, s.idStart + "FULL", server->url("/packages/" + s.idStart + "FULL.qxp3"), sent);
        printRow(row);
        failed |= row.delta.completed && row.full.completed ? 0 : 1;
        rows.push_back(row);
    }
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts = {1000, 10000, 100000};
    double rateMBs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--counts") {
            counts.clear();
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::strtoul(item.c_str(), nullptr, 10));
        } else if (name == "--rate") {
            rateMBs = std::atof(value);
        }
    }
    std::vector<Row> rows;
    int failed = 0;
    for (const std::size_t count : counts)
        failed |= benchCount(count, rateMBs, rows);
    std::printf(
        "\n1 %% of the entries changed (same sizes), 0.1 %% added and 0.1 %% removed; goal: at most 5 %% "
        "of the archive fetched\n");
    std::printf("%8s %-10s %10s %11s %8s %6s %9s %9s %8s %8s %8s %8s %8s %s\n", "entries", "server",
                "archive MB", "fetched MB", "share", "GETs", "update s", "full s", "RSS MiB", "full RSS",
                "dl B/e", "upd B/e", "full B/e", "outcome");
    for (const Row& r : rows)
        printRow(r);
    return failed;
}
