// A service thread on a temporary home: folders, an activity log and a
// privileged runner that records instead of asking for rights. The thread is
// stopped and awaited when the test ends.
#pragma once

#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"
#include "testkit/reference_service.h"
#include "testkit/wait_for.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace km::test {

using namespace std::chrono_literals;

class RecordingRunner : public platform::PrivilegedRunner {
public:
    bool runAsAdmin(const std::vector<platform::CommandLine>&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

class ServiceThreadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folders_ = Folders::forHome(home_.sub("home"), home_.sub("home/Documents"));
        folders_.content = home_.sub("home/content");
        folders_.applications = home_.sub("home/Applications");
        folders_.aaxSystem = home_.sub("aax");
        for (const std::string& dir : {folders_.installer, folders_.staging, folders_.content,
                                       folders_.components, folders_.vst, folders_.applications})
            ASSERT_TRUE(makeDirs(dir)) << dir;
        log_.open(folders_.logPath());
        thread_ = TqdDLThread::start(folders_, log_, runner_);
    }

    void TearDown() override {
        thread_->ServiceStop = true;
        EXPECT_TRUE(thread_->waitForEnd(std::chrono::seconds(30)));
        thread_.reset();
        log_.close();
    }

    std::string logText() const { return readWholeFile(folders_.logPath()); }

    // Starts the install run as a front end does: the end of an earlier run
    // taken first, so that the word is back at idle, then the word written.
    void startRun() {
        takeRunEnd(*thread_);
        startInstallRun(*thread_);
    }

    TempDir home_;
    Folders folders_;
    ActivityLog log_;
    std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
    std::shared_ptr<TqdDLThread> thread_;
};

} // namespace km::test
