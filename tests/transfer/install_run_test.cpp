/*
 * Drives whole install runs against HTTP servers on the loopback address and checks what each run
 * leaves behind. serve() has to come before packageUrl(), which reads the service's address;
 * fill() then sets up table entries, and runInstall() or startRun() writes the command word that
 * the service thread acts on. The results are read back from the entries' states, the Errors text,
 * the log, the install record on disk and the staging folder. Test and thread share the table and
 * the dld fields, so the tests that act in the middle of a run poll those fields with waitFor
 * instead of sleeping. Entries that must not cause a request point at a closed port, where an
 * attempt would show up as an error.
 */
#include "transfer/install_run.h"

#include "install/archive_writer.h"
#include "install_run_fixture.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/text_codec.h"
#include "local_http_server.h"
#include "testkit/test_pki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace km {
namespace {

// The file's inode number; 0 when it is missing.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    // A file replaced by renaming a new one over it gets a different inode even when its bytes are
    // the same, so comparing two results shows a rewrite that the content cannot. A failed stat
    // for another reason than a missing file also gives 0.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

using test::archiveOfSize;
using test::InstallRunTest;
using test::noise;
using test::package;
using test::rawPackage;
using test::TestPackage;
using test::waitFor;
using namespace std::chrono_literals;

TEST_F(InstallRunTest, DownloadsInstallsAndRecordsEachChosenPackage) {
    serve({package("1AAA", "3.1"), package("2BBB", "3.2"), package("1SKIP", "1.0")});
    fill(0, "1AAA", packageUrl("1AAA"), "3.1");
    // The last argument is the choice: 1 lies above kChoiceInstall, so fill() sets the entry to
    // kSkipped. It sits between two chosen packages to show that the walk passes over it and goes
    // on.
    fill(1, "1SKIP", deadUrl(), "1.0", false, 1);
    fill(2, "2BBB", packageUrl("2BBB"), "3.2");
    runInstall();

    EXPECT_EQ(states(3), (std::vector<int>{kCompleted, kSkipped, kCompleted}));
    EXPECT_EQ(thread_->Errors.get(), "");
    EXPECT_EQ(recorded("1AAA"), "3.1");
    EXPECT_EQ(recorded("2BBB"), "3.2");
    EXPECT_EQ(recorded("1SKIP"), "");
    EXPECT_TRUE(fileExists(archivePath("1AAA")));
    EXPECT_TRUE(fileExists(archivePath("2BBB")));
    EXPECT_FALSE(fileExists(archivePath("1SKIP")));
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_FALSE(thread_->dldActive);
    // The progress counters are back at 0 after the run, while dldIndex keeps the last entry
    // walked, here 2. A reader of dldIndex therefore cannot take it as a sign that a run is still
    // going.
    EXPECT_EQ(thread_->dldMax.load(), 0);
    EXPECT_EQ(thread_->dldCurrent.load(), 0);
    EXPECT_TRUE(thread_->dldOK);
    EXPECT_EQ(thread_->dldIndex.load(), 2);

    const std::string log = logText();
    // The searches include the line end, so they match the end of a log line and not a longer name
    // that merely starts the same way. The three positions are compared further down to pin the
    // order: check, download, save.
    const std::size_t verifying = log.find("Verifying 1AAA\n");
    const std::size_t downloading = log.find("Downloading [1AAA]\n");
    const std::size_t saving = log.find("Saving to [" + archivePath("1AAA") + "]\n");
    ASSERT_NE(verifying, std::string::npos) << log;
    ASSERT_NE(downloading, std::string::npos) << log;
    ASSERT_NE(saving, std::string::npos) << log;
    EXPECT_LT(verifying, downloading);
    EXPECT_LT(downloading, saving);
    EXPECT_EQ(log.find("1SKIP"), std::string::npos);
}

TEST_F(InstallRunTest, TheRecordIsWrittenAfterEachPackage) {
    // The second package is larger and sent at a limited rate, so its download lasts long enough
    // for the 1 ms poll below to see the entry in kDownloading.
    serve({package("1AAA", "3.1"), package("1SLOW", "2.0", 300000, "rate=400000")});
    fill(0, "1AAA", packageUrl("1AAA"), "3.1");
    fill(1, "1SLOW", packageUrl("1SLOW"), "2.0");
    startRun();
    ASSERT_TRUE(waitFor(
        20s, [&] { return entry(1).dState.load() == kDownloading; }, 1ms));
    // recorded() opens the file anew on each call, so this sees what is on disk while the second
    // download is still going. A record written only at the end of the run would give an empty
    // string here.
    EXPECT_EQ(recorded("1AAA"), "3.1");
    EXPECT_EQ(recorded("1SLOW"), "");
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));
    EXPECT_EQ(recorded("1SLOW"), "2.0");
}

