// A front end starts a run and notices its end once, through run_control.
#include "transfer/run_control.h"

#include "tests/transfer/thread_fixture.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using RunControlTest = ServiceThreadFixture;

TEST_F(RunControlTest, TheEndOfARunIsNoticedOnceWithItsErrors) {
    // An empty table: the run ends at once.
    startInstallRun(*thread_);
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));
    thread_->Errors.set("\r\nFile unavailable [X] Code:0");
    thread_->LastAction.set("Cancelled Download");

    EXPECT_EQ(takeRunEnd(*thread_), std::optional<std::string>("\r\nFile unavailable [X] Code:0"));
    EXPECT_EQ(thread_->dldCommand.load(), kCommandIdle);
    EXPECT_EQ(thread_->LastAction.get(), "");
    EXPECT_EQ(takeRunEnd(*thread_), std::nullopt);
}

TEST_F(RunControlTest, NothingIsTakenWhileIdleOrRunning) {
    for (int word : {0, 3, 2}) {
        // The thread is told to stop first, so that it does not act on the word.
        thread_->ServiceStop = true;
        ASSERT_TRUE(thread_->waitForEnd(std::chrono::seconds(30)));
        thread_->dldCommand = word;
        thread_->LastAction.set("kept");
        EXPECT_EQ(takeRunEnd(*thread_), std::nullopt) << word;
        EXPECT_EQ(thread_->dldCommand.load(), word);
        EXPECT_EQ(thread_->LastAction.get(), "kept");
    }
}

TEST(PackageChoiceTest, RowsStartWithTheWindowsChoiceAndASecondChoiceSkips) {
    EXPECT_EQ(initialChoice(0), 0);
    EXPECT_EQ(initialChoice(1), 0);
    EXPECT_EQ(initialChoice(2), 1);

    TqdDownload entry;
    entry.dState = kPending;
    applyChoice(entry, 1);
    EXPECT_EQ(choiceOf(entry), kChoiceSkip);
    EXPECT_EQ(entry.dState.load(), kSkipped);
    // Choosing the package again leaves the skipped code, as the window does.
    applyChoice(entry, 0);
    EXPECT_EQ(choiceOf(entry), kChoiceInstall);
    EXPECT_EQ(entry.dState.load(), kSkipped);
}

} // namespace
} // namespace km::test
