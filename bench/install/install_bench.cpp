// km_install_bench [--mib N] [--dir D] [--rounds R] [--keep yes] [--big-mib B]
//                  [--baseline EXE]
//
// Many files: generates N MiB (default 1024) of 16-bit stereo PCM WAV files
// of about 2 MB each (decaying sines plus noise), packs them into a package
// archive and a zip at level 6, then times, side by side and R times each
// (best kept): our install, `unzip -o -q` and `bsdtar -xf`.
// One big entry (B MiB, default 4096; 0 skips it): a single stereo sample
// file of B MiB (takes of sound, each followed by silence) packed with the
// archive writer, installed once together with its mono twin; the source,
// the archive and the installed files are deleted afterwards.
// Every extraction runs as its own process; its peak resident memory (the
// whole installer's) comes from wait4.
#include "install/archive_writer.h"
#include "install/package_installer.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "platform/privileged_runner_double.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileBytes = 2 * 1024 * 1024;
constexpr double kRssGoalMiB = 64;

class NullReporter : public km::InstallReporter {
public:
    void setLastAction(std::string_view text) override { last_ = text; }
    std::string lastAction() const override { return last_; }
    void addError(std::string_view line) override {
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    }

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
    t.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

int installOnly(const std::string& archive, const std::string& dest) {
    km::Folders folders;
    folders.content = dest;
    km::ActivityLog log;
    log.open(dest + ".log");
    NullReporter reporter;
    km::platform::PrivilegedRunnerDouble runner;
    runner.refuse = true;
    km::PackageInstaller installer(km::InstallContext{folders, log, reporter, runner});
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
    std::printf("big entry: install %s in %.1f s (%.1f MB/s of entry, %.1f cpu s), twin %.1f MB\n",
                t.ok && complete ? "ok" : "FAILED", t.seconds, entryMB / t.seconds, t.cpuSeconds, twinMB);
    std::printf("big entry: our peak RSS %.1f MB (goal under %.0f MB)\n",
                static_cast<double>(t.maxRssKiB) / 1024.0, kRssGoalMiB);
    km::removeTree(out);
    ::unlink(archive.c_str());
    return t.ok && complete ? 0 : 1;
}

// Our install against unzip and bsdtar on N MiB of WAV files; the inputs
// stay in `dir` when `keep`. `baseline`: another build of this program
// (e.g. an earlier version) timed in the same rounds.
int benchManyFiles(const std::string& dir, std::size_t mib, int rounds, bool keep,
                   const std::string& baseline) {
    const std::string payload = dir + "/payload";
    const std::string archive = dir + "/0BENCH.qxp3";
    const std::string zip = dir + "/bench.zip";
    km::makeDirs(payload);

    const std::size_t files = mib * 1024 * 1024 / kFileBytes;
    std::printf("generating %zu WAV files of %zu bytes in %s\n", files, kFileBytes, dir.c_str());
    std::fflush(stdout);
    std::mt19937 rng(20261214);
    for (std::size_t i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Take %04zu.wav", i);
        km::writeFileAtomic(payload + name, makeWav(rng));
    }
    const double payloadMB = static_cast<double>(files * kFileBytes) / 1e6;

    double t0 = now();
    km::packFolder(payload, archive, 6);
    std::printf("packed archive at level 6 in %.1f s\n", now() - t0);
    t0 = now();
    if (!timeProgram({"zip", "-q", "-r", "-j", "-6", zip, payload}).ok) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    std::printf("packed zip at level 6 in %.1f s\n", now() - t0);
    std::fflush(stdout);

    const std::string exe = selfPath();

    Timing best[4];
    const char* names[4] = {"our install", "unzip -o -q", "bsdtar -xf", "baseline"};
    const int contestants = baseline.empty() ? 3 : 4;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < contestants; ++k) {
            const std::string out = dir + "/out";
            km::removeTree(out);
            km::makeDirs(out);
            ::sync();
            Timing t;
            if (k == 0) {
                t = timeProgram({exe, "--install-only", archive, out});
            } else if (k == 3) {
                t = timeProgram({baseline, "--install-only", archive, out});
            } else if (k == 1) {
                t = timeProgram({"unzip", "-o", "-q", zip, "-d", out});
            } else {
                t = timeProgram({"bsdtar", "-xf", zip, "-C", out});
            }
            if (!t.ok) {
                std::fprintf(stderr, "%s failed\n", names[k]);
                return 1;
            }
            std::printf("round %d %-12s %7.2f s %8.1f MB/s\n", r + 1, names[k], t.seconds,
                        payloadMB / t.seconds);
            std::fflush(stdout);
            const long rss = std::max(best[k].maxRssKiB, t.maxRssKiB);
            const double cpu =
                best[k].cpuSeconds == 0 ? t.cpuSeconds : std::min(best[k].cpuSeconds, t.cpuSeconds);
            if (best[k].seconds == 0 || t.seconds < best[k].seconds) {
                best[k] = t;
            }
            best[k].maxRssKiB = rss;
            best[k].cpuSeconds = cpu;
        }
    }
    km::removeTree(dir + "/out");

    std::printf("\npayload %.1f MB in %zu files; archive %.1f MB\n", payloadMB, files,
                static_cast<double>(std::filesystem::file_size(archive)) / 1e6);
    for (int k = 0; k < contestants; ++k) {
        std::printf("%-12s %8.1f MB/s wall, %8.1f MB/s per cpu second (best of %d)\n", names[k],
                    payloadMB / best[k].seconds, payloadMB / best[k].cpuSeconds, rounds);
    }
    std::printf("ratio to unzip  %.2f (goal 2.5)\n", best[1].seconds / best[0].seconds);
    std::printf("ratio to bsdtar %.2f (goal 1.3)\n", best[2].seconds / best[0].seconds);
    std::printf("cpu-time ratios: to unzip %.2f, to bsdtar %.2f\n", best[1].cpuSeconds / best[0].cpuSeconds,
                best[2].cpuSeconds / best[0].cpuSeconds);
    std::printf("our peak RSS %.1f MB (goal under %.0f MB)\n",
                static_cast<double>(best[0].maxRssKiB) / 1024.0, kRssGoalMiB);
    std::fflush(stdout);
    if (!keep) {
        km::removeTree(payload);
        km::removeTree(zip);
        ::unlink(archive.c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--install-only") == 0) {
        return installOnly(argv[2], argv[3]);
    }
    std::size_t mib = 1024;
    int rounds = 3;
    std::string dir;
    bool keep = false;
    std::size_t bigMib = 4096;
    std::string baseline;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) {
            mib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = std::strcmp(argv[i + 1], "yes") == 0;
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = argv[i + 1];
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
    const int many = mib > 0 ? benchManyFiles(dir, mib, rounds, keep, baseline) : 0;
    const int big = bigMib > 0 ? benchBigEntry(dir, bigMib) : 0;
    if (!keep) {
        km::removeTree(dir);
    }
    return many != 0 ? many : big;
}