TEST_F(InstallRunTest, CachedArchiveIsReinstalledWithoutARequest) {
    serve({package("1AAA", "3.1"), package("1BBB", "3.1")});
    IniFile record(folders_.installRecordPath());
    // The text is no version number on purpose: it shows whether the run wrote the key.
    // Reinstalling 1AAA from its archive leaves the text alone, while downloading 1BBB replaces it
    // with 3.1.
    record.writeString("Packages", "1AAA", "as recorded");
    record.writeString("Packages", "1BBB", "as recorded");
    record.updateFile();
    // Only 1AAA gets an archive in the staging folder. Both entries are marked as installed, so
    // the archive at hand is what makes the difference between them.
    writeFileAtomic(archivePath("1AAA"), buildArchive({{"Korvane3/cached.txt", "cached"}}));

    fill(0, "1AAA", deadUrl(), "3.1", true);          // a request would fail
    fill(1, "1BBB", packageUrl("1BBB"), "3.1", true); // no archive at hand: downloaded
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kCompleted, kCompleted}));
    EXPECT_EQ(thread_->Errors.get(), "");
    EXPECT_EQ(recorded("1AAA"), "as recorded");
    EXPECT_EQ(recorded("1BBB"), "3.1");
    const std::string log = logText();
    EXPECT_EQ(log.find("Verifying 1AAA"), std::string::npos);
    EXPECT_NE(log.find("Verifying 1BBB"), std::string::npos);
}

TEST_F(InstallRunTest, UnavailablePackagesFailWithTheirCode) {
    // The two statuses take different paths: the 404 makes the client raise, which is reported as
    // code 0 plus a reason line, while the 204 arrives as an ordinary reply and is reported by its
    // own number.
    serve({package("1H404", "1.0", 2000, "head=404"), package("1H204", "1.0", 2000, "head=204"),
           package("1OK", "1.0")});
    fill(0, "1H404", packageUrl("1H404"), "1.0");
    fill(1, "1H204", packageUrl("1H204"), "1.0");
    fill(2, "1DEAD", deadUrl(), "1.0");
    fill(3, "1OK", packageUrl("1OK"), "1.0");
    runInstall();

    EXPECT_EQ(states(4), (std::vector<int>{kFailed, kFailed, kFailed, kCompleted}));
    // Code 0 means the HEAD raised: the client's reason follows on the next
    // line, in the errors and in the log. A status that arrived says enough.
    const std::vector<std::string> errors = splitLines(thread_->Errors.get());
    // Each message starts with a line break, so splitting gives an empty first item. After it come
    // two lines for 1H404, one for 1H204 and two for 1DEAD: 1 + 2 + 1 + 2 = 6. The assertion must
    // stop the test here, because the indexes below rely on the count.
    ASSERT_EQ(errors.size(), 6u) << thread_->Errors.get();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "File unavailable [1H404] Code:0");
    EXPECT_EQ(errors[2], "HTTP/1.1 404 Not Found");
    EXPECT_EQ(errors[3], "File unavailable [1H204] Code:204");
    EXPECT_EQ(errors[4], "File unavailable [1DEAD] Code:0");
    // The refused connection, as the client words it, with the address it tried.
    EXPECT_THAT(errors[5], ::testing::HasSubstr("127.0.0.1 port " + std::to_string(deadPort_.port())));
    const std::string log = logText();
    // Matching three neighbouring lines in one string also proves that no reason line stands
    // between the 204 message and the next package's check.
    EXPECT_NE(log.find("Verifying 1H204\nFile unavailable [1H204] Code:204\nVerifying 1DEAD\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("File unavailable [1H404] Code:0\nHTTP/1.1 404 Not Found\nVerifying 1H204\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("File unavailable [1DEAD] Code:0\n" + errors[5] + "\n"), std::string::npos) << log;
    // A package that fails its check is not downloaded.
    EXPECT_EQ(log.find("Downloading [1H404]"), std::string::npos);
    EXPECT_FALSE(fileExists(archivePath("1H204")));
}

