// What became of each entry of the install run, as types. The run records
// every failure here and writes its log lines and error lines from the same
// record; the front ends read the outcome instead of parsing those texts.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

enum class EntryOutcome {
    Completed,
    Failed,
    Cancelled, // the cancel cut it, or the run ended before the entry did
    NotRun,    // the run never reached it
    UpToDate,  // not chosen: nothing to do for it
};

// What made an entry fail, as far as telling a cancel from a failure needs.
enum class FailureCause {
    Refused,  // the package, its archive or the service's answer is not one the run takes
    Transfer, // the transfer broke off: a cut connection, no reply, a body cut short
    Local,    // a local file could not be read or written, or lacks room
    Install,  // the archive did not install (the installer's own lines tell why)
};

struct EntryFailure {
    FailureCause cause = FailureCause::Refused;
    // The error's message, or the run's own line where no error was raised.
    std::string reason;
    // The step the error was raised in; empty for the run's own lines.
    std::string step;
    // What the client said beside it, line after line; may be empty.
    std::string because;
    // The cancel request (or the stop flag) was set when the entry failed.
    bool cancelRequested = false;

    // The error line: "ERROR: " + reason + " @ " + step, or the run's own line.
    std::string line() const;
    // What the error list gets in one addition: the line, then CR LF and the
    // lines that say why, so that no reader sees the line without them.
    std::string errorText() const;
};

// The outcome of a run's entry from its status code (dState) and its failure,
// if one was recorded: a transfer that broke off while the cancel was
// requested was cut by the cancel.
EntryOutcome entryOutcome(int dState, const EntryFailure* failure);

// The record of the run in progress: written by the service thread, read by
// the front ends. Every access copies under a small mutex.
class RunOutcomes {
public:
    // A new run: nothing recorded, no entry in hand.
    void clear();
    // The entry the run works on from now: the error lines that follow are its.
    void enter(int index);
    // One addition to the error list, made by the entry in hand.
    void addError(std::string_view text);
    // The failure of the entry in hand (recorded before its status code says so).
    void fail(EntryFailure failure);

    std::optional<EntryFailure> failureOf(int index) const;
    EntryOutcome outcomeOf(int index, int dState) const;
    // The error list's text, every addition after CR LF, leaving out those of
    // the entries that `leaveOut` names.
    std::string errorText(const std::function<bool(int index)>& leaveOut = {}) const;

private:
    struct Addition {
        int index;
        std::string text;
    };
    mutable std::mutex mutex_;
    int current_ = -1;
    std::vector<Addition> errors_;
    std::map<int, EntryFailure> failures_;
};

} // namespace km
