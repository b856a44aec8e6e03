/*
 * Narrows the table's rows to what a request asks for, starts the run on the service thread and
 * tells its course from the calling thread until it ends. chooseAsked writes a choice into the
 * table entry of each row and returns the packages to install; followRun starts the run and polls
 * it, with a RunFollower turning the states it reads into started, progress and finished events.
 * The two threads meet in the shared table and the thread's atomic fields. An interrupt sets the
 * cancel field, and the run is still followed to its end.
 */
#include "cli/install_command.h"

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/terminal_text.h"
#include "local/text_codec.h"
#include "local/text_rules.h"
#include "transfer/refresh_rules.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace km::cli {

namespace {

// One package the run works on, followed tick by tick.
struct Followed {
    int index = 0;
    std::string id;
    std::string name;
    bool started = false;
    bool finished = false;
    std::string lastLine;
};

// Remembers what was already told of each package, so that a look reports only the difference. The
// thread, the output and the RunEnds are held by reference and must outlive it.
class RunFollower {
public:
    RunFollower(TqdDLThread& thread, EventOutput& output, std::vector<Followed> packages, const RunEnds& ends)
        : thread_(thread), output_(output), packages_(std::move(packages)), ends_(ends) {}

    // Reports what changed since the last look.
    void look() {
        for (Followed& p : packages_) {
            if (p.finished)
                continue;
            const int state = thread_.Downloads[static_cast<std::size_t>(p.index)].dState.load();
            if (state == kPending || state == kSkipped)
                continue;
            // A package that went from pending to completed between two looks still gets its
            // started event here, before its finished one.
            if (!p.started) {
                p.started = true;
                output_.started(p.id, p.name, ++position_, static_cast<int>(packages_.size()));
            }
            if (state == kCompleted || state == kFailed) {
                // The caller's callback runs before the finished event, so its work is done by the
                // time the package is told as completed.
                if (state == kCompleted && ends_.completed)
                    ends_.completed(p.index);
                finish(p, outcomeWord(thread_.Outcomes.outcomeOf(p.index, state), ends_));
            } else if (state == kDownloading || state == kInstalling) {
                reportProgress(p, state);
            }
        }
    }

    // After the run: packages it did not finish were cut by the cancel or
    // not reached. The run's error lines come back, but for those of the
    // packages that the cancel cut, which were the user's own doing.
    std::string close() {
        for (Followed& p : packages_) {
            if (!p.finished)
                finish(p, outcomeWord(outcomeOf(p.index), ends_));
        }
        return shownRunErrors(thread_.Outcomes, thread_.Downloads);
    }

    // Both counts are complete only after close(), which may still finish packages.
    int completed() const { return completed_; }
    int failed() const { return failed_; }

private:
    EntryOutcome outcomeOf(int index) const {
        return thread_.Outcomes.outcomeOf(index,
                                          thread_.Downloads[static_cast<std::size_t>(index)].dState.load());
    }

    // The words are compared by their text, not by pointer, because the completed word varies with
    // the run. Cancelled, up-to-date and not-run packages add to neither count.
    void finish(Followed& p, const char* state) {
        p.finished = true;
        if (state == std::string_view(ends_.completedWord))
            ++completed_;
        else if (state == std::string_view(kStateFailed))
            ++failed_;
        output_.finished(p.id, p.name, state);
        // What the install noticed beside its outcome: kept files on standard
        // output, warnings on standard error.
        for (const PackageNotice& notice : thread_.Notices.of(p.id))
            output_.report(noticeWord(notice.kind), notice.text, {{"id", p.id}},
                           notice.kind == NoticeKind::Warning);
    }

    // Drops an empty or unchanged status line, so a long step gives one event rather than one per
    // look. Figures that change without changing the line are not sent either.
    void reportProgress(Followed& p, int state) {
        ProgressEvent event = progressOf(thread_, p.index, state);
        event.id = p.id;
        if (event.line.empty() || event.line == p.lastLine)
            return;
        p.lastLine = event.line;
        output_.progress(event);
    }

