// km_install_bench [--mib N] [--mid-mib M] [--small-files S] [--dir D] [--rounds R]
//                  [--keep yes] [--big-mib B] [--budget-files F] [--baseline EXE]
//
// Three payloads: N MiB (default 1024) of 16-bit stereo PCM WAV files of
// about 2 MB each (decaying sines plus noise), M MiB (default 1024) of files
// of 20-100 KB cut from such takes, and S (default 5000) files of 4 KB. Each
// is packed into a package archive and a zip at level 6, then timed side by
// side, R times each (best kept), on 1, 2, 8 and all cores (taskset): our
// install, `unzip -o -q`, `bsdtar -xf`, `cp -r` of the extracted tree on the
// same file system (the copy limit) and the install limit (install_limit.h:
// the same entries inflated on every core and written, nothing else).
// One big entry (B MiB, default 4096; 0 skips it): a single stereo sample
// file of B MiB (takes of sound, each followed by silence) packed with the
// archive writer, installed once together with its mono twin; the source,
// the archive and the installed files are deleted afterwards.
// The pool's budget (F entries of 8.3 MB, default 40; 0 skips it): peak RSS
// of the install on 1, 2 and 8 threads against the budget plus a base.
// Every extraction runs as its own process; its peak resident memory (the
// whole installer's) and its minor page faults come from wait4. Reading the
// archive by pread and by a map is compared on one thread for each payload.
// All of it ends in one table. bench/install/run.sh builds and runs it.
#include "install/archive_reader.h"
#include "install/archive_writer.h"
#include "install/entry_inflater.h"
#include "install/package_installer.h"
#include "install_limit.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/unique_fd.h"
#include "testkit/privileged_runner_double.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileBytes = 2 * 1024 * 1024;
constexpr double kRssGoalMiB = 64;

// Lines printed under the table: how reading the archive compares, and the
// big entry's install.
std::vector<std::string> readNotes;
std::string bigNote;

class NullReporter : public km::InstallReporter {
public:
    void setLastAction(std::string_view text) override { last_ = text; }
    std::string lastAction() const override { return last_; }
    void addError(std::string_view line) override {
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    }
    void addNotice(km::PackageNotice notice) override { std::fprintf(stderr, "%s\n", notice.text.c_str()); }

private:
    std::string last_;
};

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A drum-like take: a few struck partials that decay, over a noise floor.
std::string makeWav(std::mt19937& rng) {
    const std::uint32_t dataBytes = kFileBytes - 44;
    const std::uint32_t frames = dataBytes / 4;
    std::string wav;
    wav.reserve(kFileBytes);
    wav += "RIFF";
    put32(wav, 36 + frames * 4);
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 2);
    put32(wav, 44100);
    put32(wav, 44100 * 4);
    put16(wav, 4);
    put16(wav, 16);
    wav += "data";
    put32(wav, frames * 4);

    std::uniform_real_distribution<double> freq(60.0, 900.0);
    std::normal_distribution<double> noise(0.0, 120.0);
    constexpr int kPartials = 4;
    double phase[kPartials] = {};
    double step[kPartials] = {};
    double amp[kPartials] = {};
    double decay[kPartials] = {};
    std::uint32_t nextHit = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (f == nextHit) {
            for (int p = 0; p < kPartials; ++p) {
                step[p] = 2 * M_PI * freq(rng) / 44100.0;
                amp[p] = 9000.0 / (p + 1);
                decay[p] = 0.99985 - 0.00005 * p;
            }
            nextHit += 11025 + static_cast<std::uint32_t>(rng() % 22050);
        }
        double s = 0;
        for (int p = 0; p < kPartials; ++p) {
            s += amp[p] * std::sin(phase[p]);
            phase[p] += step[p];
            amp[p] *= decay[p];
        }
        const auto left =
            static_cast<std::int16_t>(std::lround(std::clamp(s + noise(rng), -32767.0, 32767.0)));
        const auto right =
            static_cast<std::int16_t>(std::lround(std::clamp(0.8 * s + noise(rng), -32767.0, 32767.0)));
        put16(wav, static_cast<std::uint16_t>(left));
        put16(wav, static_cast<std::uint16_t>(right));
    }
    return wav;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    double seconds = 0;
    double cpuSeconds = 0; // user + system
    long maxRssKiB = 0;
    long minorFaults = 0; // pages first touched: memory taken anew
    bool ok = false;
};

