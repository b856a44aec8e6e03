// What the installer does with what stands at a product path, one case per
// kind of thing there, for entries inflated whole and piece by piece: the
// program's own file of the recorded version is replaced, the new bytes are
// left as they are, anything else is renamed aside to NAME.korvane-save
// before the new file goes in, a link as the link.
#include "install/mono_twin.h"
#include "install/package_installer.h"
#include "install/previous_install.h"
#include "install/staged_archive.h"
#include "install_fixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace km::test {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "the recorded version's sample bytes";
const std::string kNew = "the new version's sample bytes, longer";
const std::string kStereoOld("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
const std::string kStereoNew("\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c", 12);

class StandingFilesTest : public InstallTest {
public:
    std::string rootFolder() const { return root_; }

protected:
    std::string target() const { return folders_.content + "/Sounds/Ride.wav"; }
    std::string stereo() const { return folders_.content + "/Sounds/Kick _s CS 01.wav"; }
    std::string twin() const { return folders_.content + "/Sounds/Kick _c 01.wav"; }

    // Stages and installs the archive of `version` with `previous` as the recorded one.
    bool installVersion(const std::string& version, const std::string& sample, const std::string& stereoBytes,
                        PreviousInstall* previous) {
        const std::string bytes =
            buildArchive({{"Sounds/Ride.wav", sample}, {"Sounds/Kick _s CS 01.wav", stereoBytes}});
        const std::string path = stagedArchivePath(folders_, "0SD");
        noteStagedVersion(path, version, bytes.size());
        writeFileAtomic(path, bytes);
        InstallContext ctx = context();
        ctx.streamThreshold = streamThreshold_;
        return PackageInstaller(ctx).installStaged("0SD", previous);
    }

    ino_t inodeOf(const std::string& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::size_t streamThreshold_ = kStreamThreshold;
};

struct Case {
    const char* name;
    bool recorded;                                                  // version 1 installed and recorded first
    std::function<void(StandingFilesTest&, const std::string&)> at; // what then stands at the path
    bool keptAside;                                                 // it is renamed aside
    bool written;                                                   // the new bytes are written (a new inode)
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"nothing there", false, [](StandingFilesTest&, const std::string& p) { ::unlink(p.c_str()); }, false,
         true},
        {"the recorded version's own file", true, [](StandingFilesTest&, const std::string&) {}, false, true},
        {"the user's edit of the recorded file", true,
         [](StandingFilesTest&, const std::string& p) { writeFileAtomic(p, "the user's edit"); }, true, true},
        {"a file of the user's, nothing recorded", false,
         [](StandingFilesTest&, const std::string& p) {
             makeDirs(fs::path(p).parent_path().string());
             writeFileAtomic(p, kOld);
         },
         true, true},
        {"a link of the user's", true,
         [](StandingFilesTest& t, const std::string& p) {
             writeFileAtomic(t.rootFolder() + "/secret.txt", "the user's secret");
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink((t.rootFolder() + "/secret.txt").c_str(), p.c_str()), 0);
         },
         true, true},
        {"a dangling link of the user's", true,
         [](StandingFilesTest&, const std::string& p) {
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink("/nowhere/at/all", p.c_str()), 0);
         },
         true, true},
    };
    return all;
}