    TqdDLThread& thread_;
    EventOutput& output_;
    std::vector<Followed> packages_;
    const RunEnds& ends_;
    int position_ = 0;
    int completed_ = 0;
    int failed_ = 0;
};

} // namespace

const char* outcomeWord(EntryOutcome outcome, const RunEnds& ends) {
    switch (outcome) {
    case EntryOutcome::Completed:
        return ends.completedWord;
    case EntryOutcome::Failed:
        return kStateFailed;
    case EntryOutcome::Cancelled:
        return kStateCancelled;
    case EntryOutcome::UpToDate:
        return kStateUpToDate;
    case EntryOutcome::NotRun:
        break;
    }
    return kStateNotRun;
}

std::string shownRunErrors(const RunOutcomes& outcomes, const DownloadTable& table) {
    return outcomes.errorText([&](int index) {
        // An index outside the table, such as -1, answers false before the table is read, so its
        // error is not taken for that of a cancelled package.
        return index >= 0 && index < kTableSize &&
               outcomes.outcomeOf(index, table[static_cast<std::size_t>(index)].dState.load()) ==
                   EntryOutcome::Cancelled;
    });
}

ProgressEvent progressOf(TqdDLThread& thread, int index, int state) {
    // The download figures are shared by the whole run and belong to the entry in dldIndex;
    // without that comparison another entry's bytes would be shown for this one.
    const bool active = state == kDownloading && thread.dldActive.load() && thread.dldIndex.load() == index;
    // A run from a download folder copies its archives: nothing comes from a service.
    const bool copying = active && thread.Plan.mode == RunPlan::Mode::InstallFromFolder;
    ProgressEvent event;
    event.downloading = active && !copying;
    event.copying = copying;
    event.total = thread.dldMax.load();
    event.bytes = thread.dldCurrent.load();
    event.percent = thread.dldCompletion.load();
    event.speed = thread.dldSpeed.load();
    if (active)
        event.deltaBytes = thread.dldDeltaBytes.load();
    // The window's status line: the progress line while the download has
    // an announced size, the current step otherwise.
    event.line = statusLineText(active, event.total, event.percent, event.speed, thread.LastAction.get());
    if (copying && event.total != 0)
        event.line = "copying " + event.line;
    // The line is already built from these figures, so they can be cleared only now. The zero
    // total also brings the percentage to 0 below.
    if (!active) {
        event.total = event.bytes = 0;
        event.speed = 0;
    }
    // Without an announced size there is no percentage (the window shows the step instead).
    if (event.total <= 0)
        event.percent = 0;
    return event;
}

AskedRows askedRows(const CliRequest& request, const std::vector<ListedRow>& rows,
                    const DownloadTable& table) {
    AskedRows asked;
    auto idOf = [&](const ListedRow& row) -> const std::string& {
        return table[static_cast<std::size_t>(row.index)].dName;
    };
    // Going through the rows rather than the names keeps the rows' order and takes a row once,
    // even if its identifier is named twice or it also matches --updates.
    for (const ListedRow& row : rows) {
        bool wanted = request.all || (request.updates && row.catalogueState == kOtherVersionInstalled);
        for (const std::string& id : request.ids)
            wanted = wanted || equalsIgnoringCase(id, idOf(row));
        if (wanted)
            asked.rows.push_back(row);
    }
    for (const std::string& id : request.ids) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const ListedRow& row) { return equalsIgnoringCase(id, idOf(row)); }))
            asked.unknown.push_back(id);
    }
    return asked;
}