// Runs a program (no shell), returns wall time and the child's peak RSS.
Timing timeProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    Timing t;
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
        return t;
    }
    t.seconds = now() - start;
    t.maxRssKiB = usage.ru_maxrss;
    t.minorFaults = usage.ru_minflt;
    t.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

// `threads` 0: as many as the installer chooses.
int installOnly(const std::string& archive, const std::string& dest, unsigned threads) {
    km::Folders folders;
    folders.content = dest;
    km::ActivityLog log;
    log.open(dest + ".log");
    NullReporter reporter;
    km::platform::PrivilegedRunnerDouble runner;
    runner.refuse = true;
    km::InstallContext context{folders, log, reporter, runner};
    context.inflateThreads = threads;
    km::PackageInstaller installer(context);
    return installer.LoadAddon(archive) ? 0 : 1;
}

} // namespace

// Writes a stereo sample file of `mib` MiB: in every 2 MiB, 512 KiB of a
// generated take, then silence. Takes repeat only far apart, beyond the
// reach of deflate, so the archive holds about a quarter of the file.
void writeBigSample(const std::string& path, std::size_t mib) {
    std::mt19937 rng(4096);
    std::vector<std::string> takes;
    for (int i = 0; i < 8; ++i) {
        takes.push_back(makeWav(rng).substr(44, kFileBytes / 4));
    }
    km::AtomicFileWriter file(path);
    const std::string silence(kFileBytes - kFileBytes / 4, '\0');
    const std::size_t blocks = mib * 1024 * 1024 / kFileBytes;
    for (std::size_t i = 0; i < blocks; ++i) {
        file.write(takes[i % takes.size()]);
        file.write(silence);
    }
    file.commit();
}

double fileMB(const std::string& path) {
    std::error_code ec;
    return static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
}

std::string selfPath() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    return exe;
}

std::string budgetNote;

// Entries of about 8.3 MB, each pooled whole, installed on 1, 2 and 8
// threads: the installer's peak RSS against the pool's budget plus the base
// (the peak of installing one small file). The pool counts what its threads
// keep, so the peak stays within the two whatever the thread count.
int benchBudget(const std::string& dir, std::size_t files) {
    const std::string source = dir + "/budget-source";
    const std::string archive = dir + "/0BUDGET.qxp3";
    const std::string tiny = dir + "/0TINY.qxp3";
    std::mt19937 rng(8300);
    km::makeDirs(source);
    for (std::size_t i = 0; i < files; ++i) {
        std::string take;
        while (take.size() < 8300 * 1000) {
            take += makeWav(rng);
        }
        take.resize(8300 * 1000);
        km::writeFileAtomic(source + "/Take " + std::to_string(i) + ".wav", take);
    }
    km::packFolder(source, archive, 6);
    km::removeTree(source);
    km::makeDirs(source);
    km::writeFileAtomic(source + "/one.txt", std::string(4096, 'x'));
    km::packFolder(source, tiny, 6);
    km::removeTree(source);

    const std::string exe = selfPath();
    const std::string out = dir + "/budget-out";
    auto peakMiB = [&](const std::string& what, unsigned threads) {
        km::removeTree(out);
        km::makeDirs(out);
        const Timing t =
            timeProgram({exe, "--install-only", what, out, "--threads", std::to_string(threads)});
        return t.ok ? static_cast<double>(t.maxRssKiB) / 1024.0 : -1.0;
    };
    const double base = peakMiB(tiny, 1);
    const double budget = static_cast<double>(km::kInflateBudget) / 1048576.0;
    int failed = base < 0 ? 1 : 0;
    budgetNote = "pool budget: " + std::to_string(files) + " entries of 8.3 MB, budget " +
                 std::to_string(static_cast<int>(budget)) + " MiB, base " +
                 std::to_string(static_cast<int>(base)) + " MiB (one small file)\n";
    std::printf("\n%s%-8s %12s %16s %8s\n", budgetNote.c_str(), "threads", "peak RSS MiB", "above base MiB",
                "within");
    for (const unsigned threads : {1u, 2u, 8u}) {
        const double peak = peakMiB(archive, threads);
        const bool within = peak >= 0 && peak - base <= budget;
        failed |= within ? 0 : 1;
        char line[128];
        std::snprintf(line, sizeof line, "%-8u %12.1f %16.1f %8s\n", threads, peak, peak - base,
                      within ? "yes" : "NO");
        std::printf("%s", line);
        budgetNote += line;
    }
    km::removeTree(out);
    ::unlink(archive.c_str());
    ::unlink(tiny.c_str());
    return failed;
}

