/*
 * Records, under one mutex, the entry in hand, the error lines and the failures of a run, and
 * derives outcomes from them. After clear, enter must name an entry before addError or fail, as
 * both file under the current index. Readers receive copies and hold nothing inside the record.
 */
#include "transfer/run_outcomes.h"

#include "transfer/download_table.h"
#include "transfer/error_line.h"

#include <utility>

namespace km {

std::string EntryFailure::line() const {
    return step.empty() ? reason : errorLine(reason, step);
}

std::string EntryFailure::errorText() const {
    return because.empty() ? line() : line() + "\r\n" + because;
}

EntryOutcome entryOutcome(int dState, const EntryFailure* failure) {
    switch (dState) {
    case kCompleted:
        return EntryOutcome::Completed;
    case kFailed:
        // A local or install failure stays Failed even when a cancel was requested, and so does a
        // kFailed entry without a record.
        return failure && failure->cause == FailureCause::Transfer && failure->cancelRequested
                   ? EntryOutcome::Cancelled
                   : EntryOutcome::Failed;
    case kSkipped:
        return EntryOutcome::UpToDate;
    case kDownloading:
    case kInstalling:
        // Still under way when the run ended: a cancel after the body
        // arrived, or an error that cut the run short.
        return EntryOutcome::Cancelled;
    default:
        return EntryOutcome::NotRun;
    }
}

void RunOutcomes::clear() {
    std::lock_guard lock(mutex_);
    // Errors added before the first enter carry -1, which leaveOut then receives as their index.
    current_ = -1;
    errors_.clear();
    failures_.clear();
}

void RunOutcomes::enter(int index) {
    std::lock_guard lock(mutex_);
    current_ = index;
}

void RunOutcomes::addError(std::string_view text) {
    std::lock_guard lock(mutex_);
    errors_.push_back({current_, std::string(text)});
}

void RunOutcomes::fail(EntryFailure failure) {
    std::lock_guard lock(mutex_);
    // A second failure of the same entry replaces the first.
    failures_[current_] = std::move(failure);
}

std::optional<EntryFailure> RunOutcomes::failureOf(int index) const {
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(index);
    if (found == failures_.end())
        return std::nullopt;
    return found->second;
}

EntryOutcome RunOutcomes::outcomeOf(int index, int dState) const {
    // failureOf locks for itself; holding the non-recursive mutex here as well would deadlock.
    const std::optional<EntryFailure> failure = failureOf(index);
    return entryOutcome(dState, failure ? &*failure : nullptr);
}

std::string RunOutcomes::errorText(const std::function<bool(int index)>& leaveOut) const {
    std::vector<Addition> errors;
    {
        // Copied first: `leaveOut` may ask this record again.
        std::lock_guard lock(mutex_);
        errors = errors_;
    }
    std::string text;
    // With "A" from entry 0 and "B" from entry 2, leaving out 0 gives CR LF and "B". An empty
    // function keeps everything.
    for (const Addition& addition : errors)
        if (!leaveOut || !leaveOut(addition.index))
            text.append("\r\n").append(addition.text);
    return text;
}

} // namespace km