std::optional<std::vector<RunPackage>> chooseAsked(const CliRequest& request,
                                                   const std::vector<ListedRow>& rows, DownloadTable& table,
                                                   EventOutput& output, CommandOutcome& outcome) {
    const AskedRows asked = askedRows(request, rows, table);
    // Checked before any choice is applied: one unknown identifier among several stops the command
    // with the table unchanged.
    if (!asked.unknown.empty()) {
        for (const std::string& id : asked.unknown)
            output.error(std::string(request.from.empty() ? "Not offered to this customer: "
                                                          : "Not in the download folder: ") +
                         id);
        outcome.exitCode = kExitUsage;
        return std::nullopt;
    }

    // The choices the window's rows would start with; rows not asked for are skipped.
    std::vector<RunPackage> packages;
    // Goes over every row, not just the asked ones, so that a choice left in the table from before
    // is overwritten with a skip.
    for (const ListedRow& row : rows) {
        TqdDownload& entry = table[static_cast<std::size_t>(row.index)];
        const bool wanted = std::any_of(asked.rows.begin(), asked.rows.end(),
                                        [&](const ListedRow& a) { return a.index == row.index; });
        const int choice = wanted ? initialChoice(row.catalogueState) : kChoiceSkip;
        applyChoice(entry, choice);
        if (wanted && choice == kChoiceInstall) {
            packages.push_back({row.index, entry.dName, entry.ProductName});
        } else if (wanted) {
            // Asked for, but its starting choice is not to install: it is told at once, and as it
            // is not in the returned list, the run does not report it again.
            ++outcome.upToDate;
            output.finished(entry.dName, entry.ProductName, kStateUpToDate);
        }
    }
    return packages;
}

CommandOutcome runInstall(CliSession& session, EventOutput& output, const CliRequest& request,
                          std::chrono::milliseconds tick) {
    CommandOutcome outcome;
    TqdDLThread& thread = session.thread();
    const std::optional<std::vector<RunPackage>> packages =
        chooseAsked(request, session.rows(), thread.Downloads, output, outcome);
    if (!packages)
        return outcome;
    followRun(thread, output, *packages, session.services().folders.logPath(), outcome, {}, tick);
    return outcome;
}

void followRun(TqdDLThread& thread, EventOutput& output, const std::vector<RunPackage>& run,
               const std::string& logPath, CommandOutcome& outcome, const RunEnds& ends,
               std::chrono::milliseconds tick) {
    // With nothing to install, or an interrupt that came before the start, no run is started; the
    // interrupt still sets the exit code at the end.
    if (!run.empty() && !interruptRequested()) {
        std::vector<Followed> packages;
        packages.reserve(run.size());
        for (const RunPackage& p : run)
            packages.push_back({p.index, p.id, p.name});
        RunFollower follower(thread, output, std::move(packages), ends);
        startInstallRun(thread);
        bool cancelSent = false;
        for (;;) {
            if (!cancelSent && interruptRequested()) {
                // Cancel, as the window's button does; the run ends on its own.
                thread.dldCancel = true;
                cancelSent = true;
            }
            // The word is written last in a run: once the run reads as finished every state is final.
            const bool ended = thread.dldCommand.load() == kCommandRunFinished;
            // Looking after the word was read gives the run one last look at its final states. In
            // the other order, a package completing between the two would be left to close(),
            // which does not call the completed callback.
            follower.look();
            if (ended)
                break;
            std::this_thread::sleep_for(tick);
        }
        takeRunEnd(thread);
        const std::string errors = follower.close();
        outcome.completed = follower.completed();
        outcome.failed = follower.failed();
        if (!errors.empty()) {
            if (output.json()) {
                for (const std::string& line : splitLines(errors))
                    if (!line.empty())
                        output.error(line);
            } else {
                output.error(runErrorsText(errors, logPath, ends.downloadOnly));
            }
        }
        // An error line fails the command even when no package counts as failed.
        if (outcome.failed > 0 || !errors.empty())
            outcome.exitCode = kExitFailed;
    }
    // Comes last so that an interrupt wins over kExitFailed: Ctrl+C, signal 2, gives 128 + 2 = 130
    // even if a package failed before it.
    if (interruptRequested()) {
        outcome.cancelled = true;
        outcome.exitCode = interruptedExitCode();
    }
}

} // namespace km::cli