int benchBigEntry(const std::string& dir, std::size_t mib) {
    const std::string source = dir + "/big-source";
    const std::string archive = dir + "/0BIG.qxp3";
    const std::string out = dir + "/big-out";
    const std::string name = "Big Kit _s CS Room.wav";
    km::makeDirs(source);
    double t0 = now();
    writeBigSample(source + "/" + name, mib);
    std::printf("\nbig entry: generated %zu MiB sample in %.1f s\n", mib, now() - t0);
    std::fflush(stdout);
    t0 = now();
    km::packFolder(source, archive, 1);
    km::removeTree(source);
    std::printf("big entry: packed at level 1 in %.1f s, archive %.1f MB\n", now() - t0, fileMB(archive));
    std::fflush(stdout);

    km::makeDirs(out);
    ::sync();
    const Timing t = timeProgram({selfPath(), "--install-only", archive, out});
    const double entryMB = static_cast<double>(mib / 2 * 2) * 1048576.0 / 1e6;
    const double twinMB = fileMB(out + "/Big Kit _c Room.wav");
    const bool complete = fileMB(out + "/" + name) == entryMB && twinMB == entryMB / 2;
    char line[256];
    std::snprintf(
        line, sizeof line,
        "big entry of %zu MiB: install %s in %.1f s (%.1f MB/s of entry, %.1f cpu s), twin %.1f MB, "
        "our peak RSS %.1f MB (goal under %.0f MB)",
        mib, t.ok && complete ? "ok" : "FAILED", t.seconds, entryMB / t.seconds, t.cpuSeconds, twinMB,
        static_cast<double>(t.maxRssKiB) / 1024.0, kRssGoalMiB);
    std::printf("%s\n", line);
    bigNote = line;
    km::removeTree(out);
    ::unlink(archive.c_str());
    return t.ok && complete ? 0 : 1;
}

// The cores a run may use: "0-(n-1)" for taskset.
std::vector<unsigned> coreCounts() {
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    for (const unsigned n : {1u, 2u, 8u})
        if (n < all)
            counts.push_back(n);
    counts.push_back(all);
    return counts;
}

std::vector<std::string> onCores(unsigned cores, std::vector<std::string> args) {
    args.insert(args.begin(), {"taskset", "-c", cores == 1 ? "0" : "0-" + std::to_string(cores - 1)});
    return args;
}

// One line of the closing table: a payload on a number of cores.
struct Row {
    std::string payload;
    unsigned cores = 0;
    double megabytes = 0;
    Timing best[6]; // our install, unzip, bsdtar, cp -r, the install limit, baseline
    bool baseline = false;
};
std::vector<Row> table;

struct Payload {
    std::string name;
    std::string folder; // the extracted tree
    double megabytes = 0;
    std::size_t files = 0;
};

// Writes `files` files made by `make` into `folder`.
template <typename Make>
Payload makePayload(const std::string& name, const std::string& folder, std::size_t files, Make make) {
    km::makeDirs(folder);
    Payload p{name, folder, 0, files};
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < files; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "/%02zu/Take %05zu.wav", i / 1000, i);
        const std::string data = make(i);
        km::makeDirs(folder + "/" + std::string(file + 1, 2));
        km::writeFileAtomic(folder + file, data);
        bytes += data.size();
    }
    p.megabytes = static_cast<double>(bytes) / 1e6;
    return p;
}