// A reference package served over https whose download redirects to plain
// http fails with the client's reason; the run goes on with the next one.
TEST_F(InstallRunTest, ARedirectAwayFromHttpsFailsThatPackageOnly) {
    const test::TestPki pki;
    test::LocalHttpServer plain;
    // Atomic because the handler counts on a server thread while the test reads the value on its
    // own.
    std::atomic<int> plainHits{0};
    plain.server().Get("/x.qxp3", [&](const httplib::Request&, httplib::Response& res) {
        ++plainHits;
        res.set_content("plain", "application/octet-stream");
    });
    plain.start();
    test::LocalHttpServer secure(pki.hostCert(), pki.hostKey());
    secure.server().Get("/00DOCS.qxp3", [&](const httplib::Request&, httplib::Response& res) {
        // The target address is built when the request comes in, by which time the plain server
        // has been started and its port is known.
        res.set_redirect(plain.url("/x.qxp3"));
    });
    secure.start();
    serve({package("1OK", "1.0")});
    // The thread has to accept the test certificate authority before the run; otherwise the https
    // connection itself would fail and the redirect would never be reached.
    thread_->trustOnly(pki.caFile());
    fill(0, "00DOCS", secure.url("/00DOCS.qxp3"), "1.0");
    fill(1, "1OK", packageUrl("1OK"), "1.0");
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kCompleted}));
    EXPECT_EQ(thread_->Errors.get(), "\r\nERROR: Redirect away from https refused @ Downloading URL");
    // The log holds the same message as Errors but without the leading \r\n and with a plain line
    // end. It follows the download line directly, as this package has no check before its
    // download.
    EXPECT_NE(
        logText().find("Downloading [00DOCS]\nERROR: Redirect away from https refused @ Downloading URL\n"),
        std::string::npos)
        << logText();
    EXPECT_EQ(plainHits, 0) << "a request went out over plain http";
    EXPECT_FALSE(fileExists(archivePath("00DOCS")));
    EXPECT_EQ(recorded("00DOCS"), "");
    EXPECT_EQ(recorded("1OK"), "1.0");
}

TEST_F(InstallRunTest, BodiesBelow800BytesAreNoArchive) {
    const std::string small = noise(799, 3);
    // archiveOfSize() starts with a payload of 400 bytes and corrects it by the difference. With
    // stored files and a constant overhead of H, the first archive has 400 + H bytes, the next
    // payload is 400 + 800 - (400 + H) = 800 - H, and the second archive has exactly 800 bytes.
    const std::string exact = archiveOfSize(800);
    ASSERT_EQ(exact.size(), 800u);
    serve({rawPackage("1S799", small), rawPackage("1S800", exact)});
    fill(0, "1S799", packageUrl("1S799"), "1.0");
    fill(1, "1S800", packageUrl("1S800"), "1.0");
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kCompleted}));
    EXPECT_EQ(thread_->Errors.get(), "\r\nInvalid download [1S799]");
    // The rejected body is kept whole in the error dump, although nothing of it remains in the
    // staging folder.
    EXPECT_EQ(readWholeFile(folders_.errorDumpPath()), small);
    EXPECT_FALSE(fileExists(archivePath("1S799")));
    EXPECT_EQ(readWholeFile(archivePath("1S800")), exact);
    EXPECT_EQ(recorded("1S800"), "1.0");
    EXPECT_TRUE(leftoverDownloads().empty());
    const std::string log = logText();
    EXPECT_NE(log.find("Downloading [1S799]\nInvalid download [1S799]\n"), std::string::npos) << log;
}

TEST_F(InstallRunTest, ReferencePackagesFollowRedirectsAndLeaveThemOn) {
    // The same package is tried before and after 00DOCS, so the order of the entries matters: the
    // two 1RED failures differ only because following redirects stays switched on after 00DOCS.
    serve({package("00DOCS", "1.0", 2000, "redirects=2"), package("1RED", "1.0", 2000, "redirects=1")});
    fill(0, "1RED", packageUrl("1RED"), "1.0");     // redirects still off: HEAD fails
    fill(1, "00DOCS", packageUrl("00DOCS"), "1.0"); // no check, redirects followed
    fill(2, "1RED", packageUrl("1RED"), "1.0");     // HEAD follows now, the GET does not
    runInstall();

    EXPECT_EQ(states(3), (std::vector<int>{kFailed, kCompleted, kFailed}));
    // Each refusal says where the redirect pointed (the service itself here).
    const std::string reason = "\r\nthe server redirected to 127.0.0.1:" + std::to_string(service_->port()) +
                               "; package archives are fetched only from their own address";
    // The first 1RED fails in its check and the second in its download, hence the two forms of
    // message, each followed by the reason line. 00DOCS adds nothing between them.
    EXPECT_EQ(thread_->Errors.get(), "\r\nFile unavailable [1RED] Code:0\r\nHTTP/1.1 302 Found" + reason +
                                         "\r\nERROR: HTTP/1.1 302 Found @ Downloading URL" + reason);
    EXPECT_EQ(recorded("00DOCS"), "1.0");
    const std::string log = logText();
    EXPECT_EQ(log.find("Verifying 00DOCS"), std::string::npos);
    EXPECT_NE(log.find("Downloading [00DOCS]"), std::string::npos);
}