TEST_F(StandingFilesTest, WhatStandsAtAProductPathIsReplacedLeftOrKeptAside) {
    for (const bool streamed : {false, true}) {
        streamThreshold_ = streamed ? 0 : kStreamThreshold;
        for (const Case& c : cases()) {
            for (const bool ofTheTwin : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (ofTheTwin ? ", at the twin" : ", at the file") +
                             (streamed ? ", streamed" : ""));
                removeTree(folders_.content);
                removeTree(folders_.staging);
                ASSERT_TRUE(makeDirs(folders_.content));
                ASSERT_TRUE(makeDirs(folders_.staging));
                reporter_ = RecordingReporter();
                std::unique_ptr<PreviousInstall> previous;
                if (c.recorded) {
                    ASSERT_TRUE(installVersion("1", kOld, kStereoOld, nullptr));
                    previous = PreviousInstall::open(folders_, "0SD", "1");
                    ASSERT_TRUE(previous);
                }
                const std::string path = ofTheTwin ? twin() : target();
                c.at(*this, path);
                struct stat before {};
                const bool stood = ::lstat(path.c_str(), &before) == 0;
                const std::string link =
                    stood && S_ISLNK(before.st_mode) ? fs::read_symlink(path).string() : "";
                const std::string bytes = stood && S_ISREG(before.st_mode) ? readWholeFile(path) : "";

                ASSERT_TRUE(installVersion("2", kNew, kStereoNew, previous.get())) << reporter_.errors();
                EXPECT_EQ(readWholeFile(target()), kNew);
                EXPECT_EQ(readWholeFile(stereo()), kStereoNew);
                EXPECT_EQ(readWholeFile(twin()), monoSamples(kStereoNew));
                const std::string aside = path + ".korvane-save";
                EXPECT_EQ(pathExists(aside), c.keptAside);
                if (c.keptAside && !link.empty()) {
                    EXPECT_EQ(fs::read_symlink(aside).string(), link);
                } else if (c.keptAside) {
                    EXPECT_EQ(readWholeFile(aside), bytes);
                }
                if (c.written && stood) {
                    EXPECT_NE(inodeOf(path), before.st_ino);
                }
                EXPECT_EQ(reporter_.notices().size(), c.keptAside ? 1u : 0u);
                if (fileExists(root_ + "/secret.txt")) {
                    EXPECT_EQ(readWholeFile(root_ + "/secret.txt"), "the user's secret");
                }
                for (const auto& entry : fs::directory_iterator(folders_.content + "/Sounds")) {
                    EXPECT_FALSE(isOwnTempName(entry.path().filename().string())) << entry.path();
                }
            }
        }
    }
}

// The new bytes already in place, and an unchanged entry of an update, are
// not written: the files keep their inode.
TEST_F(StandingFilesTest, FilesThatHoldTheNewBytesAreNotWritten) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        streamThreshold_ = streamed ? 0 : kStreamThreshold;
        removeTree(folders_.content);
        ASSERT_TRUE(makeDirs(folders_.content));
        ASSERT_TRUE(installVersion("1", kOld, kStereoOld, nullptr));
        const ino_t file = inodeOf(target());
        const ino_t stereoFile = inodeOf(stereo());
        const ino_t twinFile = inodeOf(twin());
        // The same archive again, nothing recorded: the bytes are the same.
        ASSERT_TRUE(installVersion("1", kOld, kStereoOld, nullptr));
        EXPECT_EQ(inodeOf(target()), file);
        EXPECT_EQ(inodeOf(stereo()), stereoFile);
        EXPECT_EQ(inodeOf(twin()), twinFile);
        // An update that changes only the stereo sample: the sample left, and
        // the user's edit of it too, as an unchanged entry.
        auto previous = PreviousInstall::open(folders_, "0SD", "1");
        ASSERT_TRUE(previous);
        writeFileAtomic(target(), "the user's edit");
        const ino_t edited = inodeOf(target());
        log_.open(root_ + "/log.txt");
        ASSERT_TRUE(installVersion("2", kOld, kStereoNew, previous.get()));
        EXPECT_EQ(inodeOf(target()), edited);
        EXPECT_EQ(readWholeFile(target()), "the user's edit");
        EXPECT_THAT(logLines(), ::testing::Contains("Unchanged [" + target() + "]"));
        // The recorded twin followed its changed sample.
        EXPECT_EQ(readWholeFile(twin()), monoSamples(kStereoNew));
        EXPECT_FALSE(pathExists(twin() + ".korvane-save"));
        EXPECT_TRUE(reporter_.notices().empty());
    }
}

