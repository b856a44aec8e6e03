// The install run under a signed release list: only the SHA-256 and size the
// list gives for an entry's version prove its archive, whatever the service
// says in Repr-Digest, and nothing of an archive that differs is kept.
#include "install/archive_sha256.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "local/offline_catalogue.h"

#include "testkit/sha256_hex.h"
#include <gmock/gmock.h>

#include <gtest/gtest.h>

namespace km {
namespace {

using test::InstallRunTest;
using test::sha256Hex;
using test::TestPackage;
using ::testing::HasSubstr;
using ::testing::Not;

ReleaseProof listing(const std::string& id, const std::string& version, const std::string& bytes) {
    return {true, ReleasedArchive{id, version, sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())}};
}

// An archive of the same entries and sizes with other bytes (stored, so the
// sizes stay), as another version of the same package would be.
TestPackage twinOf(const TestPackage& p, const std::string& id) {
    TestPackage twin = p;
    twin.id = id;
    for (ArchiveFile& file : twin.files)
        for (char& c : file.contents)
            c = static_cast<char>(c ^ 0x5A);
    twin.archiveBytes = buildArchive(twin.files, 0);
    return twin;
}

class ReleaseProofTest : public InstallRunTest {
protected:
    void expectNothingKept(int index, const std::string& id) {
        EXPECT_EQ(entry(index).dState.load(), kFailed) << id;
        EXPECT_FALSE(pathExists(archivePath(id))) << id;
        EXPECT_FALSE(pathExists(partialPath(id))) << id;
        EXPECT_EQ(recorded(id), "") << id;
        EXPECT_TRUE(leftoverDownloads().empty());
    }
};

TEST_F(ReleaseProofTest, OnlyTheListedArchiveOfTheOfferedVersionInstalls) {
    TestPackage good = test::package("1GOOD", "1.0", 5000);
    TestPackage hostile = test::package("1HOSTILE", "1.0", 5000);
    // The service's Repr-Digest names what it serves; the maker listed other bytes.
    TestPackage headless = test::package("00HEADLESS", "1.0", 5000, "digest=none");
    TestPackage unpublished = test::package("1NEWER", "2.0", 5000);
    serve({good, hostile, headless, unpublished});

    fill(0, "1GOOD", packageUrl("1GOOD"), "1.0");
    entry(0).Release = listing("1GOOD", "1.0", buildArchive(good.files));
    fill(1, "1HOSTILE", packageUrl("1HOSTILE"), "1.0");
    const std::string listed = buildArchive(twinOf(hostile, "1HOSTILE").files);
    entry(1).Release = listing("1HOSTILE", "1.0", listed);
    fill(2, "00HEADLESS", packageUrl("00HEADLESS"), "1.0");
    entry(2).Release =
        listing("00HEADLESS", "1.0", buildArchive(test::package("00HEADLESS", "0.9", 5000).files));
    fill(3, "1NEWER", packageUrl("1NEWER"), "2.0");
    entry(3).Release = {true, std::nullopt};
    runInstall();

    expectInstalledAsServed(0, "1GOOD");
    EXPECT_EQ(recorded("1GOOD"), "1.0");
    const std::string errors = thread_->Errors.get();
    const std::string served = servedArchive("1HOSTILE");
    EXPECT_THAT(errors, HasSubstr("Checksum mismatch [1HOSTILE] 1.0: the signed release list gives SHA-256 " +
                                  sha256Hex(listed) + " and " + std::to_string(listed.size()) +
                                  " bytes, the archive has SHA-256 " + sha256Hex(served) + " and " +
                                  std::to_string(served.size()) + " bytes"));
    expectNothingKept(1, "1HOSTILE");
    // Without a header the bytes are hashed all the same.
    EXPECT_THAT(errors, HasSubstr("Checksum mismatch [00HEADLESS] 1.0: the signed release list gives"));
    expectNothingKept(2, "00HEADLESS");
    EXPECT_THAT(errors, HasSubstr("Not published [1NEWER]: version 2.0 is not in the signed release list"));
    expectNothingKept(3, "1NEWER");
    // An unpublished version is not even asked for.
    EXPECT_THAT(service_->log(), Not(HasSubstr("/packages/1NEWER.qxp3")));
}

TEST_F(ReleaseProofTest, AResumeWhoseSecondHalfIsOtherBytesIsRefused) {
    TestPackage p = test::package("1LIB", "1.0", 200000);
    p.archiveBytes = buildArchive(p.files, 0);
    const std::string real = *p.archiveBytes;
    const TestPackage other = twinOf(p, "1OTHER");
    ASSERT_EQ(other.archiveBytes->size(), real.size());
    // No service digest: without the list, the mixed archive would pass.
    p.faults = "digest=none,cut=" + std::to_string(real.size() / 2);
    serve({p, other});
    fill(0, "1LIB", packageUrl("1LIB"), "1.0");
    entry(0).Release = listing("1LIB", "1.0", real);
    runInstall();
    ASSERT_TRUE(fileExists(partialPath("1LIB")));

    // Same ETag and length, the rest of the body from the other archive.
    p.faults = "digest=none,serve=archives/1OTHER.qxp3";
    serve({p, other});
    fill(0, "1LIB", packageUrl("1LIB"), "1.0");
    entry(0).Release = listing("1LIB", "1.0", real);
    runInstall();

    EXPECT_THAT(logText(), HasSubstr("Resuming [1LIB] at " + std::to_string(real.size() / 2)));
    EXPECT_THAT(
        thread_->Errors.get(),
        HasSubstr("Checksum mismatch [1LIB] 1.0: the signed release list gives SHA-256 " + sha256Hex(real)));
    expectNothingKept(0, "1LIB");
    EXPECT_FALSE(fileExists(folders_.components + "/Korvane3/1LIB/data.bin"));
}

TEST_F(ReleaseProofTest, AStagedArchiveOtherThanTheListedOneIsFetchedAgain) {
    TestPackage p = test::package("1LIB", "1.0", 5000);
    serve({p});
    const std::string served = buildArchive(p.files);
    // An installed version whose staged archive was changed since.
    writeFileAtomic(archivePath("1LIB"), served.substr(0, served.size() - 1) + "x");
    fill(0, "1LIB", packageUrl("1LIB"), "1.0", true);
    entry(0).Release = listing("1LIB", "1.0", served);
    runInstall();

    EXPECT_THAT(logText(), HasSubstr("Staged archive is not the one of the signed release list [1LIB]: "
                                     "Checksum mismatch [1LIB] 1.0"));
    expectInstalledAsServed(0, "1LIB");
}

TEST_F(ReleaseProofTest, AnUpdateIsRebuiltOnlyTowardsTheListedArchive) {
    // Two packages updated from their staged 1.0: the maker listed the 2.0
    // that is served for one, other bytes for the other.
    std::vector<TestPackage> packages;
    for (const std::string id : {"0LISTED", "0OTHER"}) {
        const std::vector<ArchiveFile> staged = test::soundLibrary(id);
        writeFileAtomic(archivePath(id), buildArchive(staged, 0));
        std::vector<ArchiveFile> fresh = staged;
        fresh[3].contents = test::noise(20000, 77);
        TestPackage p;
        p.id = id;
        p.name = id;
        p.version = "2.0";
        p.archiveBytes = buildArchive(fresh, 0);
        packages.push_back(p);
    }
    serve(packages);
    fill(0, "0LISTED", packageUrl("0LISTED"), "2.0");
    entry(0).Release = listing("0LISTED", "2.0", *packages[0].archiveBytes);
    fill(1, "0OTHER", packageUrl("0OTHER"), "2.0");
    const std::string listed = buildArchive(test::soundLibrary("0OTHER"), 0) + "x";
    entry(1).Release = listing("0OTHER", "2.0", listed);
    runInstall();

    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("Updating [0LISTED] from the staged archive"));
    expectInstalledAsServed(0, "0LISTED");
    EXPECT_THAT(log, Not(HasSubstr("Updating [0OTHER]")));
    EXPECT_THAT(thread_->Errors.get(),
                HasSubstr("Checksum mismatch [0OTHER] 2.0: the signed release list gives "
                          "SHA-256 " +
                          sha256Hex(listed)));
    EXPECT_EQ(entry(1).dState.load(), kFailed);
    EXPECT_EQ(recorded("0OTHER"), "");
    // The staged 1.0 stays as it was: nothing of the refused 2.0 is kept.
    EXPECT_EQ(readWholeFile(archivePath("0OTHER")), buildArchive(test::soundLibrary("0OTHER"), 0));
}

} // namespace
} // namespace km