// Reads every entry of `archive` on this thread, with the page cache warm:
// by pread into one reused buffer (as the installer does), or straight from
// a map of the whole file. With `inflating`, each entry is inflated too (into
// one reused buffer); without, the bytes are only brought in (pread copies
// them, the map touches every page). Best of three, in archive MB/s.
void compareReads(const std::string& name, const std::string& archive) {
    std::vector<km::ArchiveReader::Extent> extents;
    {
        km::ArchiveReader reader(archive);
        km::ArchiveEntries entries = reader.entries();
        while (entries.next()) {
            if (!entries.entry().parts.finderStore) {
                extents.push_back({entries.entry().offset, entries.entry().size});
            }
        }
    }
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(archive));
    km::EntryInflater inflater;
    std::size_t sink = 0;
    auto use = [&](const std::uint8_t* bytes, std::size_t count, bool inflating) {
        if (inflating) {
            sink += inflater.inflate({bytes, count}) ? inflater.output().size() : 0;
        } else {
            for (std::size_t at = 0; at < count; at += 4096) {
                sink += bytes[at];
            }
        }
    };
    auto byPread = [&](bool inflating) {
        km::ArchiveReader reader(archive);
        std::vector<std::uint8_t> buffer;
        for (const km::ArchiveReader::Extent& e : extents) {
            buffer.resize(std::max<std::size_t>(buffer.size(), e.size));
            reader.readAt(e.offset, buffer.data(), e.size);
            use(buffer.data(), e.size, inflating);
        }
    };
    auto byMap = [&](bool inflating) {
        const km::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map == MAP_FAILED) {
            return;
        }
        ::madvise(map, size, MADV_SEQUENTIAL);
        const auto* bytes = static_cast<const std::uint8_t*>(map);
        for (const km::ArchiveReader::Extent& e : extents) {
            use(bytes + e.offset, e.size, inflating);
        }
        ::munmap(map, size);
    };
    auto best = [&](auto read, bool inflating) {
        double fastest = 0;
        for (int round = 0; round < 4; ++round) { // the first one warms up
            const double t0 = now();
            read(inflating);
            const double t = now() - t0;
            if (round > 0 && (fastest == 0 || t < fastest)) {
                fastest = t;
            }
        }
        return static_cast<double>(size) / 1e6 / fastest;
    };
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-16s read only: pread %8.1f MB/s, mmap %8.1f MB/s; read and inflate: pread %7.1f MB/s, "
                  "mmap %7.1f MB/s",
                  name.c_str(), best(byPread, false), best(byMap, false), best(byPread, true),
                  best(byMap, true));
    readNotes.push_back(line);
    if (sink == 1) {
        std::printf("\n"); // keeps the reads from being left out
    }
}

