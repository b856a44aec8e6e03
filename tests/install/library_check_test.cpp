// The library check and repair against a staged archive: every kind of
// damage found and repaired byte for byte, an intact library left alone,
// and the archives that must not be used.
#include "install/library_check.h"
#include "install/mono_twin.h"
#include "install/staged_archive.h"
#include "tests/install/install_fixture.h"

#include <sys/stat.h>

#include <functional>
#include <map>

namespace km::test {
namespace {

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 5)) & 0xFF);
    return bytes;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<std::uint64_t>(info.st_size);
}

class LibraryCheckTest : public PackageInstallerTest {
protected:
    void SetUp() override {
        PackageInstallerTest::SetUp();
        ASSERT_TRUE(install("0KIT.qxp3", {{"Drums/Snare _s CS Hit.wav", pattern(4000, 1)},
                                          {"Drums/Kick.WAV", pattern(70000, 2)},
                                          {"Docs/Read.txt", "read me\n"}}));
        noteStagedVersion(archivePath_, "1.0", fileSize(archivePath_));
        makeDirs(folders_.installer);
        writeFileAtomic(folders_.installRecordPath(), "[Packages]\n0KIT=1.0\n");
        before_ = snapshot();
    }

public:
    std::string stereo() const { return folders_.content + "/Drums/Snare _s CS Hit.wav"; }
    std::string twin() const { return folders_.content + "/Drums/Snare _c Hit.wav"; }
    std::string kick() const { return folders_.content + "/Drums/Kick.wav"; }

protected:
    // Every file below the content folder with its bytes and modification time.
    std::map<std::string, std::pair<std::string, std::int64_t>> snapshot() {
        std::map<std::string, std::pair<std::string, std::int64_t>> files;
        for (const std::string& relative : filesBelow(folders_.content)) {
            const std::string path = folders_.content + "/" + relative;
            struct stat info {};
            ::stat(path.c_str(), &info);
            files[relative] = {readWholeFile(path), info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
        }
        return files;
    }

    PackageReport check(bool repair) { return checkPackage(context(), "0KIT", "1.0", repair, {}); }

    std::map<std::string, std::pair<std::string, std::int64_t>> before_;
};

struct DamageCase {
    const char* name;
    std::function<std::string(const LibraryCheckTest&)> damage; // returns the damaged path
    FileProblem problem;
};

class LibraryDamageTest : public LibraryCheckTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(LibraryDamageTest, IsFoundThenRepairedByteIdentical) {
    const std::string path = GetParam().damage(*this);

    const PackageReport found = check(false);
    ASSERT_EQ(found.outcome, PackageReport::Outcome::checked);
    EXPECT_EQ(found.files, 3U);
    ASSERT_EQ(found.problems.size(), 1U);
    EXPECT_EQ(found.problems[0].path, path);
    EXPECT_EQ(found.problems[0].problem, GetParam().problem);
    EXPECT_FALSE(found.problems[0].repaired);

    const PackageReport repaired = check(true);
    ASSERT_EQ(repaired.problems.size(), 1U);
    EXPECT_TRUE(repaired.problems[0].repaired) << repaired.problems[0].repairError;
    EXPECT_TRUE(check(false).problems.empty());
    const auto after = snapshot();
    ASSERT_EQ(after.size(), before_.size());
    for (const auto& [relative, file] : before_)
        EXPECT_EQ(after.at(relative).first, file.first) << relative;
    // No temporary file is left beside the repaired one.
    EXPECT_EQ(filesBelow(folders_.content).size(), before_.size());
}

INSTANTIATE_TEST_SUITE_P(Damage, LibraryDamageTest,
                         ::testing::Values(DamageCase{"DeletedFile",
                                                      [](const LibraryCheckTest& test) {
                                                          ::unlink(test.kick().c_str());
                                                          return test.kick();
                                                      },
                                                      FileProblem::missing},
                                           DamageCase{"TruncatedFile",
                                                      [](const LibraryCheckTest& test) {
                                                          EXPECT_EQ(::truncate(test.kick().c_str(), 1000), 0);
                                                          return test.kick();
                                                      },
                                                      FileProblem::wrongSize},
                                           DamageCase{"FlippedByte",
                                                      [](const LibraryCheckTest& test) {
                                                          std::string bytes = readWholeFile(test.kick());
                                                          bytes[12345] =
                                                              static_cast<char>(bytes[12345] ^ 0x40);
                                                          writeFileAtomic(test.kick(), bytes);
                                                          return test.kick();
                                                      },
                                                      FileProblem::wrongContent},
                                           DamageCase{"DeletedTwin",
                                                      [](const LibraryCheckTest& test) {
                                                          ::unlink(test.twin().c_str());
                                                          return test.twin();
                                                      },
                                                      FileProblem::missingTwin}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(LibraryCheckTest, IntactLibraryPassesAndNothingIsWritten) {
    ASSERT_TRUE(fileExists(twin()));
    const PackageReport report = check(true);
    EXPECT_EQ(report.outcome, PackageReport::Outcome::checked);
    EXPECT_EQ(report.files, 3U);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(snapshot(), before_);
}

TEST_F(LibraryCheckTest, MissingArchiveCannotBeVerified) {
    ::unlink(archivePath_.c_str());
    ::unlink(kick().c_str());
    const PackageReport report = check(true);
    EXPECT_EQ(report.outcome, PackageReport::Outcome::noArchive);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_FALSE(fileExists(kick()));
}

TEST_F(LibraryCheckTest, ArchiveOfAnotherVersionIsNotUsedForRepair) {
    saveArchive("0KIT.qxp3", buildArchive({{"Drums/Kick.WAV", pattern(500, 9)}}));
    noteStagedVersion(archivePath_, "2.0", fileSize(archivePath_));
    std::string bytes = readWholeFile(kick());
    bytes[10] = static_cast<char>(bytes[10] ^ 1);
    writeFileAtomic(kick(), bytes);

    const PackageReport report = check(true);
    EXPECT_EQ(report.outcome, PackageReport::Outcome::otherVersion);
    EXPECT_EQ(report.stagedVersion, "2.0");
    EXPECT_EQ(readWholeFile(kick()), bytes);
}

TEST_F(LibraryCheckTest, RecordedPackagesComeFromTheRecord) {
    writeFileAtomic(folders_.installRecordPath(), "[General]\nX=1\n[Packages]\n0KIT=1.0\n2VST=3.1\nEMPTY=\n");
    const auto packages = recordedPackages(folders_);
    ASSERT_EQ(packages.size(), 2U);
    EXPECT_EQ(packages[0], (std::pair<std::string, std::string>{"0KIT", "1.0"}));
    EXPECT_EQ(packages[1], (std::pair<std::string, std::string>{"2VST", "3.1"}));
}

} // namespace
} // namespace km::test
