// The service thread outlives whoever started it: a close during an unpack.
#include "install_run_fixture.h"
#include "local/install_record.h"
#include "tests/support/wait_for.h"
#include "transfer/run_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace km {
namespace {

using test::InstallRunTest;
using test::noise;
using namespace std::chrono_literals;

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

} // namespace
} // namespace km
