// The install run over a recorded version: what the staged archive of that
// version says the program put there decides what may be replaced. An update
// writes only the entries that changed; the same version installed again
// restores what differs and saves the user's copy beside it first.
#include "install_run_fixture.h"
#include "local/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::noise;
using test::TestPackage;

// A library of 61 files in the shape of the demo's sound library; the second
// version changes 3 of them.
std::vector<ArchiveFile> library(int version) {
    std::vector<ArchiveFile> files;
    for (int i = 1; i <= 61; ++i) {
        const bool changed = version == 2 && (i == 4 || i == 9 || i == 13);
        char name[40];
        std::snprintf(name, sizeof name, "Sounds/Perc %02d.wav", i);
        // The size depends on the file's number alone, so a changed file is as long as before and
        // only its bytes differ. The second argument goes from 104 to 504 for file 4, and those of
        // the other files stay as they were.
        files.push_back({name, noise(3000 + static_cast<std::size_t>(i),
                                     static_cast<unsigned>(changed ? 500 + i : 100 + i))});
    }
    return files;
}

TestPackage libraryPackage(int version) {
    TestPackage p;
    p.id = "0SD";
    p.name = "Korvane Sounds";
    p.version = version == 2 ? "3.0.5" : "3.0.4";
    p.files = library(version);
    return p;
}

// A file replaced by renaming a new one over it gets another inode; one written in place gets a
// new mtime. The ctime also moves when only metadata such as the mode changes.
struct Stamp {
    ino_t inode = 0;
    timespec mtime{};
    timespec ctime{};
};

class RecordedVersionInstallTest : public InstallRunTest {
protected:
    std::string path(const ArchiveFile& file) const { return folders_.content + "/" + file.relativePath; }

    std::map<std::string, Stamp> stamps() const {
        std::map<std::string, Stamp> all;
        // Both versions hold the same names, so the first one's list serves before and after an
        // update. A file that is missing gets no stamp, and files outside the list, such as saved
        // copies, are not seen.
        for (const ArchiveFile& file : library(1)) {
            struct stat st {};
            if (::lstat(path(file).c_str(), &st) == 0)
                all[path(file)] = {st.st_ino, st.st_mtim, st.st_ctim};
        }
        return all;
    }

    // How many of the files got another inode or modification time.
    static std::size_t rewritten(const std::map<std::string, Stamp>& before,
                                 const std::map<std::string, Stamp>& after) {
        // A file that has vanished counts as rewritten, while one found only in `after` does not
        // count. The ctime is left out, so a change of metadata alone is no rewrite here.
        std::size_t count = 0;
        for (const auto& [file, stamp] : before) {
            const auto now = after.find(file);
            if (now == after.end() || now->second.inode != stamp.inode ||
                now->second.mtime.tv_sec != stamp.mtime.tv_sec ||
                now->second.mtime.tv_nsec != stamp.mtime.tv_nsec)
                ++count;
        }
        return count;
    }

    // The former service is dropped before the next one is set up. A failed ASSERT_EQ returns from
    // this helper only: the calling test is marked as failed but runs on.
    void installVersion(int version, bool installed = false) {
        service_.reset();
        serve({libraryPackage(version)});
        fill(0, "0SD", packageUrl("0SD"), libraryPackage(version).version, installed);
        runInstall();
        ASSERT_EQ(entry(0).dState.load(), kCompleted) << thread_->Errors.get();
    }
};

TEST_F(RecordedVersionInstallTest, AnUpdateOfThreeOfSixtyOneFilesRewritesThoseThree) {
    installVersion(1);
    // File 2 is not among 4, 9 and 13, so neither version's change touches it and the edit must
    // survive.
    const std::string unchangedEdit = folders_.content + "/Sounds/Perc 02.wav";
    writeFileAtomic(unchangedEdit, "the user's edit of a file the update leaves");
    // Taken after the edit, so that the user's own write is not counted among the files the update
    // rewrote.
    const std::map<std::string, Stamp> before = stamps();
    installVersion(2);
    const std::map<std::string, Stamp> after = stamps();
    const std::size_t count = rewritten(before, after);
    // This count is printed for information and not checked; the test stands on the inodes and
    // modification times.
    std::size_t sameCtime = 0;
    for (const auto& [file, stamp] : before)
        if (after.contains(file) && after.at(file).ctime.tv_sec == stamp.ctime.tv_sec &&
            after.at(file).ctime.tv_nsec == stamp.ctime.tv_nsec)
            ++sameCtime;
    std::printf(
        "update of 3 of 61 files: %zu rewritten, %zu with the same inode and mtime, %zu with the same "
        "ctime\n",
        count, before.size() - count, sameCtime);
    EXPECT_EQ(count, 3u);
    for (const ArchiveFile& file : library(2)) {
        if (path(file) != unchangedEdit) {
            EXPECT_EQ(readWholeFile(path(file)), file.contents) << file.relativePath;
        }
    }
    EXPECT_EQ(readWholeFile(unchangedEdit), "the user's edit of a file the update leaves");
    // No user's file stood in the way of a changed entry, so there is nothing to report, even
    // though an edited file is in the folder.
    EXPECT_TRUE(thread_->Notices.all().empty());
}

TEST_F(RecordedVersionInstallTest, TheSameVersionAgainRestoresWhatDiffersAndKeepsTheUsersCopyBeside) {
    installVersion(1);
    const std::string edited = folders_.content + "/Sounds/Perc 07.wav";
    writeFileAtomic(edited, "the user's edit");
    const std::map<std::string, Stamp> before = stamps();
    // The window's RE-INSTALL: this very version, its archive at hand.
    fill(0, "0SD", deadUrl(), "3.0.4", true);
    runInstall();
    ASSERT_EQ(entry(0).dState.load(), kCompleted) << thread_->Errors.get();
    // The one file is the edited one. The saved copy beside it does not raise the count, because
    // its name is not in the library's list.
    EXPECT_EQ(rewritten(before, stamps()), 1u); // byte-identical files are not written
    // File names count from 1 and the vector from 0, so index 6 is "Perc 07".
    EXPECT_EQ(readWholeFile(edited), library(1)[6].contents);
    EXPECT_EQ(readWholeFile(edited + ".korvane-save"), "the user's edit");
    const std::vector<PackageNotice> notices = thread_->Notices.all();
    // This has to be fatal, since notices[0] is read next and would be out of bounds in an empty
    // list.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].packageId, "0SD");
    EXPECT_EQ(notices[0].kind, NoticeKind::Kept);
    EXPECT_EQ(notices[0].text,
              "Kept 1 file of yours beside the new one as NAME.korvane-save in ~/content/Sounds.");
    EXPECT_THAT(logText(), ::testing::HasSubstr("Kept [" + edited + "] as [" + edited + ".korvane-save]"));
}

} // namespace
} // namespace km
