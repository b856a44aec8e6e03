// One manager at a time: the lock is exclusive, released with its holder, and
// the file it leaves behind blocks nobody.
#include "local/instance_lock.h"
#include "tests/local/temp_folder.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {
namespace {

using InstanceLockTest = TempFolderTest;

TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = std::make_unique<InstanceLock>(dir_);
    EXPECT_EQ(first->path(), dir_ + "/manager.lock");
    // Another lock of this very process conflicts like another process would.
    EXPECT_THROW(InstanceLock second(dir_), AnotherInstanceRunning);
    first.reset();
    EXPECT_TRUE(fileExists(dir_ + "/manager.lock"));
    EXPECT_NO_THROW(InstanceLock again(dir_));
}

TEST_F(InstanceLockTest, AProcessKilledWhileHoldingItLeavesNoStaleLock) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            InstanceLock held(dir_);
            (void)!::write(ready[1], "L", 1);
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    EXPECT_THROW(InstanceLock refused(dir_), AnotherInstanceRunning);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NO_THROW(InstanceLock taken(dir_));
}

TEST_F(InstanceLockTest, AFolderThatIsMissingIsAFileError) {
    try {
        InstanceLock lock(dir_ + "/missing");
        FAIL() << "locked in a missing folder";
    } catch (const AnotherInstanceRunning&) {
        FAIL() << "a missing folder is not another manager";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), dir_ + "/missing/manager.lock");
    }
}

} // namespace
} // namespace km::test
