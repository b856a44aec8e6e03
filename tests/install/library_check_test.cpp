// The library check and repair against a staged archive: every kind of
// damage found and repaired byte for byte, an intact library left alone,
// and the archives that must not be used.
#include "install/library_check.h"
#include "install/mono_twin.h"
#include "install/staged_archive.h"
#include "local/install_record.h"
#include "tests/install/install_fixture.h"

#include <sys/stat.h>

#include <functional>
#include <map>

namespace km::test {
namespace {

// The same size and seed give the same bytes on every run. The i >> 5 term shifts the sequence
// every 32 bytes, so it does not simply repeat after 256: with seed 1, byte 0 is 7, byte 1 is 138
// and byte 32 is 104.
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

// Each test starts from a library that was really installed, with its archive still staged, a note
// of the archive's version and an install record. Tests then damage one of these and compare the
// result with before_.
class LibraryCheckTest : public PackageInstallerTest {
protected:
    void SetUp() override {
        PackageInstallerTest::SetUp();
        // Three archive entries become four files on disk: the stereo sample also gets a twin, and
        // Kick.WAV is installed as Kick.wav. Checks therefore count 3 files, while snapshots hold
        // 4.
        ASSERT_TRUE(install("0KIT.qxp3", {{"Drums/Snare _s CS Hit.wav", pattern(4000, 1)},
                                          {"Drums/Kick.WAV", pattern(70000, 2)},
                                          {"Docs/Read.txt", "read me\n"}}));
        // The note ties the version to the archive's size in bytes. It comes after install(),
        // which sets archivePath_, and without a matching note the check would end in
        // unknownVersion before looking at a file.
        noteStagedVersion(archivePath_, "1.0", fileSize(archivePath_));
        makeDirs(folders_.installer);
        writeFileAtomic(folders_.installRecordPath(), "[Packages]\n0KIT=1.0\n");
        // Taken last, once the library is complete, as the state that repairs must bring back.
        before_ = snapshot();
    }

public:
    // These paths are public because the damage functions of the parameterized cases are plain
    // lambdas outside the class, which reach the fixture through a const reference.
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
            // The time is kept in nanoseconds beside the bytes, so a file rewritten with identical
            // content still makes two snapshots differ. Tests that expect a repair compare only
            // the bytes.
            files[relative] = {readWholeFile(path), info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
        }
        return files;
    }

    // Asks for version 1.0, the one the fixture notes and records. With repair false problems are
    // only reported, so the same damage can be checked again afterwards.
    PackageReport check(bool repair) { return checkPackage(context(), "0KIT", "1.0", repair, {}); }

    std::map<std::string, std::pair<std::string, std::int64_t>> before_;
};

// One way to harm the installed library, with the path and the kind of problem the check must then
// report. Each case causes exactly one problem.
struct DamageCase {
    const char* name;
    std::function<std::string(const LibraryCheckTest&)> damage; // returns the damaged path
    FileProblem problem;
};

class LibraryDamageTest : public LibraryCheckTest, public ::testing::WithParamInterface<DamageCase> {};

// Three checks in a row: the first reports and must leave the damage in place, the second finds it
// again and repairs it, and the third must find nothing. Only then are the bytes compared with
// those from before the damage.
TEST_P(LibraryDamageTest, IsFoundThenRepairedByteIdentical) {
    const std::string path = GetParam().damage(*this);

    const PackageReport found = check(false);
    ASSERT_EQ(found.outcome, PackageReport::Outcome::checked);
    // Counts the archive's entries, so it stays 3 when a file is missing and does not include the
    // twin.
    EXPECT_EQ(found.files, 3U);
    ASSERT_EQ(found.problems.size(), 1U);
    EXPECT_EQ(found.problems[0].path, path);
    EXPECT_EQ(found.problems[0].problem, GetParam().problem);
    EXPECT_FALSE(found.problems[0].repaired);

    // A repaired problem is still listed, with repaired set, so the list is not empty after a
    // successful repair.
    const PackageReport repaired = check(true);
    ASSERT_EQ(repaired.problems.size(), 1U);
    EXPECT_TRUE(repaired.problems[0].repaired) << repaired.problems[0].repairError;
    EXPECT_TRUE(check(false).problems.empty());
    const auto after = snapshot();
    // Fatal, because at() below would throw for a file that is gone.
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
                                                          // One bit changes and the length stays 70000, so
                                                          // neither presence nor size gives the damage away
                                                          // and the content itself has to be compared.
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
                                                          // The stereo sample stays in place, so only its
                                                          // derived file is missing, and the problem carries
                                                          // the twin's path rather than the path of an archive
                                                          // entry.
                                                          return test.twin();
                                                      },
                                                      FileProblem::missingTwin}),
                         [](const auto& param) { return std::string(param.param.name); });

// Runs with repair on, where a needless rewrite would happen. Comparing whole snapshots, times
// included, catches even a rewrite with equal bytes.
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
    // The kick is gone too, yet no problem is listed: without an archive there is nothing to
    // compare with, so the outcome alone tells the caller that the library was not verified.
    const PackageReport report = check(true);
    EXPECT_EQ(report.outcome, PackageReport::Outcome::noArchive);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_FALSE(fileExists(kick()));
}

