/*
 * Runs the real install command round after round against a local download service that
 * misbehaves, may kill or interrupt it on the way, and checks what is left on disk. runRound draws
 * a round from the seed, raises package versions, serves the archives with faults and runs the
 * install. It then compares the install record with the installed files, and a run without faults
 * must bring every package up to date. The home folder and the package generations carry over from
 * round to round, so a round out of order first goes through bringTo. Broken expectations are
 * collected as text, so one round can report several.
 */
#include "tests/cli/fault_soak.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/settings.h"
#include "testkit/reference_service.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_for.h"
#include "tests/cli/cli_process.h"
#include "tools/download_service/catalogue.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace km::test::soak {

namespace {

// The catalogue's customer and the environment of the run both use this key, so the two cannot
// drift apart.
constexpr const char* kKey = "SOAK-4410-KORV-FAULTS";
constexpr const char* kContent = "Soak Content";

// Steps back one newline at a time, so a shortened result begins with a newline: tail("a\nb\nc",
// 1) gives "\nc". A newline at the very end counts as one of the lines. Text with fewer lines
// comes back whole.
std::string tail(const std::string& text, std::size_t lines) {
    std::size_t at = text.size();
    while (lines > 0 && at > 0) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) {
            at = 0;
            break;
        }
        --lines;
    }
    return text.substr(at);
}

// ".partial.info" needs its own test because such a name does not end in ".partial". ".tmp" may
// stand anywhere in the name, since something can follow it.
bool isTemporary(const std::string& name) {
    return name.ends_with(".partial") || name.ends_with(".partial.info") ||
           name.find(".tmp") != std::string::npos || name.starts_with(".download-");
}

} // namespace

// The home folder is prepared once and then lives through all rounds. sllink.txt has to be there
// before the first install, because destination() expects content packages in the folder it names.
FaultSoak::FaultSoak(Options options)
    : options_(std::move(options)), tmp_(std::make_unique<TempDir>("km-soak")) {
    packages_ = soakPackages();
    // Runs parallel to packages_: the same index means the same package, and generation 0 is the
    // first version offered.
    generations_.assign(packages_.size(), 0);
    makeDirs(home() + "/Music/Korvane3");
    writeFileAtomic(home() + "/Music/Korvane3/sllink.txt", std::string("~/") + kContent + "\n");
    makeDirs(tmp_->sub("output"));
}

FaultSoak::~FaultSoak() = default;

std::string FaultSoak::home() const {
    return tmp_->sub("home");
}

// Must agree with where the program installs each kind of package, since checkRecord looks for the
// files here. The empty result is reached only by a value outside the enum.
std::string FaultSoak::destination(const SoakPackage& package) const {
    switch (package.place) {
    case Place::content:
        return home() + "/" + kContent;
    case Place::components:
        return home() + "/Library/Audio/Plug-Ins/Components";
    case Place::vst:
        return home() + "/Library/Audio/Plug-Ins/VST";
    }
    return {};
}

// Used both to build an archive and to check what was installed from it, so the same seed, package
// and generation must give the same bytes each time.
std::vector<ArchiveFile> FaultSoak::contents(std::size_t package, int generation) const {
    return versionFiles(options_.seed, package, packages_[package], generation);
}

// Builds each version on first request and keeps it in memory; try_emplace tells a new entry from
// one already built.
const std::string& FaultSoak::archive(std::size_t package, int generation) {
    auto [it, added] = archives_.try_emplace({package, generation});
    if (added) {
        it->second = buildArchive(contents(package, generation));
        // Written once: its file time, and so its validator, stays the same
        // for every service that serves it.
        makeDirs(tmp_->sub("catalogue/archives"));
        // The generation is part of the file name, so a new version does not overwrite an older
        // one. serve() puts the same name together for the catalogue.
        writeFileAtomic(tmp_->sub("catalogue/archives/" + packages_[package].id + "-" +
                                  std::to_string(generation) + ".qxp3"),
                        it->second);
    }
    return it->second;
}

// An empty list means no faults at all; otherwise it needs one entry per package, in the order of
// packages_.
void FaultSoak::serve(const std::vector<std::string>& faults) {
    // The old service goes first, so that it is not running while its catalogue is rewritten.
    service_.reset();
    service::Catalogue cat;
    service::CustomerEntry customer{kKey, "Casey Soak", "casey@example.test", {}, {}, {}};
    for (std::size_t i = 0; i < packages_.size(); ++i) {
        const SoakPackage& p = packages_[i];
        // Makes sure that the archive file exists before the catalogue names it; the returned
        // bytes are not needed here.
        archive(i, generations_[i]);
        customer.manifest.push_back(p.id);
        cat.packages.push_back({p.id, p.name, versionText(generations_[i]), "1 MB",
                                "archive:archives/" + p.id + "-" + std::to_string(generations_[i]) + ".qxp3",
                                faults.empty() ? std::string() : faults[i]});
    }
    cat.customers.push_back(customer);
    cat.publicFiles["status.txt"] = {"OK", 200, {}};
    cat.publicFiles["installer.ver"] = {"1.1.7", 200, {}};
    cat.publicFiles["install.txt"] = {"Welcome!", 200, {}};
    cat.publicFiles["messages.txt"] = {"No new messages.\n", 200, {}};
    cat.publicFiles["products.dat"] = {"Korvane 3\nblendQ6\n", 200, {}};
    service::writeCatalogue(tmp_->sub("catalogue"), cat);
    service_ = std::make_unique<ReferenceService>(tmp_->sub("catalogue"), settings::publicFolder());
}

