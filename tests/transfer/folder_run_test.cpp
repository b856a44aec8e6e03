// The install run's plans for a portable download folder: downloading into
// it without installing, and the file size limit of the folder's file system.
#include "tests/transfer/install_run_fixture.h"

#include "install/archive_sha256.h"
#include "local/offline_catalogue.h"

#include <gmock/gmock.h>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FolderRunTest : public InstallRunTest {
protected:
    std::string into(const std::string& id) const { return offlineArchivePath(drive_.path(), id); }
    TempDir drive_{"km-usb"};
};

TEST_F(FolderRunTest, ADownloadOnlyRunFillsTheFolderWithProvenArchivesAndInstallsNothing) {
    serve({package("1KORVAU", "1.0"), package("00DOCS", "1.0")});
    fill(0, "1KORVAU", packageUrl("1KORVAU"), "1.0");
    fill(1, "00DOCS", packageUrl("00DOCS"), "1.0");
    thread_->Plan = RunPlan{RunPlan::Mode::DownloadOnly, drive_.path(), -1};
    runInstall();

    for (int index : {0, 1}) {
        const std::string id = entry(index).dName;
        SCOPED_TRACE(id);
        EXPECT_EQ(entry(index).dState.load(), kCompleted);
        EXPECT_EQ(readWholeFile(into(id)), servedArchive(id));
        const Sha256Digest served = sha256OfFile(catalogue_.sub("archives/" + id + ".qxp3"));
        EXPECT_EQ(entry(index).ArchiveSha256, hexText(served.data(), served.size()));
        EXPECT_TRUE(entry(index).ArchiveVouched);
        EXPECT_FALSE(pathExists(archivePath(id)));
        EXPECT_EQ(recorded(id), "");
    }
    EXPECT_EQ(thread_->Errors.get(), "");
}

// A FAT drive: an archive of the limit or more is refused before its body is
// fetched, whether its size comes from the availability check or only from
// the download's reply (packages fetched from the references have no check).
TEST_F(FolderRunTest, AnArchiveTheFoldersFileSystemCannotHoldIsRefusedBeforeItsDownload) {
    serve(
        {package("1KORVAU", "1.0", 20000), package("00DOCS", "1.0", 20000), package("2KORVST", "1.0", 1000)});
    fill(0, "1KORVAU", packageUrl("1KORVAU"), "1.0");
    fill(1, "00DOCS", packageUrl("00DOCS"), "1.0");
    fill(2, "2KORVST", packageUrl("2KORVST"), "1.0");
    const auto limit = static_cast<std::int64_t>(servedArchive("2KORVST").size()) + 1;
    ASSERT_GE(static_cast<std::int64_t>(servedArchive("1KORVAU").size()), limit);
    thread_->Plan = RunPlan{RunPlan::Mode::DownloadOnly, drive_.path(), limit};
    runInstall();

    const std::string errors = thread_->Errors.get();
    for (int index : {0, 1}) {
        const std::string id = entry(index).dName;
        SCOPED_TRACE(id);
        EXPECT_EQ(entry(index).dState.load(), kFailed);
        EXPECT_THAT(errors, HasSubstr("Archive too large for the folder's file system [" + id + "] " +
                                      std::to_string(servedArchive(id).size()) + " bytes: a FAT drive"));
        EXPECT_THAT(errors, HasSubstr("exFAT"));
        EXPECT_FALSE(pathExists(into(id)));
        EXPECT_FALSE(pathExists(into(id) + ".partial"));
    }
    EXPECT_THAT(service_->log(), Not(HasSubstr("GET /packages/1KORVAU")));
    EXPECT_EQ(entry(2).dState.load(), kCompleted) << "an archive below the limit downloads\n" << errors;
    EXPECT_EQ(readWholeFile(into("2KORVST")), servedArchive("2KORVST"));
}

} // namespace
} // namespace km::test
