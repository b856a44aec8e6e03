// The SHA-256 a service vouches for in Repr-Digest is checked before an
// archive is saved under its path or installed.
#include "install/archive_sha256.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "local_http_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::TestPackage;

// Drives whole install runs against local servers and judges them by the error text, the log, the
// state of each entry and the files left on disk. One test serves a package per digest situation
// in a single run, one damages a kept part between two runs, and one sets the digests of HEAD and
// GET separately. In each, the server is set up first, fill() then prepares an entry, and
// runInstall() acts on it before anything is checked. A refused archive must leave neither an
// archive nor a partial download.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(InstallRunTest, TheArchiveMustMatchTheDigestTheServiceSends) {
    struct Case {
        const char* what;
        std::string id;
        std::string faults;
        bool installs;
        // Rows that leave this out get false, so "1BAD" is the one case expected to log an ignored
        // header.
        bool ignoredHeader = false;
    };
    const std::vector<Case> cases = {
        {"a matching digest installs", "1MATCH", "", true},
        {"a wrong digest fails", "1WRONG", "digest=wrong", false},
        {"no header installs as before", "1NONE", "digest=none", true},
        {"an unreadable header is ignored", "1BAD", "digest=bad", true, true},
        {"the GET's digest checks a package without availability check", "00WRONG", "digest=wrong", false},
        {"the GET's matching digest", "00MATCH", "", true},
        {"a byte corrupted in transit is caught", "1CORRUPT", "corrupt=5000", false},
    };
    std::vector<TestPackage> packages;
    for (const Case& c : cases)
        packages.push_back(test::package(c.id, "1.0", 40000, c.faults));
    serve(packages);
    // Entry i belongs to case i; the checks below rely on this shared index.
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "1.0");
    runInstall();

    // The exact text also proves that the four installing cases add no error. Each message brings
    // its own leading line break, and they stand in the order of the entries.
    EXPECT_EQ(
        thread_->Errors.get(),
        "\r\nChecksum mismatch [1WRONG]\r\nChecksum mismatch [00WRONG]\r\nChecksum mismatch [1CORRUPT]");
    const std::string log = logText();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string ignored = "Ignored checksum header [" + c.id + "]\n";
        // Exactly one line is expected for "1BAD", so a second report of the same package would
        // fail here as well.
        EXPECT_EQ(occurrences(log, ignored), c.ignoredHeader ? 1u : 0u) << log;
        if (c.installs) {
            expectInstalledAsServed(static_cast<int>(i), c.id);
            EXPECT_EQ(recorded(c.id), "1.0");
            continue;
        }
        EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
        // The two lines must be adjacent: nothing may be logged between the start of the download
        // and its refusal.
        EXPECT_NE(log.find("Downloading [" + c.id + "]\nChecksum mismatch [" + c.id + "]\n"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(pathExists(archivePath(c.id)));
        EXPECT_FALSE(pathExists(partialPath(c.id)));
        EXPECT_FALSE(pathExists(partialInfoPath(c.id)));
        // No version may be recorded for an archive that was refused.
        EXPECT_EQ(recorded(c.id), "");
    }
    // The availability check's header is the one ignored, before the download.
    EXPECT_NE(log.find("Verifying 1BAD\nIgnored checksum header [1BAD]\nDownloading [1BAD]\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(leftoverDownloads().empty());
}

TEST_F(InstallRunTest, AResumedArchiveIsCheckedWholeAndAFaultyKeptPartIsDropped) {
    TestPackage p = test::package("1PART", "1.0", 100000);
    const std::size_t size = buildArchive(p.files).size();
    // The cut is set from the real archive size, so it falls inside the archive: a size of 90000
    // would give "cut=60000".
    p.faults = "cut=" + std::to_string(size * 2 / 3);
    serve({p});
    fill(0, "1PART", packageUrl("1PART"), "1.0");
    runInstall();
    // The rest of the test depends on this kept part; without it the second run would have nothing
    // to resume.
    ASSERT_TRUE(fileExists(partialPath("1PART")));

    // A byte of the kept part went bad on disk: only the digest can tell.
    std::string kept = readWholeFile(partialPath("1PART"));
    // Flipping one bit leaves the length as it was, so the run still resumes at kept.size(). The
    // kept part must be longer than 1000 bytes for this index to be valid.
    kept[1000] ^= 0x01;
    writeFileAtomic(partialPath("1PART"), kept);
    fill(0, "1PART", packageUrl("1PART"), "1.0");
    runInstall();
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    EXPECT_EQ(thread_->Errors.get(), "\r\nChecksum mismatch [1PART]");
    // The logged offset proves that the second run continued the damaged part and did not start
    // over, which would have replaced the bad byte.
    EXPECT_NE(logText().find("Resuming [1PART] at " + std::to_string(kept.size()) +
                             "\nChecksum mismatch [1PART]\n"),
              std::string::npos)
        << logText();
    EXPECT_FALSE(pathExists(archivePath("1PART")));
    // If the part stayed, the next run could resume from the same bad byte and fail again.
    EXPECT_FALSE(pathExists(partialPath("1PART")));
    EXPECT_FALSE(pathExists(partialInfoPath("1PART")));

    // With nothing kept, the next run fetches the whole archive.
    p.faults.clear();
    serve({p});
    fill(0, "1PART", packageUrl("1PART"), "1.0");
    runInstall();
    expectInstalledAsServed(0, "1PART");
}

// The availability check and the GET may each vouch for the archive: the
// archive must match the digest of the reply that brought it, and when both
// vouch for different bytes neither is believed and nothing is kept.
TEST_F(InstallRunTest, AnArchiveIsProvenByItsGetsDigestAndRefusedWhenTheCheckDisagrees) {
    const std::string archive = buildArchive(test::package("1LOCAL", "1.0", 40000).files);
    Sha256 hash;
    hash.update(archive.data(), archive.size());
    const std::string right = reprDigestValue(hash.finish());
    hash.update("other", 5);
    // Formatted by the same function as the right value, so it is refused for what it says and not
    // for how it is written.
    const std::string wrong = reprDigestValue(hash.finish());
    const std::string mismatch = "\r\nChecksum mismatch [1LOCAL]";
    const std::string disagree = "\r\nERROR: the Repr-Digest of the download differs from that of its "
                                 "availability check @ Downloading URL";
    struct Case {
        const char* what;
        std::string head;   // Repr-Digest of the HEAD; empty: none
        std::string get;    // of the GET
        std::string errors; // empty: installs
    };
    // With digests on both replies, a difference is an error whichever of them is right. If they
    // agree, or if one is missing, the archive is measured against the digest there is, so a wrong
    // HEAD digest still causes a mismatch when the GET sends none.
    const Case cases[] = {
        {"the same right digest on both", right, right, ""},
        {"the same wrong digest on both", wrong, wrong, mismatch},
        {"a wrong HEAD, a right GET", wrong, right, disagree},
        {"a right HEAD, a wrong GET", right, wrong, disagree},
        {"no digest on the HEAD, a right GET", "", right, ""},
        {"a right HEAD, no digest on the GET", right, "", ""},
        {"a wrong HEAD, no digest on the GET", wrong, "", mismatch},
    };
    // The handler runs on the server's threads while the test switches cases, so both sides take
    // this lock around current. The mutex and current are declared before the server and are thus
    // destroyed after it, as the handler holds references to them.
    std::mutex mutex;
    const Case* current = nullptr;
    test::LocalHttpServer server;
    // httplib routes HEAD requests to the Get handler too, so the method tells which of the two
    // digests to send.
    server.server().Get("/1LOCAL.qxp3", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string& digest = req.method == "HEAD" ? current->head : current->get;
        // An empty digest means that the header is left out, not that it is sent without a value.
        if (!digest.empty())
            res.set_header("Repr-Digest", digest);
        res.set_content(archive, "application/octet-stream");
    });
    server.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            current = &c;
        }
        fill(0, "1LOCAL", server.url("/1LOCAL.qxp3"), "1.0");
        runInstall();
        // Compared in full after every run, so errors of an earlier case must not carry over into
        // the next.
        EXPECT_EQ(thread_->Errors.get(), c.errors);
        if (c.errors.empty()) {
            EXPECT_EQ(entry(0).dState.load(), kCompleted);
            EXPECT_TRUE(readWholeFile(archivePath("1LOCAL")) == archive);
        } else {
            EXPECT_EQ(entry(0).dState.load(), kFailed);
            EXPECT_FALSE(pathExists(archivePath("1LOCAL")));
        }
        EXPECT_TRUE(leftoverDownloads().empty());
        // All cases share one id and path, so an archive left by one case would still be there for
        // the next and could be mistaken for its result.
        removeTree(archivePath("1LOCAL"));
    }
}

} // namespace
} // namespace km
