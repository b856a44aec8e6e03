// What a hostile service, a full disk or an odd staging folder does to a
// download: the package fails with its line, the run goes on, and nothing
// half-made is kept or installed.
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "local/unique_fd.h"
#include "testkit/tmpfs_mount.h"
#include "transfer/partial_download.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::TestPackage;
using test::waitFor;
using namespace std::chrono_literals;

// Large enough for several pieces of a transfer.
constexpr std::size_t kPayload = 200000;

// Where the test packages' files are installed (their names begin with "1").
std::string installedFile(const Folders& folders, const std::string& id) {
    return folders.components + "/Korvane3/" + id + "/data.bin";
}

// Three runs over the same packages: the first is cut halfway and leaves partials, the second
// answers the attempt to resume with a wrong 206, and the third serves the packages without
// faults.
TEST_F(InstallRunTest, A206ThatIsNotExactlyTheRestIsATransferErrorAndThePartialIsDropped) {
    struct Case {
        const char* what;
        std::string id;
        std::string fault; // of the second run; no digest, so only the range check can tell
        std::string complaint;
    };
    // The complaints stay empty here because they quote byte positions that are known only once
    // the archives are built.
    std::vector<Case> cases = {
        {"short 206", "1SHORT", "short206=1000", ""},
        {"long 206", "1LONG", "long206=7", ""},
    };
    std::vector<TestPackage> cut;
    std::vector<TestPackage> bad;
    std::vector<TestPackage> fine;
    std::string errors;
    for (Case& c : cases) {
        const TestPackage p = test::package(c.id, "1.0", kPayload);
        const std::size_t size = buildArchive(p.files).size();
        const std::size_t have = size / 2;
        // The short reply covers 1000 bytes, from `have` to `have` + 999, and stops before the
        // end. The long one names the right range, but its Content-Length is 7 bytes more than
        // that range holds.
        const std::string range =
            "HTTP/1.1 206 Partial Content: Content-Range \"bytes " + std::to_string(have) + "-" +
            std::to_string(c.id == "1SHORT" ? have + 999 : size - 1) + "/" + std::to_string(size) + "\"";
        c.complaint = c.id == "1SHORT" ? range + " does not reach the archive's last byte"
                                       : range + " announces " + std::to_string(size - have) +
                                             " bytes, Content-Length " + std::to_string(size - have + 7);
        // Collected in table order, which is also the order of the entries, because the run's
        // whole error text is compared at once.
        errors += "\r\nERROR: " + c.complaint + " @ Downloading URL";
        cut.push_back(test::package(c.id, "1.0", kPayload, "cut=" + std::to_string(have)));
        bad.push_back(test::package(c.id, "1.0", kPayload, c.fault + ",digest=none"));
        fine.push_back(p);
    }
    auto runAll = [&] {
        for (std::size_t i = 0; i < cases.size(); ++i)
            fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "1.0");
        runInstall();
    };
    serve(cut);
    runAll();
    // Without a partial the second run would ask for the whole archive, and the faulty 206 would
    // never be tested.
    for (const Case& c : cases)
        ASSERT_TRUE(fileExists(partialPath(c.id))) << c.what;

    serve(bad);
    runAll();
    EXPECT_EQ(thread_->Errors.get(), errors);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
        EXPECT_FALSE(pathExists(archivePath(c.id)));
        EXPECT_FALSE(pathExists(partialPath(c.id)));
        EXPECT_FALSE(pathExists(partialInfoPath(c.id)));
        EXPECT_FALSE(pathExists(installedFile(folders_, c.id)));
        EXPECT_EQ(recorded(c.id), "");
    }
    EXPECT_TRUE(leftoverDownloads().empty());

    // The next run starts over and gets the archive the service serves.
    serve(fine);
    runAll();
    EXPECT_EQ(thread_->Errors.get(), "");
    for (std::size_t i = 0; i < cases.size(); ++i)
        expectInstalledAsServed(static_cast<int>(i), cases[i].id);
    // Status 200 shows that the archive was fetched from its first byte; a resumed download would
    // be logged with 206.
    for (const Case& c : cases)
        EXPECT_NE(service_->log().find("GET /packages/" + c.id + ".qxp3 200 "), std::string::npos) << c.what;
}

// Fills the file system of `folder` up to its last byte; the file is removed
// with the test's temporary folder.
void fillUp(const std::string& folder) {
    const UniqueFd fd(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(fd);
    const std::string block(64 * 1024, 'f');
    // A write that succeeds, even in part, is repeated at the same size; a failed one halves it.
    // From 65536 the size reaches 1 after 16 failures and 0 after the 17th, which ends the loop
    // with no room for even a single byte.
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(fd.get(), block.data(), size) < 0)
            size /= 2; // the last few bytes
    }
}

