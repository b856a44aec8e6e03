#include "local/disk_space.h"
#include "local/file_io.h"

#include "tests/support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace km::test {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(DiskReserve, OnePercentUpTo256MB) {
    struct Case {
        std::uint64_t total;
        std::uint64_t reserve;
    };
    const Case cases[] = {
        {0, 0},
        {99, 0},
        {8 * kMiB, 8 * kMiB / 100},
        {25600 * kMiB - 100, 256 * kMiB - 1},
        {25600 * kMiB, 256 * kMiB},
        {std::uint64_t{4} << 40, 256 * kMiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diskReserveFor(c.total), c.reserve) << c.total;
    }
}

TEST(DiskSpace, UnknownPathHasNoFigures) {
    EXPECT_EQ(freeBytes("/nonexistent/km/path"), std::nullopt);
    EXPECT_EQ(diskReserve("/nonexistent/km/path"), 0u);
}

class DiskSpaceOnTmpfs : public ::testing::Test {
protected:
    void SetUp() override { KM_MOUNT_TMPFS_OR_SKIP(fs_, 8 * kMiB); }
    TmpfsMount fs_;
};

TEST_F(DiskSpaceOnTmpfs, FreeBytesFollowWrites) {
    EXPECT_EQ(freeBytes(fs_.dir()), 8 * kMiB);
    EXPECT_EQ(diskReserve(fs_.dir()), 8 * kMiB / 100);
    writeFileAtomic(fs_.dir() + "/one", std::string(kMiB, 'x'));
    EXPECT_EQ(freeBytes(fs_.dir() + "/one"), 7 * kMiB);
}

TEST_F(DiskSpaceOnTmpfs, GuardStopsBeforeTheReserve) {
    const std::string path = fs_.dir() + "/filling";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    DiskSpaceGuard guard(fs_.dir());
    const std::string chunk(kMiB, 'x');
    int written = 0;
    std::string error;
    try {
        for (; written < 16; ++written) {
            guard.claim(chunk.size());
            ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        }
    } catch (const NotEnoughDiskSpace& e) {
        error = e.what();
    }
    ::close(fd);
    // 7 MiB fit above the reserve of 1 % of 8 MiB; the 8th would cut into it.
    EXPECT_EQ(written, 7);
    EXPECT_EQ(error, "Not enough disk space");
    EXPECT_GE(*freeBytes(fs_.dir()), diskReserve(fs_.dir()));
}

} // namespace
} // namespace km::test