TEST_F(InstallRunTest, TransferCutMidBodyFailsTheEntryAndTheRunGoesOn) {
    serve({package("1CUT", "1.0", 100000, "cut=20000"), package("1OK", "1.0")});
    fill(0, "1CUT", packageUrl("1CUT"), "1.0");
    fill(1, "1OK", packageUrl("1OK"), "1.0");
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kCompleted}));
    // The middle of the message is the client's wording for a broken transfer, so only its fixed
    // start and end are checked. substr(2) then drops the leading \r\n to find the same line in
    // the log.
    const std::string errors = thread_->Errors.get();
    EXPECT_TRUE(errors.starts_with("\r\nERROR: ")) << errors;
    EXPECT_TRUE(errors.ends_with(" @ Downloading URL")) << errors;
    EXPECT_NE(logText().find(errors.substr(2) + "\n"), std::string::npos);
    EXPECT_FALSE(fileExists(archivePath("1CUT")));
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_EQ(recorded("1CUT"), "");
}

TEST_F(InstallRunTest, CancelDuringTheSecondOfThreeDownloads) {
    serve({package("1ONE", "1.0"), package("1TWO", "1.0", 1000000, "rate=500000"),
           package("1THREE", "1.0", 1000000, "rate=500000")});
    fill(0, "1ONE", packageUrl("1ONE"), "1.0");
    fill(1, "1TWO", packageUrl("1TWO"), "1.0");
    fill(2, "1THREE", packageUrl("1THREE"), "1.0");
    startRun();
    // Waiting for index 1 alone could cancel before the body has begun. A current count above 0 as
    // well puts the cancel in the middle of the second transfer, which the limited rate keeps
    // going.
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldIndex.load() == 1 && thread_->dldCurrent.load() > 0; }, 1ms));
    thread_->dldCancel = true;
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));

    // The interrupted entry counts as failed, but the one after it stays pending because the run
    // stops instead of failing the rest.
    EXPECT_EQ(states(3), (std::vector<int>{kCompleted, kFailed, kPending}));
    const std::string errors = thread_->Errors.get();
    EXPECT_TRUE(errors.starts_with("\r\nERROR: ")) << errors;
    EXPECT_TRUE(errors.ends_with(" @ Downloading URL")) << errors;
    // The search starts at 2 to pass over the message's own leading line break; another one would
    // mean a second line.
    EXPECT_EQ(errors.find("\r\n", 2), std::string::npos) << "one line only: " << errors;
    EXPECT_EQ(logText().find("1THREE"), std::string::npos);
    EXPECT_FALSE(fileExists(archivePath("1TWO")));
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_TRUE(thread_->dldCancel); // the run never clears it
}