// Two packages fail for lack of room in different ways, one while its body is written and one on
// the length in its GET reply. A small third package then has to install in the same run.
TEST_F(InstallRunTest, AFullDiskFailsOnlyThePackageInHandAndTheRunGoesOn) {
    // 4 MiB of room for the staging folder.
    test::TmpfsMount staging;
    KM_MOUNT_TMPFS_OR_SKIP(staging, std::size_t{4} << 20, folders_.staging);
    serve({
        // No length announced: nothing to check before the body comes.
        test::package("1STREAM", "1.0", 5000000, "chunked"),
        // No availability check, so only the reply to the GET tells its size.
        test::package("00BIG", "1.0", 5000000),
        test::package("1SMALL", "1.0"),
    });
    fill(0, "1STREAM", packageUrl("1STREAM"), "1.0");
    fill(1, "00BIG", packageUrl("00BIG"), "1.0");
    fill(2, "1SMALL", packageUrl("1SMALL"), "1.0");
    runInstall();

    EXPECT_EQ(states(3), (std::vector<int>{kFailed, kFailed, kCompleted}));
    const std::string errors = thread_->Errors.get();
    // The temporary file's name ends in a part the test does not know, so the text before and
    // after it is matched separately.
    const std::string written = "\r\nERROR: Cannot write file \"" + folders_.staging + "/.download-";
    EXPECT_EQ(errors.rfind(written, 0), 0u) << errors;
    const std::string full = "\". No space left on device @ Downloading URL\r\n";
    EXPECT_NE(errors.find(full), std::string::npos) << errors;
    // Comparing the whole remainder also proves that 1SMALL added no error. The 4 MB reported as
    // free show that the file which had filled the disk was already gone.
    EXPECT_EQ(errors.substr(errors.find(full) + full.size()),
              "Not enough disk space [00BIG] Needed: 6 MB, free: 4 MB");
    const std::string log = logText();
    // The refusal follows the "Downloading" line directly: this package is turned down after its
    // GET was sent, on the length the reply announces.
    EXPECT_NE(log.find("Downloading [00BIG]\nNot enough disk space [00BIG]"), std::string::npos) << log;
    // The number after the status is the count of body bytes sent. The full body is a little over
    // five million, so a count beginning with 5 would mean it was sent after all.
    EXPECT_EQ(service_->log().find("GET /packages/00BIG.qxp3 200 5"), std::string::npos) << service_->log();
    for (const char* id : {"1STREAM", "00BIG"}) {
        EXPECT_FALSE(pathExists(archivePath(id))) << id;
        EXPECT_FALSE(pathExists(partialPath(id))) << id;
        EXPECT_FALSE(pathExists(partialInfoPath(id))) << id;
    }
    EXPECT_TRUE(leftoverDownloads().empty());
    expectInstalledAsServed(2, "1SMALL");
}

TEST_F(InstallRunTest, ADiskThatFillsDuringADownloadKeepsThePartialWholeOrNotAtAll) {
    test::TmpfsMount staging;
    KM_MOUNT_TMPFS_OR_SKIP(staging, std::size_t{4} << 20, folders_.staging);
    // The rate limit stretches the transfer, so that the test can fill the disk while it is still
    // under way.
    serve({test::package("1SLOW", "1.0", 1500000, "rate=1500000"), test::package("1NEXT", "1.0")});
    fill(0, "1SLOW", packageUrl("1SLOW"), "1.0");
    fill(1, "1NEXT", packageUrl("1NEXT"), "1.0");
    // Started without waiting for its end, since the disk has to be filled from this thread during
    // the download.
    startRun();
    // Past 300000 of about 1.5 million bytes, data has arrived and much is still to come, so the
    // next write after the disk is full has to fail.
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCurrent.load() > 300000; }, 1ms));
    fillUp(folders_.staging);
    ASSERT_TRUE(waitFor(
        60s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));

    // The filler stays in place until the run is over, so the second package finds no room either.
    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kFailed}));
    const std::string errors = thread_->Errors.get();
    EXPECT_EQ(errors.rfind("\r\nERROR: Cannot write file \"" + partialPath("1SLOW") +
                               "\". No space left on device @ Downloading URL\r\n",
                           0),
              0u)
        << errors;
    EXPECT_NE(logText().find("Verifying 1NEXT"), std::string::npos) << "the run went on";
    // The data and its info file are of use only together, so either both remain or neither does.
    EXPECT_EQ(pathExists(partialPath("1SLOW")), pathExists(partialInfoPath("1SLOW")));
    EXPECT_FALSE(pathExists(archivePath("1SLOW")));

    // With room again, the next run ends both downloads with the served archives.
    ASSERT_EQ(::unlink((folders_.staging + "/filler").c_str()), 0);
    // The first run was started and awaited by hand and left the command at "finished"; it goes
    // back to idle before the next run.
    thread_->dldCommand = kCommandIdle;
    fill(0, "1SLOW", packageUrl("1SLOW"), "1.0");
    fill(1, "1NEXT", packageUrl("1NEXT"), "1.0");
    runInstall();
    EXPECT_EQ(thread_->Errors.get(), "");
    expectInstalledAsServed(0, "1SLOW");
    expectInstalledAsServed(1, "1NEXT");
}