// An update removes the files of the entries it no longer has while they hold
// what was installed, and keeps those the user changed.
TEST_F(StandingFilesTest, AnUpdateRemovesWhatItDropsWhileStillAsInstalled) {
    const std::string path = stagedArchivePath(folders_, "0SD");
    auto stage = [&](const std::string& version, const std::vector<ArchiveFile>& files) {
        const std::string bytes = buildArchive(files);
        noteStagedVersion(path, version, bytes.size());
        writeFileAtomic(path, bytes);
    };
    stage("1", {{"Sounds/Gone/a.wav", "a"},
                {"Sounds/Gone/b _s CS .wav", kStereoOld},
                {"Sounds/Kept/changed.wav", "c"},
                {"Sounds/stays.wav", "s"}});
    ASSERT_TRUE(PackageInstaller(context()).installStaged("0SD"));
    writeFileAtomic(folders_.content + "/Sounds/Kept/changed.wav", "the user's edit");
    auto previous = PreviousInstall::open(folders_, "0SD", "1");
    ASSERT_TRUE(previous);
    stage("2", {{"Sounds/stays.wav", "s"}});
    ASSERT_TRUE(PackageInstaller(context()).installStaged("0SD", previous.get()));
    EXPECT_FALSE(pathExists(folders_.content + "/Sounds/Gone"));
    EXPECT_EQ(readWholeFile(folders_.content + "/Sounds/Kept/changed.wav"), "the user's edit");
    EXPECT_EQ(readWholeFile(folders_.content + "/Sounds/stays.wav"), "s");
    EXPECT_THAT(logLines(), ::testing::Contains("Removed [" + folders_.content + "/Sounds/Gone/a.wav]"));
}

// Of a target that two entries of the previous version wrote, the later one
// is what was installed: an update that drops it removes the file holding
// its bytes.
TEST_F(StandingFilesTest, ATargetWrittenTwiceCountsWithItsLastEntry) {
    const std::string path = stagedArchivePath(folders_, "0SD");
    auto stage = [&](const std::string& version, const std::vector<ArchiveFile>& files) {
        const std::string bytes = buildArchive(files);
        noteStagedVersion(path, version, bytes.size());
        writeFileAtomic(path, bytes);
    };
    stage("1", {{"Sounds/twice.wav", "first"}, {"Sounds/other.wav", "o"}, {"Sounds/twice.wav", "last"}});
    ASSERT_TRUE(PackageInstaller(context()).installStaged("0SD"));
    ASSERT_EQ(readWholeFile(folders_.content + "/Sounds/twice.wav"), "last");
    auto previous = PreviousInstall::open(folders_, "0SD", "1");
    ASSERT_TRUE(previous);
    stage("2", {{"Sounds/other.wav", "o"}});
    ASSERT_TRUE(PackageInstaller(context()).installStaged("0SD", previous.get()));
    EXPECT_FALSE(pathExists(folders_.content + "/Sounds/twice.wav"));
    EXPECT_THAT(logLines(), ::testing::Contains("Removed [" + folders_.content + "/Sounds/twice.wav]"));
    EXPECT_THAT(logLines(), ::testing::Contains("Unchanged [" + folders_.content + "/Sounds/other.wav]"));
}

// A bundle executable that holds the new bytes is not written, yet it gets
// its mode as a written one does.
TEST_F(StandingFilesTest, AnExecutableThatHoldsTheNewBytesStillGetsItsMode) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        InstallContext ctx = context();
        ctx.streamThreshold = streamed ? 0 : kStreamThreshold;
        const std::string archive = saveArchive(
            "1MACAUX.qxp3", buildArchive({{"Korvane.component/Contents/MacOS/Korvane", "binary"}}));
        const std::string exe = folders_.components + "/Korvane.component/Contents/MacOS/Korvane";
        ASSERT_TRUE(PackageInstaller(ctx).LoadAddon(archive));
        ASSERT_EQ(::chmod(exe.c_str(), 0600), 0);
        const ino_t before = inodeOf(exe);
        ASSERT_TRUE(PackageInstaller(ctx).LoadAddon(archive));
        struct stat info {};
        ASSERT_EQ(::stat(exe.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_EQ(info.st_ino, before);
    }
}

} // namespace
} // namespace km::test