TEST_F(InstallRunTest, CancelAfterTheWholeBodyArrivedKeepsNothing) {
    // The cancel request comes once the short body has been sent whole: the
    // transfer is not cut, and its one work report sees the request.
    test::LocalHttpServer server;
    server.server().Get("/1LATE.qxp3", [this](const httplib::Request& req, httplib::Response& res) {
        // httplib sends HEAD requests to the Get handler too. The check gets a plain answer of the
        // same 5000 bytes, so that the cancel is raised by the download alone.
        if (req.method == "HEAD")
            return res.set_content(noise(5000, 5), "application/octet-stream");
        res.set_content_provider(5000, "application/octet-stream",
                                 [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     const std::string body = noise(5000, 5);
                                     const bool sent = sink.write(body.data(), body.size());
                                     // Set only after the write, so the server has handed over the
                                     // full body first. At 5000 bytes the body is also well above
                                     // the 800-byte minimum, so the size check cannot be what ends
                                     // this download.
                                     thread_->dldCancel = true;
                                     return sent;
                                 });
    });
    server.start();
    serve({});
    fill(0, "1LATE", server.url("/1LATE.qxp3"), "1.0");
    fill(1, "1NEXT", deadUrl(), "1.0");
    runInstall();

    // Unlike a cancel that cuts the transfer, this one leaves the entry in kDownloading and adds
    // no error; LastAction is where it shows. The second entry would have failed on the closed
    // port had the run gone on.
    EXPECT_EQ(states(2), (std::vector<int>{kDownloading, kPending}));
    EXPECT_EQ(thread_->Errors.get(), "");
    EXPECT_EQ(thread_->LastAction.get(), "Cancelled Download");
    EXPECT_FALSE(thread_->dldActive);
    EXPECT_FALSE(fileExists(archivePath("1LATE")));
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_EQ(recorded("1LATE"), "");
    const std::string log = logText();
    EXPECT_NE(log.find("Downloading [1LATE]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Saving to"), std::string::npos) << log;
}

TEST_F(InstallRunTest, PendingCancelStopsBeforeTheFirstEntry) {
    serve({package("1AAA", "1.0")});
    fill(0, "1AAA", packageUrl("1AAA"), "1.0");
    // Set before the command word is written: the run must honour a request that is already there
    // and not clear it as it starts.
    thread_->dldCancel = true;
    runInstall();
    EXPECT_EQ(entry(0).dState.load(), kPending);
    EXPECT_EQ(logText().find("1AAA"), std::string::npos);
}

TEST_F(InstallRunTest, AllSkippedSendsNoRequest) {
    serve({});
    for (int i = 0; i < 3; ++i)
        fill(i, "1P" + std::to_string(i), deadUrl(), "1.0", false, 1);
    runInstall();
    EXPECT_EQ(states(3), (std::vector<int>{kSkipped, kSkipped, kSkipped}));
    EXPECT_EQ(thread_->Errors.get(), "");
    EXPECT_EQ(logText().find("Verifying"), std::string::npos);
}

TEST_F(InstallRunTest, EmptyTableEndsAtOnce) {
    serve({});
    // Leftover text from before, to show that a run clears Errors even when it has no entry to
    // walk.
    thread_->Errors.set("\r\nfrom an earlier run");
    const std::string earlier = "\xEF\xBB\xBF[Packages]\n1OLD=2.0\n\n";
    writeFileAtomic(folders_.installRecordPath(), earlier);
    // The content is expected to come back byte for byte, including the UTF-8 byte order mark and
    // the blank line at the end, so only the inode can show that the file was written again. It
    // has to be taken before the run.
    const ino_t before = inodeOf(folders_.installRecordPath());
    runInstall();
    EXPECT_EQ(thread_->Errors.get(), "");
    // Opened and written back whole by its close (a new file in its place),
    // which comes just after the word is -1.
    EXPECT_TRUE(waitFor(
        20s, [&] { return inodeOf(folders_.installRecordPath()) != before; }, 1ms));
    EXPECT_EQ(readWholeFile(folders_.installRecordPath()), earlier);
}

TEST_F(InstallRunTest, AFullTableIsWalkedToItsLastEntry) {
    serve({package("1LAST", "9.9")});
    // Fills every slot but the last with skipped entries, so the walk must cover the table's full
    // length. A loop that stopped one early would leave the last entry pending and dldIndex at
    // kTableSize - 2.
    for (int i = 0; i < kTableSize - 1; ++i)
        fill(i, "1P" + std::to_string(i), deadUrl(), "1.0", false, 1);
    fill(kTableSize - 1, "1LAST", packageUrl("1LAST"), "9.9");
    runInstall();
    EXPECT_EQ(entry(kTableSize - 1).dState.load(), kCompleted);
    EXPECT_EQ(entry(0).dState.load(), kSkipped);
    EXPECT_EQ(recorded("1LAST"), "9.9");
    EXPECT_EQ(thread_->dldIndex.load(), kTableSize - 1);
}