TEST_F(InstallRunTest, APartialThatIsNoRegularFileIsNeverOpened) {
    // A genuine info file from a cut download, so that only the odd file
    // itself keeps the download from resuming.
    const TestPackage p = test::package("1ODD", "1.0", kPayload);
    serve({test::package("1ODD", "1.0", kPayload, "cut=100000")});
    fill(0, "1ODD", packageUrl("1ODD"), "1.0");
    runInstall();
    // Kept in memory so that each case can put back an info file that fits the package served from
    // here on, whose contents are the same but uncut.
    const std::string validInfo = readWholeFile(partialInfoPath("1ODD"));
    removeTree(partialPath("1ODD"));
    serve({p});

    const std::string outside = home_.sub("outside.bin");
    struct Case {
        const char* what;
        std::function<void(const std::string& partial, const std::string& info)> make;
    };
    const std::vector<Case> cases = {
        {"a link to a file elsewhere",
         [&](const std::string& partial, const std::string& info) {
             ASSERT_EQ(::symlink(outside.c_str(), partial.c_str()), 0);
             writeFileAtomic(info, validInfo);
         }},
        {"a FIFO",
         [&](const std::string& partial, const std::string& info) {
             // Opening a FIFO for reading blocks until a writer appears, so a download that opened
             // this one would hang the run.
             ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
             writeFileAtomic(info, validInfo);
         }},
        {"a folder, which is the user's and stays",
         [&](const std::string& partial, const std::string& info) {
             ASSERT_TRUE(makeDirs(partial + "/inside"));
             writeFileAtomic(partial + "/inside/take.wav", "the user's");
             writeFileAtomic(info, validInfo);
         }},
        {"an info file that is a FIFO",
         [&](const std::string& partial, const std::string& info) {
             // The data has the 100000 bytes at which the first download was cut, so its length
             // gives no reason to refuse it.
             writeFileAtomic(partial, std::string(100000, 'p'));
             ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0);
         }},
        {"an info file that links to a copy of the info",
         [&](const std::string& partial, const std::string& info) {
             // Following the link would find valid info and resume after 100000 wrong bytes. Only
             // refusing the link itself leads to a new download.
             writeFileAtomic(partial, std::string(100000, 'p'));
             writeFileAtomic(outside, validInfo);
             ASSERT_EQ(::symlink(outside.c_str(), info.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileAtomic(outside, "not the manager's");
        // Removes the archive the previous case installed from, so that this case has to download
        // again.
        removeTree(archivePath("1ODD"));
        c.make(partialPath("1ODD"), partialInfoPath("1ODD"));
        // Read after the case is set up, because the last case itself writes to this file.
        const std::string before = readWholeFile(outside);
        // Filled by lstat, which describes a link itself and not its target. Starting from zero, a
        // failed call matches neither the FIFO nor the folder test below.
        struct stat made {};
        ::lstat(partialPath("1ODD").c_str(), &made);
        fill(0, "1ODD", packageUrl("1ODD"), "1.0");
        runInstall();
        // Only a regular file or a link is the manager's to remove; a FIFO
        // or a folder of that name stays as it was.
        if (S_ISFIFO(made.st_mode) || S_ISDIR(made.st_mode)) {
            struct stat left {};
            EXPECT_EQ(::lstat(partialPath("1ODD").c_str(), &left), 0);
            // Only the file type is compared; permissions are not part of the rule.
            EXPECT_EQ(left.st_mode & S_IFMT, made.st_mode & S_IFMT);
            if (S_ISDIR(made.st_mode)) {
                EXPECT_EQ(readWholeFile(partialPath("1ODD") + "/inside/take.wav"), "the user's");
            }
            // What the manager left in place has to go before the next case, since symlink and
            // mkfifo fail on a name that exists.
            removeTree(partialPath("1ODD"));
        }
        expectInstalledAsServed(0, "1ODD");
        // Unchanged contents show that nothing was written or truncated through the link.
        EXPECT_EQ(readWholeFile(outside), before);
        EXPECT_EQ(logText().find("Resuming [1ODD]"), std::string::npos);
    }
}

TEST_F(InstallRunTest, PartialsNoOfferedPackageCanUseAreDroppedWhenTheRunEnds) {
    serve({test::package("1KEEP", "1.0"), test::package("1VER", "2.0"), test::package("1RUN", "1.0")});
    // Four bytes of data with an info file that announces 99999, so the partial looks like a
    // download that stopped early. Only id and version differ between the calls.
    auto makePartial = [&](const std::string& id, const std::string& version) {
        writeFileAtomic(partialPath(id), "part");
        writeFileAtomic(partialInfoPath(id),
                        "Version=" + version + "\nLength=99999\nETag=\"e\"\nLast-Modified=\n");
    };
    makePartial("1KEEP", "1.0");                     // offered in this version, skipped this time
    makePartial("1VER", "1.0");                      // offered in another version
    makePartial("1GONE", "1.0");                     // no longer offered
    writeFileAtomic(partialPath("1ORPHAN"), "part"); // no info file
    writeFileAtomic(partialInfoPath("1LONE"), "Version=1.0\nLength=9\nETag=\"e\"\n"); // no data
    writeFileAtomic(folders_.staging + "/.download-crash1", "cut by a crash");
    writeFileAtomic(archivePath("1GONE"), "a staged archive stays");

    // 1KEEP and 1VER are offered but not fetched in this run, so whatever happens to their
    // partials is the cleanup's doing and not a download's.
    fill(0, "1KEEP", packageUrl("1KEEP"), "1.0", false, 1);
    fill(1, "1VER", packageUrl("1VER"), "2.0", false, 1);
    fill(2, "1RUN", packageUrl("1RUN"), "1.0");
    runInstall();

    expectInstalledAsServed(2, "1RUN");
    EXPECT_TRUE(fileExists(partialPath("1KEEP")));
    EXPECT_TRUE(fileExists(partialInfoPath("1KEEP")));
    for (const char* id : {"1VER", "1GONE", "1ORPHAN", "1LONE"}) {
        EXPECT_FALSE(pathExists(partialPath(id))) << id;
        EXPECT_FALSE(pathExists(partialInfoPath(id))) << id;
    }
    EXPECT_TRUE(leftoverDownloads().empty());
    // Cleanup is for unfinished downloads; a complete staged archive stays even when its package
    // is no longer offered.
    EXPECT_TRUE(fileExists(archivePath("1GONE")));
}

TEST(DropUnusablePartials, AtAConnectADownloadInProgressIsLeftAlone) {
    test::TempDir staging;
    auto table = std::make_unique<DownloadTable>();
    (*table)[0].InUse = true;
    (*table)[0].dName = "1A";
    (*table)[0].Version = "1.0";
    writeFileAtomic(staging.sub("1A.qxp3.partial"), "part");
    writeFileAtomic(staging.sub("1A.qxp3.partial.info"), "Version=1.0\nLength=9\n");
    writeFileAtomic(staging.sub("1B.qxp3.partial"), "part");
    writeFileAtomic(staging.sub("1B.qxp3.partial.info"), "Version=1.0\nLength=9\n");
    writeFileAtomic(staging.sub(".download-live"), "being written");

    // With false, the temporary file survives and so does the partial of 1A, whose id and version
    // match an entry in use. 1B has no entry and loses both its files.
    dropUnusablePartials(staging.path(), *table, false);
    EXPECT_TRUE(fileExists(staging.sub("1A.qxp3.partial")));
    EXPECT_FALSE(pathExists(staging.sub("1B.qxp3.partial")));
    EXPECT_FALSE(pathExists(staging.sub("1B.qxp3.partial.info")));
    EXPECT_TRUE(fileExists(staging.sub(".download-live")));

    // An entry not in use offers nothing.
    (*table)[0].InUse = false;
    // With true, as at the end of a run, temporary downloads are removed too. 1A goes although its
    // name and version are still in the table, because its entry is no longer in use.
    dropUnusablePartials(staging.path(), *table, true);
    EXPECT_FALSE(pathExists(staging.sub("1A.qxp3.partial")));
    EXPECT_FALSE(pathExists(staging.sub(".download-live")));
}

} // namespace
} // namespace km