std::string FaultSoak::logPath() const {
    return home() + "/Music/Korvane3/Installer/log.txt";
}

// True once the run's activity log holds `nth` lines that begin with `marker`.
bool FaultSoak::logReached(const std::string& marker, int nth) const {
    std::string log;
    try {
        log = readWholeFile(logPath());
    } catch (const std::exception&) {
        // The log was deleted before the run and may not exist yet. The caller polls, so this only
        // means "not yet".
        return false;
    }
    int seen = 0;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            break; // a line still being written
        // Only lines with the marker raise the count: for nth = 2 the first match goes on and the
        // second returns true.
        if (std::string_view(log).substr(at, end - at).starts_with(marker) && ++seen >= nth)
            return true;
        at = end + 1;
    }
    return false;
}

// Without a draw the run is left to itself. With one, it waits for the drawn moment, sends the
// signal and then waits for the end. `sent` tells which signal really went out, and a status that
// stays empty means the run outlasted its bound.
FaultSoak::Run FaultSoak::runInstall(const RoundDraw* draw, Bound& sent) {
    std::map<std::string, std::string> env = {{"HOME", home()},
                                              {"XDG_CONFIG_HOME", home() + "/.config"},
                                              {"XDG_DATA_HOME", home() + "/.local/share"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                              {"KM_TEST_SERVER_BASE", service_->baseUrl()},
                                              {"KM_TEST_KEY_STORE", home() + "/key-store"},
                                              {"KM_TEST_SYSTEM_FOLDERS", tmp_->sub("system")},
                                              {"KM_TEST_STALL_MS", std::to_string(options_.stall.count())},
                                              {"KM_CUSTOMER_KEY", kKey}};
    // Keeps the caller's leak checker options but turns off its list of matched suppressions,
    // which would otherwise end up in the run's standard error.
    if (const char* lsan = std::getenv("LSAN_OPTIONS"); lsan != nullptr && *lsan != '\0')
        env["LSAN_OPTIONS"] = std::string(lsan) + ":print_suppressions=0";
    // One log per run: the moments below count its lines from the start.
    ::unlink(logPath().c_str());
    const auto started = std::chrono::steady_clock::now();
    CliProcess process({options_.program, "install", "--all", "--json"}, env, tmp_->sub("output"));
    Run run;
    sent = Bound::none;
    std::chrono::milliseconds bound = options_.runBound;
    if (draw != nullptr && draw->signal != Signal::none) {
        // A signal drawn from the start has no log line to wait for; its delay counts from the
        // launch.
        if (draw->from != Moment::start) {
            const std::string marker = draw->from == Moment::download ? "Downloading [" : "Installing [";
            // The run may end before it gets there; then no signal is sent.
            waitFor(
                options_.runBound,
                [&] {
                    // A wait of zero only asks whether the process has ended. The answer is kept
                    // in run.status, so an early end stops the polling and its exit code is not
                    // lost.
                    run.status = process.wait(std::chrono::milliseconds(0));
                    return run.status.has_value() || logReached(marker, draw->nth);
                },
                std::chrono::milliseconds(1));
        }
        // Polled finely: a few milliseconds after a file began to be written
        // is a moment of its own.
        if (!run.status)
            waitFor(
                draw->moment,
                [&] {
                    run.status = process.wait(std::chrono::milliseconds(0));
                    return run.status.has_value();
                },
                std::chrono::milliseconds(1));
        // Decided by the process alone: if the marker did not show up within runBound, the signal
        // is still sent after the drawn delay.
        if (!run.status) {
            const bool kill = draw->signal == Signal::kill;
            process.signal(kill ? SIGKILL : SIGINT);
            sent = kill ? Bound::kill : Bound::interrupt;
            // From here the bound counts from the signal, not from the start of the run.
            bound = kill ? options_.killBound : options_.interruptBound;
        }
    }
    const auto signalled = std::chrono::steady_clock::now();
    if (!run.status)
        run.status = process.wait(bound);
    const auto ended = std::chrono::steady_clock::now();
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    figures_.longestRun = std::max(figures_.longestRun, run.took);
    // Measures from the signal to the end, so the time before Ctrl+C does not count. Kills have no
    // such figure.
    if (sent == Bound::interrupt)
        figures_.longestInterrupt =
            std::max(figures_.longestInterrupt,
                     std::chrono::duration_cast<std::chrono::milliseconds>(ended - signalled));
    run.out = process.out() + process.err();
    return run;
}

// Checks one direction only: whatever the record names must be on disk, byte for byte. Files that
// the record does not name are no failure here, as a broken run may have stopped before recording
// them.
void FaultSoak::checkRecord(std::vector<std::string>& failures, const std::string& when) {
    const std::string recordPath = home() + "/Music/Korvane3/Installer/installed.dat";
    std::optional<IniFile> record;
    try {
        record.emplace(recordPath);
    } catch (const std::exception& error) {
        failures.push_back(when + ": the record cannot be read: " + error.what());
        return;
    }
    for (const std::string& id : record->keys(kRecordPackages)) {
        const std::string recorded = record->readString(kRecordPackages, id);
        std::size_t package = 0;
        while (package < packages_.size() && packages_[package].id != id)
            ++package;
        if (package == packages_.size()) {
            failures.push_back(when + ": the record names " + id + ", which no round offered");
            continue;
        }
        // Searches from the newest version down, because after a faulty run an older one may
        // rightly still be installed. With generation 2 on offer and the text of generation 1
        // recorded, the second step finds it, and the files are compared with generation 1.
        int generation = generations_[package];
        while (generation >= 0 && versionText(generation) != recorded)
            --generation;
        if (generation < 0) {
            failures.push_back(when + ": the record names " + id + " " + recorded +
                               ", a version never offered");
            continue;
        }
        for (const ArchiveFile& file : contents(package, generation)) {
            const std::string path = destination(packages_[package]) + "/" + file.relativePath;
            std::string installed;
            try {
                installed = readWholeFile(path);
            } catch (const std::exception&) {
                failures.push_back(when + ": the record names " + id + " " + recorded + " but " + path +
                                   " cannot be read");
                // The first bad file is enough: each package adds at most one failure per check.
                break;
            }
            if (installed != file.contents) {
                failures.push_back(when + ": the record names " + id + " " + recorded + " but " + path +
                                   " holds other bytes (" + std::to_string(installed.size()) + " bytes, " +
                                   std::to_string(file.contents.size()) + " expected)");
                break;
            }
        }
    }
}

void FaultSoak::checkNoTemporaries(std::vector<std::string>& failures) {
    std::error_code error;
    std::vector<std::filesystem::path> left;
    // The error_code forms keep a folder that cannot be read from throwing; the error ends the
    // loop and is reported below. Paths are only collected here, so that nothing is deleted under
    // the running iterator.
    for (auto it = std::filesystem::recursive_directory_iterator(home(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (isTemporary(it->path().filename().string()))
            left.push_back(it->path());
    }
    if (error)
        failures.push_back("after the clean run: the home folder cannot be listed: " + error.message());
    // Reported once: later rounds start without them.
    for (const std::filesystem::path& path : left) {
        failures.push_back("after the clean run: temporary file left: " + path.string());
        std::filesystem::remove(path, error);
    }
}

// Serves the same generations again without faults. Whatever the faulty run left behind, this run
// must end with 0, record the newest version of every package and leave no temporary files.
void FaultSoak::checkCleanRun(std::vector<std::string>& failures) {
    serve({});
    Bound sent = Bound::none;
    const Run run = runInstall(nullptr, sent);
    if (!run.status) {
        failures.push_back("the clean run did not end within " + std::to_string(options_.runBound.count()) +
                           " s");
        // A run that did not end has no final state to judge, so the other checks are skipped.
        return;
    }
    if (*run.status != 0)
        failures.push_back("the clean run ended with " + std::to_string(*run.status) + ":" +
                           tail(run.out, 6));
    try {
        const IniFile record(home() + "/Music/Korvane3/Installer/installed.dat");
        // Stricter than checkRecord, which accepts older versions and does not notice a package
        // missing from the record.
        for (std::size_t i = 0; i < packages_.size(); ++i) {
            const std::string recorded = record.readString(kRecordPackages, packages_[i].id);
            if (recorded != versionText(generations_[i]))
                failures.push_back("after the clean run: the record holds " + packages_[i].id + " \"" +
                                   recorded + "\", not " + versionText(generations_[i]));
        }
    } catch (const std::exception& error) {
        failures.push_back(std::string("after the clean run: the record cannot be read: ") + error.what());
    }
    checkRecord(failures, "after the clean run");
    checkNoTemporaries(failures);
}

// Works out the versions that the earlier rounds would have reached, without replaying their
// faults. If a package drew a new version in rounds 0 and 2, it stands at generation 2 before
// round 3. One clean run then installs that state.
void FaultSoak::bringTo(int round, std::vector<std::string>& failures, const std::string& header) {
    generations_.assign(packages_.size(), 0);
    for (int r = 0; r < round; ++r) {
        const RoundDraw earlier = drawRound(options_.seed, r, packages_.size());
        for (std::size_t i = 0; i < packages_.size(); ++i)
            generations_[i] += earlier.packages[i].newVersion ? 1 : 0;
    }
    if (round > 0) {
        std::vector<std::string> setup;
        checkCleanRun(setup);
        // Problems in the preparation count against the requested round, but the text says where
        // they arose.
        for (const std::string& f : setup)
            failures.push_back(header + "setting up the rounds before: " + f);
    }
}

std::vector<std::string> FaultSoak::runRound(int round) {
    std::ostringstream header;
    header << "seed " << options_.seed << " round " << round << " (replay: KM_SOAK_SEED=" << options_.seed
           << " KM_SOAK_ROUND=" << round << " km_fault_soak_tests, or km_fault_soak_bench --seed "
           << options_.seed << " --first " << round << " --rounds 1";
    // Named only when it differs from the default, so that the replay command repeats the round
    // with the same stall time.
    if (options_.stall != Options{}.stall)
        header << " --stall-ms " << options_.stall.count();
    header << "): ";
    std::vector<std::string> failures;
    // Rounds run in sequence find the right state already in place. Only a jump, such as a replay
    // of a single round, needs the preparation.
    if (round != nextRound_)
        bringTo(round, failures, header.str());
    nextRound_ = round + 1;

    const RoundDraw draw = drawRound(options_.seed, round, packages_.size());
    std::vector<std::string> ids;
    for (const SoakPackage& p : packages_)
        ids.push_back(p.id);
    const std::string what = describe(draw, ids);
    ++figures_.rounds;
    ++(draw.keepStaged ? figures_.updateRounds : figures_.fullRounds);

    std::vector<std::string> faults;
    for (std::size_t i = 0; i < packages_.size(); ++i) {
        const PackageDraw& p = draw.packages[i];
        ++figures_.faults[static_cast<std::size_t>(p.fault)];
        if (p.newVersion) {
            ++figures_.newVersions;
            // Raised before the fault is worked out and the service starts, so that both use the
            // new version's archive.
            ++generations_[i];
            // Without the staged archive and its version file, the run has nothing of the old
            // version to build on. A round with keepStaged leaves both in place.
            if (!draw.keepStaged) {
                const std::string staged =
                    home() + "/Library/Application Support/KorvaneInstall/" + packages_[i].id;
                ::unlink((staged + ".qxp3").c_str());
                ::unlink((staged + ".qxp3.version").c_str());
            }
        }
        faults.push_back(faultField(p, archive(i, generations_[i]).size()));
    }

    std::vector<std::string> found;
    serve(faults);
    Bound sent = Bound::none;
    const Run run = runInstall(&draw, sent);
    // Counts signals that were sent, not drawn: a run may end before its moment comes.
    figures_.kills += sent == Bound::kill ? 1 : 0;
    figures_.interrupts += sent == Bound::interrupt ? 1 : 0;
    if (!run.status) {
        const auto bound = sent == Bound::kill        ? std::chrono::seconds(options_.killBound)
                           : sent == Bound::interrupt ? std::chrono::seconds(options_.interruptBound)
                                                      : std::chrono::seconds(options_.runBound);
        found.push_back("the faulty run did not end within " + std::to_string(bound.count()) + " s" +
                        (sent == Bound::interrupt ? " of its SIGINT"
                         : sent == Bound::kill    ? " of its SIGKILL"
                                                  : ""));
    } else {
        const int status = *run.status;
        // Faults may make the install fail, so 1 is as good as 0. 130 (128 + SIGINT) and 137 (128
        // + SIGKILL) count only if that signal was sent; a crash with 139, say, is always a
        // failure.
        const bool expected = status == 0 || status == 1 || (sent == Bound::interrupt && status == 130) ||
                              (sent == Bound::kill && status == 128 + SIGKILL);
        if (!expected)
            found.push_back("the faulty run ended with " + std::to_string(status) + ":" + tail(run.out, 6));
    }
    service_.reset();
    // Must come before the clean run, which could repair the damage this check is looking for.
    checkRecord(found, "after the faulty run");
    checkCleanRun(found);

    // Each failure carries the replay command and the description of the round, so it can be
    // understood alone.
    for (const std::string& f : found)
        failures.push_back(header.str() + f + "\n  round: " + what);
    // Also counts a round whose only failures came from bringTo.
    if (!failures.empty())
        ++figures_.failedRounds;
    return failures;
}

} // namespace km::test::soak
