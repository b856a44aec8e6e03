/*
 * Moves the sound library to another folder, or checks the installed packages against their staged
 * archives and can repair them. A move is planned first, then carried out by moveLibrary, which
 * calls back through hooks for progress and for comparing the copy; the session's folder changes
 * only after it succeeds. A check goes through the recorded packages one by one, printing problems
 * as they are found and then a verdict per package. Both poll interruptRequested through their
 * hooks, and a cancel comes back as an exception that becomes the interrupt's exit code.
 */
#include "cli/library_command.h"

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "install/library_check.h"
#include "local/activity_log.h"
#include "local/install_record.h"
#include "local/library_move.h"
#include "local/side_files.h"
#include "local/text_rules.h"
#include "transfer/refresh_rules.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

namespace km::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr const char* kLibraryId = "library";

// One set of hooks for the whole process. move() copies stage when it sets up its hooks, but looks
// up copy.progress and checkCopy here each time they are due.
MoveHooks& observer() {
    static MoveHooks hooks;
    return hooks;
}

// Progress lines at most every kProgressEvery, with the install's figures.
class ProgressLine {
public:
    ProgressLine(EventOutput& output, std::string id) : output_(output), id_(std::move(id)) {}

    void update(std::uint64_t bytes, std::uint64_t total, bool last = false) {
        const Clock::time_point now = Clock::now();
        if (!last && now - shown_ < kProgressEvery)
            return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        ProgressEvent event;
        event.id = id_;
        event.downloading = true;
        event.bytes = static_cast<std::int64_t>(bytes);
        event.total = static_cast<std::int64_t>(total);
        // A total of 0 counts as done, which also avoids dividing by zero; otherwise 50 of 200
        // bytes gives 25.
        event.percent =
            total == 0 ? 100.0F
                       : static_cast<float>(100.0 * static_cast<double>(bytes) / static_cast<double>(total));
        // The mean since this object was made, in units of 1000 bytes per second: 5,000,000 bytes
        // after 2 seconds give 2500.
        event.speed = seconds > 0 ? static_cast<int>(static_cast<double>(bytes) / 1000.0 / seconds) : 0;
        event.line = progressLine(event.percent, event.total, event.speed);
        output_.progress(event);
    }

private:
    EventOutput& output_;
    std::string id_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point shown_{};
};

// Fills the reporter's place in the context that checkPackage takes. It keeps the text of the last
// step and drops errors and notices; verify() tells its findings from the PackageReport and the
// problem hook instead.
class CliInstallReporter final : public InstallReporter {
public:
    void setLastAction(std::string_view text) override { last_ = text; }
    std::string lastAction() const override { return last_; }
    void addError(std::string_view) override {}
    void addNotice(PackageNotice) override {}

private:
    std::string last_;
};

// A relative path is taken from the current directory: "lib" typed in /srv becomes /srv/lib. The
// error_code form reports a file-system error instead of throwing it, and the path is then used as
// given.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

CommandOutcome move(CliSession& session, EventOutput& output, const CliRequest& request) {
    CommandOutcome outcome;
    Folders& folders = session.services().folders;
    MovePlan plan;
    try {
        plan = planLibraryMove(folders, absolutePath(request.destination));
    } catch (const MoveRefused& refused) {
        output.error(refused.what());
        outcome.exitCode = kExitUsage;
        return outcome;
    }
    output.message(
        "Moving the sound library from [" + plan.from + "] to [" + plan.to + "]" +
        (plan.sameFileSystem ? "." : ", copying " + std::to_string(plan.contents.files) + " files."));
    DLLog("Moving library [" + plan.from + "] to [" + plan.to + "]");
    ProgressLine progress(output, kLibraryId);
    MoveHooks hooks;
    hooks.copy.cancelled = interruptRequested;
    hooks.copy.progress = [&](const CopyProgress& p) {
        progress.update(p.bytes, p.total);
        if (observer().copy.progress)
            observer().copy.progress(p);
    };
    hooks.stage = observer().stage;
    hooks.checkCopy = [&](const MovePlan& p) {
        if (observer().checkCopy)
            observer().checkCopy(p);
        // Marked as last to get past the 200 ms gap; the line for 100 percent would be dropped if
        // another had just been shown.
        progress.update(p.contents.fileBytes, p.contents.fileBytes, true);
        output.message("Copied; comparing with the package archives.");
        checkCopiedLibrary(folders, p.from, p.to, interruptRequested);
    };
    MoveResult result;
    try {
        result = moveLibrary(folders, plan, hooks);
    } catch (const std::exception& error) {
        // Cancels and failures come through the same handler. The pointer form of dynamic_cast
        // gives null for another type, so whatever is neither kind of cancel counts as a failure.
        const bool cancelled = dynamic_cast<const CopyCancelled*>(&error) != nullptr ||
                               dynamic_cast<const CheckCancelled*>(&error) != nullptr;
        if (cancelled) {
            output.message("Cancelled: the partial copy is removed; the sound library stays in [" +
                           plan.from + "].");
            outcome.cancelled = true;
            outcome.exitCode = interruptedExitCode();
        } else {
            output.error(std::string(error.what()) + " The sound library stays in [" + plan.from + "].");
            outcome.exitCode = kExitFailed;
        }
        DLLog("Library not moved");
        return outcome;
    }
    // Set only after moveLibrary returned; on the failure path above the session keeps the old
    // folder.
    folders.content = plan.to;
    DLLog("ASPATH=" + folders.content);
    output.message("The sound library is now in [" + plan.to + "].");
    // One line per list and none for an empty one; a single file reads "Kept 1 file in". Kept
    // files do not change the exit code, which stays 0.
    const auto tell = [&](const std::vector<std::string>& kept, const std::string& what) {
        if (kept.empty())
            return;
        const std::string line = "Kept " + std::to_string(kept.size()) + " " +
                                 (kept.size() == 1 ? "file" : "files") + " in [" + plan.from + "] " + what;
        DLLog(line);
        output.message(line);
    };
    tell(result.leftOver,
         "that changed during the move: the newer versions are there, not in the new library.");
    tell(result.uncopied,
         "that cannot be copied to another drive (sockets, FIFOs, devices): they stay there.");
    tell(result.notRemoved, "that could not be removed: the new library holds the same files.");
    return outcome;
}

