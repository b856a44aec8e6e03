// readFull and writeAll go on across a signal and across short transfers.
#include "local/file_io.h"
#include "testkit/temp_folder.h"
#include "testkit/thread_state.h"
#include "testkit/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace km {
namespace {

using namespace std::chrono_literals;

class ReadWriteLoopTest : public test::TempFolderTest {};

// Bytes waiting in the pipe whose read end is `fd`.
int waiting(int fd) {
    int bytes = -1;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

volatile std::sig_atomic_t signalsTaken = 0;

// A reader blocked on an empty pipe is cut short by a signal whose handler
// does not restart calls, then gets its bytes in two pieces. Each step waits
// until the reader is asleep in its read with the pipe empty.
TEST_F(ReadWriteLoopTest, ReadFullGoesOnAfterASignalAndAShortRead) {
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = [](int) { signalsTaken = signalsTaken + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the blocked read returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    signalsTaken = 0;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pthread_t reader = ::pthread_self();
    const pid_t readerId = test::currentThreadId();
    auto blocked = [&] { return waiting(fds[0]) == 0 && test::threadState(readerId) == 'S'; };
    std::thread writer([&] {
        EXPECT_TRUE(test::waitFor(10s, blocked, 1ms)) << "the reader never blocked";
        ::pthread_kill(reader, SIGUSR1);
        EXPECT_TRUE(test::waitFor(
            10s, [] { return signalsTaken == 1; }, 1ms));
        EXPECT_TRUE(test::waitFor(10s, blocked, 1ms)) << "the reader did not read again after the signal";
        EXPECT_EQ(::write(fds[1], "abc", 3), 3);
        EXPECT_TRUE(test::waitFor(10s, blocked, 1ms)) << "the reader did not wait for the rest";
        EXPECT_EQ(::write(fds[1], "def", 3), 3);
        ::close(fds[1]);
    });
    char buffer[16] = {};
    const ssize_t got = readFull(fds[0], buffer, sizeof buffer);
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &before, nullptr);
    ASSERT_EQ(got, 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(signalsTaken, 1);
}

TEST_F(ReadWriteLoopTest, OffsetsErrorsAndTheEnd) {
    const std::string path = dir_ + "/f";
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(writeAll(fd.get(), "0123456789", 10), 0);
    ASSERT_EQ(writeAll(fd.get(), "xy", 2, 3), 0); // at an offset, the position stays
    ASSERT_EQ(writeAll(fd.get(), "!", 1), 0);
    char buffer[32] = {};
    EXPECT_EQ(readFull(fd.get(), buffer, 4, 2), 4);
    EXPECT_EQ(std::string(buffer, 4), "2xy5");
    EXPECT_EQ(readFull(fd.get(), buffer, sizeof buffer, 8), 3); // fewer only at the end
    EXPECT_EQ(std::string(buffer, 3), "89!");
    EXPECT_EQ(readFull(fd.get(), buffer, sizeof buffer), 0); // the position is at the end
    EXPECT_EQ(readFull(-1, buffer, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(writeAll(-1, "x", 1), EBADF);
    const UniqueFd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(writeAll(readOnly.get(), "x", 1), EBADF);
}

} // namespace
} // namespace km