// Our install against unzip, bsdtar and a plain copy of the extracted tree,
// for each core count; best of `rounds`. `baseline`: another build of this
// program timed in the same rounds.
int benchPayload(const Payload& payload, const std::string& dir, int rounds, const std::string& baseline) {
    const std::string archive = dir + "/0BENCH.qxp3";
    const std::string zip = dir + "/bench.zip";
    double t0 = now();
    km::packFolder(payload.folder, archive, 6);
    std::printf("\n== %s: %zu files, %.1f MB; packed archive at level 6 in %.1f s\n", payload.name.c_str(),
                payload.files, payload.megabytes, now() - t0);
    t0 = now();
    // From inside the tree, so that the zip holds the same relative paths.
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(payload.folder);
    const bool zipped = timeProgram({"zip", "-q", "-r", "-6", zip, "."}).ok;
    std::filesystem::current_path(here);
    if (!zipped) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    std::printf("packed zip at level 6 in %.1f s; archive %.1f MB, zip %.1f MB\n", now() - t0,
                fileMB(archive), fileMB(zip));
    std::fflush(stdout);

    const std::string exe = selfPath();
    const char* names[] = {"our install", "unzip -o -q", "bsdtar -xf", "cp -r", "limit", "baseline"};
    const int contestants = baseline.empty() ? 5 : 6;
    std::printf("%-6s %-12s %9s %9s %9s %9s\n", "cores", "contestant", "MB/s", "its/our s", "cpu s",
                "RSS MB");
    for (const unsigned cores : coreCounts()) {
        Timing best[6];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < contestants; ++k) {
                const std::string out = dir + "/out";
                km::removeTree(out);
                km::makeDirs(out);
                ::sync();
                std::vector<std::string> args;
                switch (k) {
                case 0:
                    args = {exe, "--install-only", archive, out};
                    break;
                case 1:
                    args = {"unzip", "-o", "-q", zip, "-d", out};
                    break;
                case 2:
                    args = {"bsdtar", "-xf", zip, "-C", out};
                    break;
                case 3:
                    args = {"cp", "-r", payload.folder, out + "/tree"};
                    break;
                case 4:
                    args = {exe, "--limit", archive, out};
                    break;
                default:
                    args = {baseline, "--install-only", archive, out};
                    break;
                }
                const Timing t = timeProgram(onCores(cores, args));
                if (!t.ok) {
                    std::fprintf(stderr, "%s failed\n", names[k]);
                    return 1;
                }
                const long rss = std::max(best[k].maxRssKiB, t.maxRssKiB);
                if (best[k].seconds == 0 || t.seconds < best[k].seconds) {
                    best[k] = t;
                }
                best[k].maxRssKiB = rss;
            }
        }
        for (int k = 0; k < contestants; ++k) {
            std::printf("%-6u %-12s %9.1f %9.2f %9.2f %9.1f\n", cores, names[k],
                        payload.megabytes / best[k].seconds, best[k].seconds / best[0].seconds,
                        best[k].cpuSeconds, static_cast<double>(best[k].maxRssKiB) / 1024.0);
        }
        std::fflush(stdout);
        Row row{payload.name, cores, payload.megabytes, {}, contestants == 6};
        std::copy(best, best + 6, row.best);
        table.push_back(row);
    }
    compareReads(payload.name, archive);
    km::removeTree(dir + "/out");
    km::removeTree(zip);
    ::unlink(archive.c_str());
    return 0;
}

// Every payload and core count in one table: the rates, our rate as a ratio
// to each other one, our peak RSS and the pages our install first touched.
void printTable() {
    std::printf("\n%-16s %5s %9s %9s %8s %9s %9s %9s %8s %8s %8s %7s %8s", "payload (MB/s)", "cores", "ours",
                "limit", "x limit", "unzip", "bsdtar", "cp -r", "x unzip", "x bsdtar", "x copy", "RSS MB",
                "faults");
    const bool baseline = !table.empty() && table.front().baseline;
    std::printf(baseline ? " %9s %8s\n" : "\n", "baseline", "x base");
    for (const Row& r : table) {
        auto rate = [&](int k) { return r.megabytes / r.best[k].seconds; };
        auto ratio = [&](int k) { return r.best[k].seconds / r.best[0].seconds; };
        std::printf("%-16s %5u %9.1f %9.1f %8.2f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f %7.1f %8ld",
                    r.payload.c_str(), r.cores, rate(0), rate(4), ratio(4), rate(1), rate(2), rate(3),
                    ratio(1), ratio(2), ratio(3), static_cast<double>(r.best[0].maxRssKiB) / 1024.0,
                    r.best[0].minorFaults);
        if (r.baseline) {
            std::printf(" %9.1f %8.2f", rate(5), ratio(5));
        }
        std::printf("\n");
    }
    std::printf("x: our rate over theirs (above 1: we are faster); x limit is our rate against the install "
                "limit, x copy against cp -r of the extracted tree.\n");
    std::printf("\nreading the archive, one thread, page cache warm (archive MB/s):\n");
    for (const std::string& line : readNotes) {
        std::printf("%s\n", line.c_str());
    }
    if (!budgetNote.empty()) {
        std::printf("\n%s", budgetNote.c_str());
    }
    if (!bigNote.empty()) {
        std::printf("\n%s\n", bigNote.c_str());
    }
}

