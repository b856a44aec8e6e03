// Every way an entry of the install run ends, and the outcome the run
// records for it: what the front ends read instead of the error text.
#include "transfer/run_outcomes.h"

#include "install_run_fixture.h"
#include "transfer/download_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::noise;
using test::package;
using test::rawPackage;
using test::waitFor;
using namespace std::chrono_literals;

struct EndCase {
    const char* name;
    int index;
    EntryOutcome outcome;
    std::optional<FailureCause> cause; // none: no failure recorded
    const char* line;                  // the failure's error line
    const char* step;
};

void expectEnd(const TqdDLThread& thread, const EndCase& c) {
    SCOPED_TRACE(c.name);
    const int state = thread.Downloads[static_cast<std::size_t>(c.index)].dState.load();
    EXPECT_EQ(thread.Outcomes.outcomeOf(c.index, state), c.outcome);
    const std::optional<EntryFailure> failure = thread.Outcomes.failureOf(c.index);
    ASSERT_EQ(failure.has_value(), c.cause.has_value());
    if (!failure)
        return;
    EXPECT_EQ(failure->cause, *c.cause);
    EXPECT_EQ(failure->step, c.step);
    if (c.line) {
        EXPECT_EQ(failure->line(), c.line);
    }
}

TEST_F(InstallRunTest, EachWayAnEntryEndsIsRecordedAsItsOutcome) {
    serve({package("1OK", "1.0"), package("1SKIP", "1.0"), package("1H404", "1.0", 2000, "head=404"),
           package("1CUT", "1.0", 100000, "cut=20000"), rawPackage("1BAD", noise(5000, 11)),
           rawPackage("1TINY", noise(799, 3))});
    fill(0, "1OK", packageUrl("1OK"), "1.0");
    fill(1, "1SKIP", deadUrl(), "1.0", false, kChoiceSkip);
    fill(2, "1H404", packageUrl("1H404"), "1.0");
    fill(3, "1CUT", packageUrl("1CUT"), "1.0");
    fill(4, "../1EVIL", deadUrl(), "1.0");
    fill(5, "1BAD", packageUrl("1BAD"), "1.0");
    fill(6, "1TINY", packageUrl("1TINY"), "1.0");
    runInstall();

    const std::vector<EndCase> cases = {
        {"installed", 0, EntryOutcome::Completed, std::nullopt, nullptr, ""},
        {"not chosen", 1, EntryOutcome::UpToDate, std::nullopt, nullptr, ""},
        {"a HEAD that raised", 2, EntryOutcome::Failed, FailureCause::Transfer,
         "File unavailable [1H404] Code:0", ""},
        {"a body cut short", 3, EntryOutcome::Failed, FailureCause::Transfer, nullptr, "Downloading URL"},
        {"a name the run refuses", 4, EntryOutcome::Failed, FailureCause::Refused,
         "Invalid package name [../1EVIL]", ""},
        {"an archive that does not install", 5, EntryOutcome::Failed, FailureCause::Install, "", ""},
        {"a body too small to be an archive", 6, EntryOutcome::Failed, FailureCause::Refused,
         "Invalid download [1TINY]", ""},
    };
    for (const EndCase& c : cases)
        expectEnd(*thread_, c);
    EXPECT_EQ(thread_->Outcomes.failureOf(2)->because, "HTTP/1.1 404 Not Found");
    // The error list is the record's, addition by addition, the installer's lines included.
    EXPECT_EQ(thread_->Errors.get(), thread_->Outcomes.errorText());
    EXPECT_NE(thread_->Errors.get().find("[1BAD.qxp3] "), std::string::npos) << thread_->Errors.get();
    // A front end can leave out one entry's lines without reading them.
    const std::string withoutCut = thread_->Outcomes.errorText([](int index) { return index == 3; });
    EXPECT_EQ(withoutCut.find("@ Downloading URL"), std::string::npos) << withoutCut;
    EXPECT_NE(withoutCut.find("Invalid download [1TINY]"), std::string::npos) << withoutCut;
}

