#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/unique_fd.h"

#include "testkit/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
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
    // The reserve is total / 100 in whole bytes, capped at 256 MiB. So 99 bytes reserve 0, 25600
    // MiB is the exact size at which one percent reaches the cap, and 100 bytes less gives one
    // byte under it.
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

// A file system whose figures the test sets; writes that the guard lets
// through take their bytes from it, and every question is counted.
struct FakeDisk {
    std::optional<DiskFigures> figures;
    int asks = 0;

    DiskFiguresSource source() {
        return [this](const std::string&) {
            ++asks;
            return figures;
        };
    }
    // Claims `bytes` and, when the guard lets them through, writes them.
    bool write(DiskSpaceGuard& guard, std::uint64_t bytes) {
        try {
            guard.claim(bytes);
        } catch (const NotEnoughDiskSpace&) {
            return false;
        }
        if (figures)
            figures->free -= std::min(figures->free, bytes);
        guard.landed(bytes);
        return true;
    }
};

TEST(DiskSpaceGuard, AClaimFitsWhenItLeavesTheReserveFree) {
    struct Case {
        const char* what;
        std::optional<DiskFigures> figures;
        std::uint64_t claim;
        bool fits;
    };
    const std::uint64_t reserve8 = 8 * kMiB / 100;
    const std::uint64_t tera = std::uint64_t{1} << 40;
    // For 8 MiB the reserve is 8388608 / 100 = 83886 bytes, and a claim may leave exactly that
    // much. For 1 TiB the cap applies: 300 MiB free minus 256 MiB leaves 44 MiB to claim.
    const Case cases[] = {
        {"down to the reserve", DiskFigures{8 * kMiB, 8 * kMiB}, 8 * kMiB - reserve8, true},
        {"one byte into the reserve", DiskFigures{8 * kMiB, 8 * kMiB}, 8 * kMiB - reserve8 + 1, false},
        {"already inside the reserve", DiskFigures{reserve8 - 1, 8 * kMiB}, 1, false},
        {"the reserve stops at 256 MB", DiskFigures{300 * kMiB, tera}, 44 * kMiB, true},
        {"past the 256 MB reserve", DiskFigures{300 * kMiB, tera}, 44 * kMiB + 1, false},
        {"figures unknown: the write decides", std::nullopt, tera, true},
    };
    for (const Case& c : cases) {
        FakeDisk disk{c.figures};
        DiskSpaceGuard guard("/any", disk.source());
        EXPECT_EQ(disk.write(guard, c.claim), c.fits) << c.what;
        // One question is expected for a refusal and for unknown figures too: the guard does not
        // retry within a claim.
        EXPECT_EQ(disk.asks, 1) << c.what;
    }
}

TEST(DiskSpaceGuard, StopsBeforeTheReserveWhileFilling) {
    FakeDisk disk{DiskFigures{8 * kMiB, 8 * kMiB}};
    DiskSpaceGuard guard("/any", disk.source());
    int written = 0;
    // The limit of 16 ends the loop should the guard never refuse.
    while (written < 16 && disk.write(guard, kMiB))
        ++written;
    // 7 MiB fit above the reserve of 1 % of 8 MiB; the 8th would cut into it.
    EXPECT_EQ(written, 7);
}

TEST(DiskSpaceGuard, AsksAgainAfterEach64MBSoOtherWritersAreNoticed) {
    // 10 GiB free lies far above the 256 MiB reserve, so the refusal at the end can only come from
    // the changed figures.
    FakeDisk disk{DiskFigures{std::uint64_t{10} << 30, std::uint64_t{1} << 40}};
    DiskSpaceGuard guard("/any", disk.source());
    ASSERT_TRUE(disk.write(guard, kMiB));
    EXPECT_EQ(disk.asks, 1);
    // The allowance of the first answer covers the next 64 MiB.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(disk.write(guard, kMiB)) << i;
    EXPECT_EQ(disk.asks, 1);
    // Meanwhile another program filled the disk: the next question sees it.
    disk.figures->free = 100 * kMiB;
    // 100 MiB free is already inside the 256 MiB reserve, so even 1 MiB is refused once the guard
    // asks again.
    EXPECT_FALSE(disk.write(guard, kMiB));
    EXPECT_EQ(disk.asks, 2);
}

// Several threads write to one file system: a claim not yet written does
// not show in the free space, and counts as used until it landed.
TEST(DiskSpaceGuard, ClaimsOfOtherWritersCountUntilTheirBytesLand) {
    FakeDisk disk{DiskFigures{8 * kMiB, 8 * kMiB}};
    DiskSpaceGuard guard("/any", disk.source());
    guard.claim(5 * kMiB); // another thread's write, still going on
    EXPECT_THROW(guard.claim(3 * kMiB), NotEnoughDiskSpace);
    EXPECT_EQ(disk.asks, 2);
    disk.figures->free -= 5 * kMiB;
    guard.landed(5 * kMiB);
    EXPECT_TRUE(disk.write(guard, 2 * kMiB));
    EXPECT_FALSE(disk.write(guard, kMiB));
}

// Files written ahead of their turn never take the room of the files
// before them: they need room to spare, and hold at most half of it.
TEST(DiskSpaceGuard, FilesWrittenAheadLeaveRoomForTheFilesBeforeThem) {
    const std::uint64_t room = DiskSpaceGuard::kAheadRoom;
    const std::uint64_t tera = std::uint64_t{1} << 40;
    {
        FakeDisk disk{DiskFigures{room + 10 * kMiB, tera}}; // the reserve alone is 256 MB
        DiskSpaceGuard guard("/any", disk.source());
        EXPECT_FALSE(guard.claimAhead(kMiB)) << "near the reserve, every file waits for its turn";
        EXPECT_TRUE(disk.write(guard, kMiB)) << "in its turn it fits";
    }
    {
        FakeDisk disk{DiskFigures{std::uint64_t{100} << 30, tera}};
        DiskSpaceGuard guard("/any", disk.source());
        EXPECT_TRUE(guard.claimAhead(room / 2 - kMiB));
        guard.landed(room / 2 - kMiB);
        EXPECT_FALSE(guard.claimAhead(2 * kMiB)) << "the files ahead hold half the room";
        guard.aheadDone(room / 2 - kMiB);
        EXPECT_TRUE(guard.claimAhead(2 * kMiB)) << "once renamed into place, they count no more";
        FakeDisk none{std::nullopt};
        DiskSpaceGuard unknown("/any", none.source());
        EXPECT_FALSE(unknown.claimAhead(1)) << "a file system that cannot be asked: in turn";
    }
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
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    DiskSpaceGuard guard(fs_.dir());
    const std::string chunk(kMiB, 'x');
    int written = 0;
    std::string error;
    try {
        for (; written < 16; ++written) {
            guard.claim(chunk.size());
            ASSERT_EQ(::write(fd.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
            guard.landed(chunk.size());
        }
    } catch (const NotEnoughDiskSpace& e) {
        error = e.what();
    }
    // 7 MiB fit above the reserve of 1 % of 8 MiB; the 8th would cut into it.
    EXPECT_EQ(written, 7);
    EXPECT_EQ(error, "Not enough disk space");
    EXPECT_GE(*freeBytes(fs_.dir()), diskReserve(fs_.dir()));
}

} // namespace
} // namespace km::test