// Large WAV files of about 2 MB, `mib` MiB in all, and `smallFiles` files of
// 4 KB (the second payload skipped at 0).
int benchManyFiles(const std::string& dir, std::size_t mib, std::size_t midMib, std::size_t smallFiles,
                   int rounds, bool keep, const std::string& baseline) {
    int failed = 0;
    if (mib > 0) {
        std::mt19937 rng(20261214);
        const Payload wav = makePayload("large WAV files", dir + "/wav", mib * 1024 * 1024 / kFileBytes,
                                        [&rng](std::size_t) { return makeWav(rng); });
        failed |= benchPayload(wav, dir, rounds, baseline);
        if (!keep) {
            km::removeTree(wav.folder);
        }
    }
    if (midMib > 0) {
        // Sizes from 20 to 100 KB, 60 KB on average, cut from generated takes.
        const Payload mid = [&] {
            std::mt19937 rng(60000);
            std::vector<std::string> takes;
            for (int i = 0; i < 16; ++i) {
                takes.push_back(makeWav(rng));
            }
            return makePayload("files of 20-100 KB", dir + "/mid", midMib * 1024 * 1024 / 60000,
                               [&takes](std::size_t i) {
                                   const std::size_t size = 20000 + (i * 7919) % 80001;
                                   const std::string& take = takes[i % takes.size()];
                                   return take.substr(44 + (i * 4096) % (take.size() - 44 - size), size);
                               });
        }();
        failed |= benchPayload(mid, dir, rounds, baseline);
        if (!keep) {
            km::removeTree(mid.folder);
        }
    }
    if (smallFiles > 0) {
        // One-shot samples: 4 KB cut from generated takes, so they compress
        // as sound does.
        // The takes are dropped before timing: a forked child starts with
        // the bench's memory, which would count in its peak RSS.
        const Payload small = [&] {
            std::mt19937 rng(4096);
            std::vector<std::string> takes;
            for (int i = 0; i < 16; ++i) {
                takes.push_back(makeWav(rng));
            }
            return makePayload("files of 4 KB", dir + "/small", smallFiles, [&takes](std::size_t i) {
                const std::string& take = takes[i % takes.size()];
                return take.substr(44 + (i * 4096) % (take.size() - 44 - 4096), 4096);
            });
        }();
        failed |= benchPayload(small, dir, rounds, baseline);
        if (!keep) {
            km::removeTree(small.folder);
        }
    }
    return failed;
}

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "--install-only") == 0) {
        const unsigned threads = argc == 6 && std::strcmp(argv[4], "--threads") == 0
                                     ? static_cast<unsigned>(std::atoi(argv[5]))
                                     : 0;
        return installOnly(argv[2], argv[3], threads);
    }
    if (argc == 4 && std::strcmp(argv[1], "--limit") == 0) {
        return km::bench::installLimit(argv[2], argv[3]);
    }
    std::size_t mib = 1024;
    std::size_t midMib = 1024; // on all cores, less would take about as long as starting the program
    int rounds = 3;
    std::string dir;
    bool keep = false;
    std::size_t bigMib = 4096;
    std::size_t smallFiles = 5000;
    std::size_t budgetFiles = 40;
    std::string baseline;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) {
            mib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--mid-mib") == 0) {
            midMib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = std::strcmp(argv[i + 1], "yes") == 0;
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = argv[i + 1];
        } else if (std::strcmp(argv[i], "--small-files") == 0) {
            smallFiles = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--budget-files") == 0) {
            budgetFiles = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--big-mib") == 0) {
            bigMib = std::strtoul(argv[i + 1], nullptr, 10);
        }
    }
    if (dir.empty()) {
        char tmpl[] = "/tmp/km-install-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = tmpl;
    }
    const int many = benchManyFiles(dir, mib, midMib, smallFiles, rounds, keep, baseline);
    const int pooled = budgetFiles > 0 ? benchBudget(dir, budgetFiles) : 0;
    const int big = bigMib > 0 ? benchBigEntry(dir, bigMib) : 0;
    printTable();
    if (!keep) {
        km::removeTree(dir);
    }
    return many != 0 ? many : pooled != 0 ? pooled : big;
}
