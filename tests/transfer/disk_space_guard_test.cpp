// Before a package's GET, the staging folder's file system must hold the
// announced archive (less what a kept part already holds) and the reserve;
// otherwise the entry fails unfetched. The figures come from the test, so the
// rule is checked on any machine; one case runs on a real small file system.
#include "install_run_fixture.h"
#include "testkit/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <optional>

namespace km {
namespace {

using test::InstallRunTest;

// A file system of 100 MB: its reserve is 1 MB.
constexpr std::uint64_t kTotal = 100000000;
constexpr std::size_t kArchive = 1500000;

DiskFiguresSource figures(std::optional<std::uint64_t> free) {
    return [free](const std::string&) -> std::optional<DiskFigures> {
        if (!free)
            return std::nullopt;
        return DiskFigures{*free, kTotal};
    };
}

TEST_F(InstallRunTest, TheFreeSpaceDecidesWhetherAnArchiveIsFetched) {
    struct Case {
        const char* id;
        const char* faults;
        std::optional<std::uint64_t> free;
        const char* error; // empty: the entry completes
    };
    const Case cases[] = {
        {"1EXACT", "", kArchive + 1000000, ""},
        {"1SHORT", "", kArchive + 1000000 - 1, "Not enough disk space [1SHORT] Needed: 3 MB, free: 2 MB"},
        {"1NOREST", "", 999999, "Not enough disk space [1NOREST] Needed: 3 MB, free: 0 MB"},
        // Nothing announced, nothing to weigh: the download itself is guarded.
        {"1NOLENGTH", "chunked", 0, ""},
        {"1UNKNOWN", "", std::nullopt, ""},
    };
    std::vector<test::TestPackage> packages;
    for (const Case& c : cases) {
        test::TestPackage p = test::rawPackage(c.id, test::archiveOfSize(kArchive));
        p.faults = c.faults;
        packages.push_back(p);
    }
    serve(packages);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        thread_->useDiskFigures(figures(c.free));
        fill(0, c.id, packageUrl(c.id), "1.0");
        runInstall();
        const std::string log = logText();
        const std::string requests = service_->log();
        const std::string get = std::string("GET /packages/") + c.id + ".qxp3";
        if (*c.error == '\0') {
            EXPECT_EQ(thread_->Errors.get(), "");
            expectInstalledAsServed(0, c.id);
        } else {
            EXPECT_EQ(entry(0).dState.load(), kFailed);
            EXPECT_EQ(thread_->Errors.get(), std::string("\r\n") + c.error);
            EXPECT_NE(log.find(std::string("Verifying ") + c.id + "\n" + c.error + "\n"), std::string::npos)
                << log;
            EXPECT_EQ(log.find(std::string("Downloading [") + c.id + "]"), std::string::npos) << log;
            EXPECT_EQ(requests.find(get), std::string::npos) << requests;
            EXPECT_FALSE(pathExists(archivePath(c.id)));
        }
    }
}

TEST_F(InstallRunTest, AResumedDownloadNeedsRoomOnlyForWhatIsMissing) {
    // Every reply is cut after 1.2 MB: the first run keeps that much.
    test::TestPackage p = test::rawPackage("1RESUME", test::archiveOfSize(kArchive));
    p.faults = "cut=1200000";
    serve({p});
    fill(0, "1RESUME", packageUrl("1RESUME"), "1.0");
    runInstall();
    ASSERT_EQ(entry(0).dState.load(), kFailed);
    ASSERT_TRUE(fileExists(partialPath("1RESUME")));

    // Room for the missing 300 kB and the reserve, not for the whole archive.
    thread_->useDiskFigures(figures(300000 + 1000000));
    fill(0, "1RESUME", packageUrl("1RESUME"), "1.0");
    runInstall();
    EXPECT_EQ(thread_->Errors.get(), "");
    expectInstalledAsServed(0, "1RESUME");
    EXPECT_NE(logText().find("Resuming [1RESUME] at 1200000"), std::string::npos) << logText();
}

TEST_F(InstallRunTest, AnArchiveLargerThanARealSmallFileSystemFailsWithoutItsDownload) {
    // 1 MiB of room and a reserve of 1 % of it; a 1.5 MB archive does not fit.
    test::TmpfsMount staging;
    KM_MOUNT_TMPFS_OR_SKIP(staging, std::size_t{1} << 20, folders_.staging);
    serve({test::package("1BIG", "1.0", 1500000), test::package("1SMALL", "1.0")});
    fill(0, "1BIG", packageUrl("1BIG"), "1.0");
    fill(1, "1SMALL", packageUrl("1SMALL"), "1.0");
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kCompleted}));
    const std::string line = "Not enough disk space [1BIG] Needed: 2 MB, free: 1 MB";
    EXPECT_EQ(thread_->Errors.get(), "\r\n" + line);
    const std::string log = logText();
    EXPECT_NE(log.find("Verifying 1BIG\n" + line + "\nVerifying 1SMALL\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Downloading [1BIG]"), std::string::npos) << log;
    const std::string requests = service_->log();
    EXPECT_NE(requests.find("HEAD /packages/1BIG.qxp3 200"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("GET /packages/1BIG.qxp3"), std::string::npos) << requests;
    EXPECT_FALSE(pathExists(archivePath("1BIG")));
    expectInstalledAsServed(1, "1SMALL");
}

} // namespace
} // namespace km