const char* problemWord(FileProblem problem) {
    switch (problem) {
    case FileProblem::missing:
        return "missing";
    case FileProblem::wrongSize:
        return "wrong-size";
    case FileProblem::wrongContent:
        return "wrong-content";
    case FileProblem::missingTwin:
        return "missing-twin";
    }
    return "";
}

std::string problemText(const ProblemReport& p) {
    std::string text;
    switch (p.problem) {
    case FileProblem::missing:
        text = "missing [" + p.path + "]";
        break;
    case FileProblem::wrongSize:
        text = "wrong size [" + p.path + "]: " + std::to_string(p.size) + " bytes, " +
               std::to_string(p.expectedSize) + " expected";
        break;
    case FileProblem::wrongContent:
        text = "wrong content [" + p.path + "]";
        break;
    case FileProblem::missingTwin:
        text = "missing mono twin [" + p.path + "]";
        break;
    }
    // Nothing is added when the file was not repaired and no repair error is set. A repaired file
    // of 10 bytes where 12 belong reads "wrong size [a]: 10 bytes, 12 expected: repaired".
    if (p.repaired)
        text += ": repaired";
    else if (!p.repairError.empty())
        text += ": not repaired, " + p.repairError;
    return text;
}

// Named identifiers (letter case ignored) among the recorded packages.
std::optional<std::vector<RecordedPackage>> chosenPackages(EventOutput& output,
                                                           const std::vector<RecordedPackage>& recorded,
                                                           const std::vector<std::string>& ids) {
    if (ids.empty())
        return recorded;
    std::vector<RecordedPackage> chosen;
    bool unknown = false;
    // Goes through all the names before giving up, so that one call tells every unknown one. The
    // result follows the order of the names, not that of the record.
    for (const std::string& id : ids) {
        auto it = std::ranges::find_if(
            recorded, [&](const RecordedPackage& package) { return equalsIgnoringCase(package.id, id); });
        if (it == recorded.end()) {
            output.error("not installed [" + id + "]: the installation record has no such package");
            unknown = true;
        } else {
            chosen.push_back(*it);
        }
    }
    // One unknown name means that no package is checked, not even the known ones.
    if (unknown)
        return std::nullopt;
    return chosen;
}

// Progress and problem lines of one package's check.
CheckHooks verifyHooks(EventOutput& output, const std::string& id, ProgressLine& progress) {
    // The progress hook holds the ProgressLine by reference, so the hooks must not outlive it. The
    // identifier is copied into the problem hook.
    CheckHooks hooks;
    hooks.cancelled = interruptRequested;
    hooks.progress = [&progress](std::uint64_t bytes, std::uint64_t total) { progress.update(bytes, total); };
    hooks.problem = [&output, id](const ProblemReport& p) {
        if (p.repaired)
            DLLog("Repaired [" + p.path + "]");
        output.report(
            "problem", problemText(p),
            {{"id", id}, {"path", p.path}, {"problem", problemWord(p.problem)}, {"repaired", p.repaired}});
    };
    return hooks;
}

