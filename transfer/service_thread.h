// The service thread: the one worker that performs every HTTP transfer on
// command of a front end (the window or the command line). The front end and
// the thread share only the fields below "Shared fields".
#pragma once

#include "install/install_context.h"
#include "transfer/download_table.h"
#include "transfer/error_line.h"
#include "transfer/http_client.h"
#include "transfer/notice_list.h"
#include "transfer/run_outcomes.h"
#include "transfer/run_plan.h"
#include "transfer/shared_text.h"
#include "transfer/text_reply.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace km {

// The values of the command word dldCommand. The word itself stays an int:
// any other value leaves the thread idle and is kept as it was written.
enum ServiceCommand : int {
    kCommandIdle = 0,
    kCommandTextFetch = 2,    // GET dldURL into dldResult, then back to idle
    kCommandInstallRun = 3,   // the install run over Downloads
    kCommandRunFinished = -1, // the run has ended; the front end sets the word back to idle
};

class TqdDLThread : public InstallReporter,
                    public TransferObserver,
                    public std::enable_shared_from_this<TqdDLThread> {
public:
    static constexpr std::size_t kLastActionLimit = 255;

    // The thread keeps its own copy of the folders and a share of the
    // privileged runner, so that whoever started it may go before its body
    // ends (a close during a long unpack, or with the administrator prompt
    // open). The log must outlive the body: the program's log lives until
    // exit; a test's log outlives waitForEnd().
    TqdDLThread(Folders folders, ActivityLog& log, std::shared_ptr<platform::PrivilegedRunner> privileged);
    ~TqdDLThread() override;

    // Starts the thread body. The thread keeps the object alive until its body returns.
    static std::shared_ptr<TqdDLThread> start(Folders folders, ActivityLog& log,
                                              std::shared_ptr<platform::PrivilegedRunner> privileged);

    // A front end's way to fetch a text: store the URL, write
    // kCommandTextFetch, wait 1 ms at a time until the word reads
    // kCommandIdle, return dldResult. The client's connect and
    // stall times bound the wait: a service that never answers gives an
    // "ERROR: " text after HttpClient::kStallTime. The word is taken from
    // kCommandIdle only: while another command holds it the fetch is
    // refused at once with kBusyText after "ERROR: ".
    std::string WaitForTextFetch(const std::string& url);
    // The same fetch, its answer as a type: the reply, or why there is none.
    TextReply fetchText(const std::string& url);

    // Writes `command` into the word only when it reads kCommandIdle (one
    // compare-exchange); false, leaving the word alone, otherwise.
    bool takeCommandWord(int command);
    // Why a command was refused while the word was not idle.
    static constexpr const char* kBusyText = "The service thread is busy with another command";

    // Waits at most `timeout` for the body to return; true when it has.
    bool waitForEnd(std::chrono::milliseconds timeout);

    // Progress reports of the HTTP client (TransferObserver). Work pauses
    // about 1 ms per report and cuts the transfer when dldCancel is set.
    void Workbegin(std::int64_t expected) override;
    void Work(std::int64_t received) override;
    void WorkEnd() override;
    // The cancel request or the stop flag: the client cuts the transfer in
    // progress within HttpClient::kStopCheck, whether bytes arrive or not.
    bool stopRequested() const override { return dldCancel || ServiceStop; }

    // The transfer about to begin continues an archive of which `have` bytes
    // are at hand: dldMax and dldCurrent count the whole archive, dldSpeed
    // only the bytes of this transfer. Holds until the transfer's WorkEnd.
    void resumeAt(std::int64_t have);

    // InstallReporter
    void setLastAction(std::string_view text) override { LastAction.set(text); }
    std::string lastAction() const override { return LastAction.get(); }
    void addError(std::string_view line) override; // AddError
    void addNotice(PackageNotice notice) override { Notices.add(std::move(notice)); }

    void AddError(std::string_view line) { addError(line); }

    // Tests put a clock of their own in place of GetMillis (set before the
    // body starts or while no transfer runs), and disk figures in place of
    // the system's (set before the install run's command is written).
    void useClock(std::function<std::int64_t()> millis);
    void useDiskFigures(DiskFiguresSource figures);
    // Tests: the HTTP client trusts only the certificate authorities of this
    // PEM file (HttpClient::trustOnly), from the next command written on.
    void trustOnly(std::string caFile);

    // Shared fields: written by one side, read by the other (the front end's
    // timer or loop, and the thread), each an atomic or a guarded text.
    SharedText LastAction{kLastActionLimit};
    std::atomic<std::int64_t> dldMax{0};
    std::atomic<std::int64_t> dldCurrent{0};
    std::atomic<bool> dldCancel{false};
    std::atomic<std::int64_t> dldStart{0};
    std::atomic<bool> dldActive{false};
    std::atomic<int> dldCommand{kCommandIdle}; // ServiceCommand
    SharedText dldURL;
    std::atomic<bool> dldOK{false};
    std::atomic<int> dldSpeed{0};
    std::atomic<float> dldCompletion{0};
    SharedText dldResult;
    std::atomic<int> dldIndex{0};
    // The bytes an update plans to fetch while it runs as a delta; 0 otherwise.
    std::atomic<std::int64_t> dldDeltaBytes{0};
    DownloadTable Downloads;
    // What the next install run does; written before its command word.
    RunPlan Plan;
    SharedText Errors;
    // The run's notices, cleared with Errors at the start of each run.
    NoticeList Notices;
    // What became of each entry of the run, and the error lines of each:
    // Errors is written from it. Cleared with Errors.
    RunOutcomes Outcomes;
    std::atomic<bool> ServiceStop{false};

private:
    void Execute();
    void textFetch();
    void installRun();
    void logLoopError(std::string_view message);
    void endTurnWithError(int command, std::string_view message);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The millisecond clock: monotonic, rounded with halves to even.
std::int64_t GetMillis();
// Milliseconds from a count of 100 ns units, rounded with halves to even.
std::int64_t millisFromTicks(std::int64_t ticks100ns);

// Bytes per millisecond (kB/s), rounded with halves to even; elapsed > 0.
int transferSpeed(std::int64_t received, std::int64_t elapsedMs);
// Percent of `expected` received; expected > 0.
float transferCompletion(std::int64_t received, std::int64_t expected);

// The pause after each work report, paced against the clock: every piece
// gets a slot of 1 ms and the pause lasts until the end of its slot, so the
// time spent on the piece itself and the scheduler's lateness are not added
// on top. Pieces are never closer than 1 ms apart on average.
class PiecePacer {
public:
    static constexpr std::chrono::milliseconds kSlot{1};
    static constexpr std::chrono::milliseconds kSlack{8};
    void pause();

private:
    std::chrono::steady_clock::time_point next_{};
};

} // namespace km