TEST_F(InstallRunTest, ADownloadThatTheCancelCutsIsCancelledAndTheRestNotRun) {
    serve({package("1ONE", "1.0"), package("1TWO", "1.0", 1000000, "rate=500000"), package("1THREE", "1.0")});
    const std::vector<std::string> ids = {"1ONE", "1TWO", "1THREE"};
    for (int i = 0; i < 3; ++i)
        fill(i, ids[static_cast<std::size_t>(i)], packageUrl(ids[static_cast<std::size_t>(i)]), "1.0");
    // Cancelled once the second archive's bytes arrive.
    startRun();
    const auto secondArriving = [&] {
        return thread_->dldIndex.load() == 1 && thread_->dldCurrent.load() > 0;
    };
    ASSERT_TRUE(waitFor(20s, secondArriving, 1ms));
    thread_->dldCancel = true;
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));

    expectEnd(*thread_,
              {"installed before the cancel", 0, EntryOutcome::Completed, std::nullopt, nullptr, ""});
    expectEnd(*thread_, {"cut by the cancel", 1, EntryOutcome::Cancelled, FailureCause::Transfer, nullptr,
                         "Downloading URL"});
    EXPECT_TRUE(thread_->Outcomes.failureOf(1)->cancelRequested);
    expectEnd(*thread_, {"never reached", 2, EntryOutcome::NotRun, std::nullopt, nullptr, ""});
    // The error list still holds the cut transfer's line, as it always did.
    EXPECT_EQ(thread_->Errors.get(), thread_->Outcomes.errorText());
    EXPECT_TRUE(thread_->Errors.get().ends_with(" @ Downloading URL")) << thread_->Errors.get();
}

// The mapping itself, for the ends a run reaches only by timing: a cancel
// cuts only a transfer; what the run refused or could not write stays a
// failure, whatever its text.
TEST(EntryOutcomeTest, OnlyATransferThatBrokeOffWhileCancellingIsCancelled) {
    struct Case {
        const char* name;
        int dState;
        std::optional<EntryFailure> failure;
        EntryOutcome outcome;
    };
    auto failure = [](FailureCause cause, bool cancelRequested) {
        return EntryFailure{cause, "Connection closed", "Downloading URL", "", cancelRequested};
    };
    const std::vector<Case> cases = {
        {"completed", kCompleted, std::nullopt, EntryOutcome::Completed},
        {"skipped", kSkipped, std::nullopt, EntryOutcome::UpToDate},
        {"pending when the run ended", kPending, std::nullopt, EntryOutcome::NotRun},
        {"body in, then cancelled", kDownloading, std::nullopt, EntryOutcome::Cancelled},
        {"installing when the run was cut short", kInstalling, std::nullopt, EntryOutcome::Cancelled},
        {"failed without a record", kFailed, std::nullopt, EntryOutcome::Failed},
        {"transfer broke off, no cancel", kFailed, failure(FailureCause::Transfer, false),
         EntryOutcome::Failed},
        {"transfer broke off while cancelling", kFailed, failure(FailureCause::Transfer, true),
         EntryOutcome::Cancelled},
        {"refused while cancelling", kFailed, failure(FailureCause::Refused, true), EntryOutcome::Failed},
        {"local error while cancelling", kFailed, failure(FailureCause::Local, true), EntryOutcome::Failed},
        {"install failed while cancelling", kFailed, failure(FailureCause::Install, true),
         EntryOutcome::Failed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entryOutcome(c.dState, c.failure ? &*c.failure : nullptr), c.outcome) << c.name;
}

TEST(EntryOutcomeTest, AFailureWritesTheLinesTheRunAlwaysWrote) {
    const EntryFailure raised{FailureCause::Transfer, "Connection closed", "Downloading URL"};
    EXPECT_EQ(raised.line(), "ERROR: Connection closed @ Downloading URL");
    EXPECT_EQ(raised.errorText(), raised.line());
    const EntryFailure own{FailureCause::Transfer, "File unavailable [0SD] Code:0", "", "Connection closed"};
    EXPECT_EQ(own.line(), "File unavailable [0SD] Code:0");
    EXPECT_EQ(own.errorText(), "File unavailable [0SD] Code:0\r\nConnection closed");
}

} // namespace
} // namespace km