// What the package's report line says.
struct PackageVerdict {
    std::string text;
    std::string state; // "intact", "repaired", "damaged" or "cannot-verify"
    // All problems found, the repaired ones among them.
    std::int64_t damaged = 0;
    std::int64_t repaired = 0;
};

PackageVerdict verdictOf(const PackageReport& report, bool repair) {
    const std::string& id = report.id;
    PackageVerdict verdict;
    // Stays for every outcome but checked, the only case below that sets another state.
    verdict.state = "cannot-verify";
    switch (report.outcome) {
    case PackageReport::Outcome::noArchive:
        verdict.text = "cannot verify [" + id + "]: no staged archive";
        break;
    case PackageReport::Outcome::unknownVersion:
        verdict.text = "cannot verify [" + id + "]: the staged archive's version is unknown";
        break;
    case PackageReport::Outcome::otherVersion:
        verdict.text = "cannot verify [" + id + "]: the staged archive is version " + report.stagedVersion +
                       ", the installed version is " + report.version;
        break;
    case PackageReport::Outcome::unreadable:
        verdict.text = "cannot verify [" + id + "]: " + report.error;
        break;
    case PackageReport::Outcome::checked:
        verdict.damaged = static_cast<std::int64_t>(report.problems.size());
        verdict.repaired =
            std::ranges::count_if(report.problems, [](const ProblemReport& p) { return p.repaired; });
        verdict.text = id + ": " + std::to_string(report.files) + " files, ";
        verdict.text += verdict.damaged == 0 ? "all intact" : std::to_string(verdict.damaged) + " damaged";
        if (repair && verdict.damaged > 0)
            verdict.text += ", " + std::to_string(verdict.repaired) + " repaired";
        // Three damaged and three repaired give "repaired"; three and two give "damaged". One file
        // left unrepaired is enough for "damaged".
        verdict.state = verdict.damaged == 0                  ? "intact"
                        : verdict.damaged == verdict.repaired ? "repaired"
                                                              : "damaged";
        break;
    }
    return verdict;
}

// The same fields go out for every outcome. Where nothing could be checked, damaged and repaired
// are both 0, so the state has to be read before them.
void reportPackage(EventOutput& output, const PackageReport& report, const PackageVerdict& verdict) {
    output.report("package", verdict.text,
                  {{"id", report.id},
                   {"version", report.version},
                   {"state", verdict.state},
                   {"files", static_cast<std::int64_t>(report.files)},
                   {"damaged", verdict.damaged},
                   {"repaired", verdict.repaired}});
}

CommandOutcome verify(CliSession& session, EventOutput& output, const CliRequest& request) {
    CommandOutcome outcome;
    ManagerServices& services = session.services();
    const auto packages = chosenPackages(
        output, recordedPackages(services.folders.installRecordPath(), EmptyVersions::Skip), request.ids);
    if (!packages) {
        outcome.exitCode = kExitUsage;
        return outcome;
    }
    CliInstallReporter reporter;
    const InstallContext ctx{services.folders, programLog(), reporter, *services.privileged};
    bool wrong = false;
    for (const auto& [id, version] : *packages) {
        ProgressLine progress(output, id);
        PackageReport report;
        try {
            // The problem hook prints while the check runs, so a package's problem lines come
            // before its report line.
            report = checkPackage(ctx, id, version, request.repair, verifyHooks(output, id, progress));
        } catch (const CheckCancelled&) {
            // The interrupted package gets no report line and the rest are not checked. The
            // interrupt decides the exit code even if an earlier package was damaged.
            output.message("Cancelled.");
            outcome.cancelled = true;
            outcome.exitCode = interruptedExitCode();
            return outcome;
        }
        const PackageVerdict verdict = verdictOf(report, request.repair);
        // A repaired package does not count as wrong. A wrong one does not stop the loop; it only
        // settles the exit code.
        if (verdict.state == "damaged" || verdict.state == "cannot-verify")
            wrong = true;
        reportPackage(output, report, verdict);
    }
    // With no recorded packages the loop does not run and the command succeeds.
    outcome.exitCode = wrong ? kExitFailed : kExitOk;
    return outcome;
}

} // namespace

// Replaces the whole set, so hooks left empty in the new one are cleared.
void observeLibraryMoves(MoveHooks hooks) {
    observer() = std::move(hooks);
}

CommandOutcome runLibrary(CliSession& session, EventOutput& output, const CliRequest& request) {
    // The start-up finishes or undoes an interrupted move and says so.
    session.startLocal();
    // Any command but LibraryMove is treated as a check, so callers must pass only the library
    // commands.
    return request.command == Command::LibraryMove ? move(session, output, request)
                                                   : verify(session, output, request);
}

} // namespace km::cli
