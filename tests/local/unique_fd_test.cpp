/*
 * Checks when a UniqueFd closes its descriptor by watching the other end of a pipe. A test hands
 * the write end to an owner, then moves, resets, releases or destroys that owner and asks Pipe
 * whether the write end is still open. This sees the real state of the descriptor and not only
 * what the owner says about itself.
 */
#include "local/file_io.h"
#include "local/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace km {
namespace {

// A pipe whose write end the test hands to a UniqueFd; the read end tells
// whether every copy of the write end is closed (a read then sees the end).
class Pipe {
public:
    Pipe() {
        int fds[2];
        // Without O_NONBLOCK a read would hang while the write end is open. O_CLOEXEC keeps a
        // started program from inheriting a copy that would hold the pipe open.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            ADD_FAILURE() << "pipe2 failed";
        reader_.reset(fds[0]);
        // A plain number that Pipe does not close; the test has to give it to an owner.
        writer_ = fds[1];
    }
    int writer() const { return writer_; }
    bool writerClosed() const {
        char byte;
        // A byte that was read settles nothing, so the loop reads on until the end (closed) or
        // EAGAIN (empty but still open).
        for (;;) {
            const ssize_t n = readFull(reader_.get(), &byte, 1);
            if (n == 0)
                return true;
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n < 0) {
                ADD_FAILURE() << "read failed";
                return false;
            }
        }
    }

private:
    UniqueFd reader_;
    int writer_ = -1;
};

TEST(UniqueFdTest, ClosesWhenItsOwnerGoes) {
    Pipe pipe;
    {
        UniqueFd fd(pipe.writer());
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(fd.get(), pipe.writer());
        EXPECT_FALSE(pipe.writerClosed());
    }
    EXPECT_TRUE(pipe.writerClosed());
}

TEST(UniqueFdTest, ClosesWhenAnExceptionLeavesTheScope) {
    Pipe pipe;
    try {
        UniqueFd fd(pipe.writer());
        throw std::runtime_error("early way out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(pipe.writerClosed());
}

TEST(UniqueFdTest, MovesOwnershipAndClosesOnce) {
    Pipe first;
    Pipe second;
    UniqueFd a(first.writer());
    UniqueFd b(std::move(a));
    // Looking at a moved-from owner is intended: it must be empty, or both would close the same
    // number.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), first.writer());
    EXPECT_FALSE(first.writerClosed());

    // Assigning over an owner closes what it held.
    UniqueFd c(second.writer());
    c = std::move(b);
    EXPECT_TRUE(second.writerClosed());
    EXPECT_FALSE(first.writerClosed());
    EXPECT_EQ(c.get(), first.writer());
    c.reset();
    EXPECT_FALSE(c.valid());
    EXPECT_TRUE(first.writerClosed());
}

TEST(UniqueFdTest, ResetTakesTheNewDescriptorAfterClosingTheOld) {
    Pipe first;
    Pipe second;
    UniqueFd fd(first.writer());
    fd.reset(second.writer());
    EXPECT_TRUE(first.writerClosed());
    EXPECT_FALSE(second.writerClosed());
    fd.reset();
    EXPECT_TRUE(second.writerClosed());
}

TEST(UniqueFdTest, ReleaseHandsTheDescriptorBackOpen) {
    Pipe pipe;
    int raw = -1;
    {
        UniqueFd fd(pipe.writer());
        raw = fd.release();
        EXPECT_FALSE(fd.valid());
    }
    EXPECT_EQ(raw, pipe.writer());
    EXPECT_FALSE(pipe.writerClosed());
    EXPECT_EQ(::write(raw, "x", 1), 1);
    // Takes the released descriptor back so that it is closed when the test ends.
    UniqueFd back(raw);
}

TEST(UniqueFdTest, CloseReportsTheSystemsVerdict) {
    Pipe pipe;
    UniqueFd fd(pipe.writer());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(pipe.writerClosed());
    EXPECT_EQ(fd.close(), 0); // nothing held, nothing to report

    // A descriptor closed behind the owner's back: its close fails.
    const int stale = ::dup(STDERR_FILENO);
    ASSERT_GE(stale, 0);
    ::close(stale);
    // Nothing may open a descriptor between the close above and the one below, or the number could
    // be in use again and the close would succeed.
    UniqueFd gone(stale);
    EXPECT_EQ(gone.close(), EBADF);
    // A failed close gives the number up too, so the destructor does not try it again.
    EXPECT_FALSE(gone.valid());
}

} // namespace
} // namespace km
