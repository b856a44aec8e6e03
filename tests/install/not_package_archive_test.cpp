// A file that holds no package is damaged, for the installer and the
// library check alike: nothing is installed, nothing is vouched for.
#include "install/library_check.h"
#include "install/package_installer.h"
#include "install/staged_archive.h"
#include "local/file_io.h"

#include "damaged_archives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST_F(PackageInstallerTest, AFileThatHoldsNoPackageIsDamaged) {
    for (const DamagedArchive& c : damagedArchives()) {
        SCOPED_TRACE(c.what);
        removeTree(folders_.content);
        reporter_ = RecordingReporter();
        log_.open(root_ + "/log.txt");
        EXPECT_FALSE(install("0SD.qxp3", c.bytes));
        const std::string text =
            "Installation Error: '0SD.qxp3' is not a package archive (" + c.reason + ") @Check manifest";
        EXPECT_EQ(logLines().end()[-1], text);
        EXPECT_THAT(logLines(), Not(Contains("Installation Completed")));
        EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] " + text);
        EXPECT_EQ(filesBelow(folders_.content), std::vector<std::string>{});

        // The library check vouches for no file of it.
        noteStagedVersion(archivePath_, "2.0", c.bytes.size());
        const PackageReport report = checkPackage(context(), "0SD", "2.0", false, {});
        EXPECT_EQ(report.outcome, PackageReport::Outcome::unreadable);
        EXPECT_EQ(report.error, "'0SD.qxp3' is not a package archive (" + c.reason + ")");
        EXPECT_EQ(report.files, 0u);
    }
}

TEST_F(PackageInstallerTest, WhatFollowsTheManifestsNulIsNotRead) {
    const std::string entry = zlibStream("entry");
    const std::string manifest =
        "a.txt~" + std::to_string(entry.size()) + std::string(1, '\0') + "\x01\x02 junk";
    ASSERT_TRUE(install("0SD.qxp3", rawArchive(manifest, entry)));
    EXPECT_EQ(content("a.txt"), "entry");
}

} // namespace
} // namespace km::test