TEST_F(InstallRunTest, FailedInstallationKeepsTheArchiveAndRecordsNothing) {
    // Long enough to pass the 800-byte minimum, so the download succeeds and the failure comes
    // from the installation. That is why the archive stays in place here, while a body that is too
    // short is not saved.
    const std::string garbage = noise(5000, 11);
    serve({rawPackage("1BAD", garbage)});
    fill(0, "1BAD", packageUrl("1BAD"), "1.0");
    runInstall();
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    EXPECT_EQ(readWholeFile(archivePath("1BAD")), garbage);
    EXPECT_EQ(recorded("1BAD"), "");
    EXPECT_FALSE(thread_->Errors.empty());
}

// A new version's files replace the recorded version's as they are written:
// an install that ends partway (a bad entry here, a crash in the field) must
// not leave the record naming the version those files no longer are.
TEST_F(InstallRunTest, AnUpdateWhoseInstallFailsPartwayNoLongerNamesTheOldVersion) {
    std::string archive = buildArchive({{"Korvane.component/Contents/Resources/a.bin", noise(4000, 21)},
                                        {"Korvane.component/Contents/Resources/b.bin", noise(4000, 22)}});
    // XOR with 1 flips the lowest bit, so the byte changes whatever it was. The damage is at the
    // very end, which leaves the first file's data intact and lets the install fail partway
    // instead of at the start.
    archive.back() = static_cast<char>(archive.back() ^ 0x01); // the last entry's check value
    TestPackage update = rawPackage("1UPD", archive);
    update.version = "2.0";
    serve({update, package("1KEEP", "1.0")});
    IniFile record(folders_.installRecordPath());
    record.writeString("Packages", "1UPD", "1.0");
    // An unrelated key, to show that dropping 1UPD leaves the rest of the record as it was.
    record.writeString("Packages", "1OTHER", "5.0");
    record.updateFile();
    fill(0, "1UPD", packageUrl("1UPD"), "2.0");
    fill(1, "1KEEP", packageUrl("1KEEP"), "1.0");
    runInstall();
    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kCompleted}));
    // Asks for the key itself: recorded() gives an empty string for a missing key and so could not
    // tell it from a key left with an empty value.
    EXPECT_FALSE(IniFile(folders_.installRecordPath()).hasKey("Packages", "1UPD"));
    EXPECT_EQ(recorded("1OTHER"), "5.0");
    EXPECT_EQ(recorded("1KEEP"), "1.0");
}

// The record and the staged archives' side files are written through
// temporary files; those a crash left behind go with the next run.
TEST_F(InstallRunTest, LeftoverTemporaryFilesInTheInstallerAndStagingFoldersGoWithTheNextRun) {
    serve({package("1AAA", "1.0")});
    // The installer folder has to exist before the leftover file can be put in it.
    ASSERT_TRUE(makeDirs(folders_.installer));
    const std::string installerLeftover = folders_.installer + "/.km00000000abcd.tmp";
    const std::string stagingLeftover = folders_.staging + "/.kmffffffffffff.tmp";
    writeFileAtomic(installerLeftover, "[Packages]\n");
    writeFileAtomic(stagingLeftover, "1.0\n");
    fill(0, "1AAA", packageUrl("1AAA"), "1.0");
    runInstall();
    EXPECT_EQ(entry(0).dState.load(), kCompleted);
    EXPECT_FALSE(pathExists(installerLeftover));
    EXPECT_FALSE(pathExists(stagingLeftover));
}

TEST_F(InstallRunTest, PackageNameThatLeavesTheStagingFolderFails) {
    serve({});
    // Used as it stands, this name would give the archive path staging/../1EVIL.qxp3, one level
    // above the staging folder. The second name tries the same with backslashes. The exact Errors
    // text below shows that both are refused before a request could fail on the closed port.
    fill(0, "../1EVIL", deadUrl(), "1.0");
    fill(1, "1X\\..\\..\\EVIL", deadUrl(), "1.0");
    runInstall();
    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kFailed}));
    EXPECT_EQ(thread_->Errors.get(),
              "\r\nInvalid package name [../1EVIL]\r\nInvalid package name [1X\\..\\..\\EVIL]");
    EXPECT_EQ(logText().find("Verifying"), std::string::npos);
}

