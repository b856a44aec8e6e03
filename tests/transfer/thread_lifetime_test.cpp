// The service thread outlives whoever started it: a close during an unpack,
// or while the administrator prompt of the AAX copy is open.
#include "install_run_fixture.h"
#include "local/install_record.h"
#include "testkit/wait_for.h"
#include "transfer/run_control.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::noise;
using namespace std::chrono_literals;

// A runner whose administrator prompt stays open until the test answers it.
class PromptRunner : public platform::PrivilegedRunner {
public:
    struct Prompt {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool answered = false;
    };
    explicit PromptRunner(std::shared_ptr<Prompt> prompt) : prompt_(std::move(prompt)) {}
    bool runAsAdmin(const std::vector<platform::CommandLine>& commands) override {
        std::unique_lock lock(prompt_->mutex);
        prompt_->open = true;
        prompt_->changed.notify_all();
        prompt_->changed.wait_for(lock, 30s, [&] { return prompt_->answered; });
        asked_.push_back(commands.size()); // the runner is still there when the prompt closes
        return prompt_->answered;
    }

private:
    std::shared_ptr<Prompt> prompt_;
    std::vector<std::size_t> asked_;
};

std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        if (item.is_regular_file())
            out.push_back(std::filesystem::relative(item.path(), root).string());
    return out;
}

TEST_F(InstallRunTest, AClosedSessionStopsTheUnpackBeforeTheNextEntryAndTheThreadUsesNothingOfIt) {
    constexpr unsigned kFiles = 5000;
    test::TestPackage sounds = test::package("0LONG", "1.0");
    sounds.files.clear();
    for (unsigned i = 0; i < kFiles; ++i)
        sounds.files.push_back({"Korvane3/long/" + std::to_string(i) + ".bin", noise(200, i)});
    serve({sounds});

    // A thread started from folders and a runner that the session owns.
    thread_->ServiceStop = true;
    ASSERT_TRUE(thread_->waitForEnd(10s));
    auto sessionFolders = std::make_unique<Folders>(folders_);
    auto sessionRunner = std::make_shared<test::RecordingRunner>();
    thread_ = TqdDLThread::start(*sessionFolders, log_, sessionRunner);
    fill(0, "0LONG", packageUrl("0LONG"), "1.0");
    startInstallRun(*thread_);
    ASSERT_TRUE(test::waitFor(
        60s, [&] { return thread_->LastAction.get().starts_with("Decompress Korvane3/long/"); }, 1ms));

    // The session ends as ManagerSession's does, and its parts go at once.
    thread_->ServiceStop = true;
    thread_->dldCancel = true;
    sessionFolders.reset();
    sessionRunner.reset();

    ASSERT_TRUE(thread_->waitForEnd(30s));
    EXPECT_LT(filesBelow(folders_.content).size(), kFiles);
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    EXPECT_EQ(recorded("0LONG"), "");
    EXPECT_NE(logText().find("Installation Error: Stopped because the manager is closing @"),
              std::string::npos)
        << logText();
}

TEST_F(InstallRunTest, AClosedSessionLeavesTheAdministratorPromptToTheThreadAlone) {
    serve({test::package("2MACAAX", "1.0")});
    thread_->ServiceStop = true;
    ASSERT_TRUE(thread_->waitForEnd(10s));
    auto sessionFolders = std::make_unique<Folders>(folders_);
    auto prompt = std::make_shared<PromptRunner::Prompt>();
    auto sessionRunner = std::make_shared<PromptRunner>(prompt);
    thread_ = TqdDLThread::start(*sessionFolders, log_, sessionRunner);
    fill(0, "2MACAAX", packageUrl("2MACAAX"), "1.0");
    startInstallRun(*thread_);
    {
        std::unique_lock lock(prompt->mutex);
        ASSERT_TRUE(prompt->changed.wait_for(lock, 60s, [&] { return prompt->open; }));
    }

    // The window closes while the prompt is open; the user answers afterwards.
    thread_->ServiceStop = true;
    thread_->dldCancel = true;
    sessionFolders.reset();
    sessionRunner.reset();
    {
        std::lock_guard lock(prompt->mutex);
        prompt->answered = true;
    }
    prompt->changed.notify_all();

    ASSERT_TRUE(thread_->waitForEnd(30s));
    // The copy the user allowed completes its package.
    EXPECT_EQ(entry(0).dState.load(), kCompleted);
    EXPECT_EQ(recorded("2MACAAX"), "1.0");
    EXPECT_NE(logText().find("Copying AAX to system folder...\n...Done"), std::string::npos) << logText();
}

} // namespace
} // namespace km
