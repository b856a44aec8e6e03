// Before a package's GET, the staging folder's file system must hold the
// announced archive and the reserve; otherwise the entry fails unfetched.
#include "install_run_fixture.h"
#include "tests/support/tmpfs_mount.h"

#include <gtest/gtest.h>

namespace km {
namespace {

using test::InstallRunTest;

TEST_F(InstallRunTest, AnArchiveLargerThanTheFreeSpaceFailsWithoutItsDownload) {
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