TEST_F(InstallRunTest, PackageNameThatWouldBreakTheRecordFails) {
    // The first is served and would install: written to the record, its line
    // would read back as the key 1MACAU.
    serve({package("1MACAU=evil", "1.0"), package("1GOOD", "1.0")});
    fill(0, "1MACAU=evil", packageUrl("1MACAU=evil"), "1.0");
    // Each name would upset the record's text in its own way: a section header, a semicolon, a
    // closing bracket, a line break, a control character, and a blank before or after. Written out
    // with version 1.0, the one with the line break would add a second line reading CID=x=1.0.
    const std::vector<std::string> unserved = {"[General]", "1A;B",  "1A]",  "1A\nCID=x",
                                               "1A\x01",    " 1PAD", "1PAD "};
    std::string expected = "\r\nInvalid package name [1MACAU=evil]";
    for (std::size_t i = 0; i < unserved.size(); ++i) {
        // Entry 0 holds the served name, so these take entries 1 to 7 and the good package comes
        // at 8.
        fill(static_cast<int>(i) + 1, unserved[i], deadUrl(), "1.0");
        expected += "\r\nInvalid package name [" + unserved[i] + "]";
    }
    const int good = static_cast<int>(unserved.size()) + 1;
    fill(good, "1GOOD", packageUrl("1GOOD"), "1.0");
    runInstall();

    // Parentheses, not braces: this makes 8 elements of kFailed, where braces would make a list of
    // the two values. With kCompleted added there are 9, matching states(good + 1).
    std::vector<int> wanted(static_cast<std::size_t>(good), kFailed);
    wanted.push_back(kCompleted);
    EXPECT_EQ(states(good + 1), wanted);
    EXPECT_EQ(thread_->Errors.get(), expected);
    EXPECT_EQ(recorded("1MACAU"), "");
    // Comparing the whole file also catches a stray section or line that a look-up of single keys
    // would miss.
    EXPECT_EQ(readWholeFile(folders_.installRecordPath()), "\xEF\xBB\xBF[Packages]\n1GOOD=1.0\n\n");
}

TEST_F(InstallRunTest, ALocalErrorWhileFetchingFailsEachPackageAndTheRunEndsOnce) {
    serve({package("1AAA", "1.0"), package("1BBB", "1.0")});
    fill(0, "1AAA", packageUrl("1AAA"), "1.0");
    fill(1, "1BBB", packageUrl("1BBB"), "1.0");
    // Has to come after serve() and before the run, so that the service is up and only the local
    // file fails.
    ASSERT_TRUE(removeTree(folders_.staging)); // the download has nowhere to go
    runInstall();

    EXPECT_EQ(states(2), (std::vector<int>{kFailed, kFailed}));
    EXPECT_FALSE(thread_->dldActive);
    // The name still shows its XXXXXX because no file was created to fill it in. Both packages
    // fail alike, so Errors must hold this line exactly twice; a run that started over would add
    // more.
    const std::string line = "\r\nERROR: Cannot create file \"" + folders_.staging +
                             "/.download-XXXXXX\". No such file or directory @ Downloading URL";
    EXPECT_EQ(thread_->Errors.get(), line + line);
    const std::string log = logText();
    EXPECT_NE(log.find("Downloading [1BBB]\n" + line.substr(2) + "\n"), std::string::npos) << log;

    // The run does not start over, and the thread still serves. The thread
    // answers the fetch in a later turn than the run's, so whatever that
    // turn did more is in the log by then (a fetch logs nothing). Asked
    // through the command word, so that a run going on cannot hold the test.
    EXPECT_EQ(thread_->dldCommand.load(), kCommandRunFinished);
    thread_->dldCommand = kCommandIdle;
    // The address is set before the command word, since the thread may act on the word as soon as
    // it changes.
    thread_->dldURL.set(service_->baseUrl() + "health");
    thread_->dldCommand = kCommandTextFetch;
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandIdle; }, 1ms))
        << "the fetch was not answered; command " << thread_->dldCommand.load() << "\n"
        << logText();
    EXPECT_EQ(thread_->dldResult.get(), "OK");
    EXPECT_EQ(logText(), log);
}

TEST_F(InstallRunTest, AVersionWithBlanksShowsUpToDateAfterItsInstall) {
    serve({package("1BLANK", "2.0")});
    // The blanks are part of the version on purpose. The same text is compared with the recorded
    // value below, and the package must not look outdated just because blanks were lost on the way
    // through the record.
    fill(0, "1BLANK", packageUrl("1BLANK"), " 2.0 ");
    runInstall();
    expectInstalledAsServed(0, "1BLANK");
    // What the next connect compares, once the record has been read back.
    EXPECT_EQ(catalogueState(recorded("1BLANK"), " 2.0 "), 2) << "[" << recorded("1BLANK") << "]";
}

} // namespace
} // namespace km
