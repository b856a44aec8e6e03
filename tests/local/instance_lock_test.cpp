// One manager at a time: the lock is exclusive, released with its holder,
// holds when its data folder is removed, and the file it leaves behind
// blocks nobody.
#include "local/instance_lock.h"
#include "local/unique_fd.h"
#include "testkit/temp_folder.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {
namespace {

// A home folder with its data folder, as the start-up prepares them.
class InstanceLockTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        home_ = dir_ + "/home";
        data_ = home_ + "/Music/Korvane3";
        ASSERT_TRUE(makeDirs(data_));
    }

    std::string home_;
    std::string data_;
};

TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = std::make_unique<InstanceLock>(data_, home_);
    EXPECT_EQ(first->path(), data_ + "/manager.lock");
    // Another lock of this very process conflicts like another process would.
    EXPECT_THROW(InstanceLock second(data_, home_), AnotherInstanceRunning);
    first.reset();
    EXPECT_TRUE(fileExists(data_ + "/manager.lock"));
    EXPECT_NO_THROW(InstanceLock again(data_, home_));
}

TEST_F(InstanceLockTest, TheLockHoldsWhenItsDataFolderIsRemoved) {
    // What Uninstall does while the manager runs on.
    InstanceLock first(data_, home_);
    removeTree(data_);
    ASSERT_TRUE(makeDirs(data_));
    EXPECT_THROW(InstanceLock second(data_, home_), AnotherInstanceRunning);
    // A lock taken for another home is another manager's.
    const std::string otherHome = dir_ + "/other";
    ASSERT_TRUE(makeDirs(otherHome + "/Music/Korvane3"));
    EXPECT_NO_THROW(InstanceLock other(otherHome + "/Music/Korvane3", otherHome));
}

TEST_F(InstanceLockTest, AProcessKilledWhileHoldingItLeavesNoStaleLock) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd ready[2] = {UniqueFd(ends[0]), UniqueFd(ends[1])};
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            InstanceLock held(data_, home_);
            (void)!::write(ready[1].get(), "L", 1);
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0].get(), &signal, 1), 1);
    EXPECT_THROW(InstanceLock refused(data_, home_), AnotherInstanceRunning);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NO_THROW(InstanceLock taken(data_, home_));
}

TEST_F(InstanceLockTest, AFolderThatIsMissingIsAFileError) {
    struct Case {
        const char* name;
        std::string data;
        std::string home;
        std::string path; // the one the error names
    };
    const Case cases[] = {
        {"data folder", data_ + "/missing", home_, data_ + "/missing/manager.lock"},
        {"home folder", data_, dir_ + "/missing-home", dir_ + "/missing-home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            InstanceLock lock(c.data, c.home);
            ADD_FAILURE() << "locked with a missing folder";
        } catch (const AnotherInstanceRunning&) {
            ADD_FAILURE() << "a missing folder is not another manager";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), c.path);
        }
    }
    // The failed attempt let go of what it had taken.
    EXPECT_NO_THROW(InstanceLock taken(data_, home_));
}

} // namespace
} // namespace km::test