TEST_F(LibraryCheckTest, ArchiveOfAnotherVersionIsNotUsedForRepair) {
    // Saved under the same name, so it replaces the archive at archivePath_. Its kick has 500
    // other bytes, and using it for a repair would visibly change the file.
    saveArchive("0KIT.qxp3", buildArchive({{"Drums/Kick.WAV", pattern(500, 9)}}));
    // The size in this note is right, so the version counts as known and the refusal is
    // otherVersion, not unknownVersion.
    noteStagedVersion(archivePath_, "2.0", fileSize(archivePath_));
    std::string bytes = readWholeFile(kick());
    bytes[10] = static_cast<char>(bytes[10] ^ 1);
    writeFileAtomic(kick(), bytes);

    const PackageReport report = check(true);
    EXPECT_EQ(report.outcome, PackageReport::Outcome::otherVersion);
    EXPECT_EQ(report.stagedVersion, "2.0");
    // The damaged bytes must still be there: the kick was neither repaired from the wrong version
    // nor removed.
    EXPECT_EQ(readWholeFile(kick()), bytes);
}

// The user replaced Drums by a link to a folder of their own: the repair
// writes nothing there, neither over the user's files nor beside them, and
// reports those files as not repaired.
TEST_F(LibraryCheckTest, RepairNeverWritesThroughALinkBelowTheLibrary) {
    const std::string mine = folders_.home + "/MyDrums";
    makeDirs(mine);
    writeFileAtomic(mine + "/Kick.wav", "the user's own kick");
    // The real folder has to go first, since symlink fails when the name exists.
    removeTree(folders_.content + "/Drums");
    ASSERT_EQ(::symlink(mine.c_str(), (folders_.content + "/Drums").c_str()), 0);

    const PackageReport report = check(true);
    ASSERT_EQ(report.outcome, PackageReport::Outcome::checked);
    // Seen through the link, the kick has the wrong bytes and the stereo sample is absent.
    // Docs/Read.txt lies outside the link and is intact, so it adds no problem.
    ASSERT_EQ(report.problems.size(), 2U); // the kick and the stereo sample; no twin of a missing file
    for (const ProblemReport& problem : report.problems) {
        EXPECT_FALSE(problem.repaired) << problem.path;
        EXPECT_EQ(problem.repairError, "it lies behind the link [" + folders_.content + "/Drums]");
    }
    EXPECT_EQ(filesBelow(mine), std::vector<std::string>{"Kick.wav"});
    EXPECT_EQ(readWholeFile(mine + "/Kick.wav"), "the user's own kick");
}

// A staged archive whose version cannot be proven is never used to repair:
// no note, or a note written for an archive that a crash kept from its place.
TEST_F(LibraryCheckTest, ArchiveOfAnUnprovenVersionIsNotUsedForRepair) {
    const std::string staged = readWholeFile(archivePath_);
    struct Case {
        const char* what;
        std::function<void()> leave;
    };
    // The cases run in order on the same archive: the first removes the note, the second writes a
    // new one whose size is one byte too large to fit.
    const Case cases[] = {
        {"no note", [&] { forgetStagedVersion(archivePath_); }},
        {"a note for the next archive",
         [&] { noteStagedVersion(archivePath_, "1.0", fileSize(archivePath_) + 1); }},
    };
    ::unlink(kick().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave();
        const PackageReport report = check(true);
        EXPECT_EQ(report.outcome, PackageReport::Outcome::unknownVersion);
        EXPECT_TRUE(report.problems.empty());
        EXPECT_FALSE(pathExists(kick()));
    }
    // With the right note back, the untouched archive is accepted again, which shows that the note
    // alone caused the refusals above.
    noteStagedVersion(archivePath_, "1.0", fileSize(archivePath_));
    EXPECT_EQ(check(false).outcome, PackageReport::Outcome::checked);
}

// A write that a kill cut short is swept by the next check; a file of the
// user's that only looks like one stays.
TEST_F(LibraryCheckTest, CheckSweepsTheProgramsCutWrites) {
    // Only the first name is the program's own. The second carries on after .tmp, and the third
    // has USER where the first has digits, so a sweep by prefix or by suffix alone would delete a
    // user's file.
    writeFileAtomic(folders_.content + "/Drums/.km0123456789ab.tmp", "cut");
    writeFileAtomic(folders_.content + "/Drums/.km0123456789ab.tmp.mine", "the user's");
    writeFileAtomic(folders_.content + "/Drums/.kmUSER56789ab.tmp", "the user's");
    // Repair is off, so the sweep belongs to every check that gets this far, not just to repairs.
    check(false);
    EXPECT_FALSE(pathExists(folders_.content + "/Drums/.km0123456789ab.tmp"));
    EXPECT_TRUE(fileExists(folders_.content + "/Drums/.km0123456789ab.tmp.mine"));
    EXPECT_TRUE(fileExists(folders_.content + "/Drums/.kmUSER56789ab.tmp"));
}

TEST_F(LibraryCheckTest, RecordedPackagesComeFromTheRecord) {
    // X stands in another section and EMPTY has no version, so neither may come back; the other
    // two keep the order of the record.
    writeFileAtomic(folders_.installRecordPath(), "[General]\nX=1\n[Packages]\n0KIT=1.0\n2VST=3.1\nEMPTY=\n");
    const auto packages = recordedPackages(folders_.installRecordPath(), EmptyVersions::Skip);
    ASSERT_EQ(packages.size(), 2U);
    EXPECT_EQ(packages[0].id + "=" + packages[0].version, "0KIT=1.0");
    EXPECT_EQ(packages[1].id + "=" + packages[1].version, "2VST=3.1");
}

} // namespace
} // namespace km::test
