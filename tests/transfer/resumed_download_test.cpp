// Downloads that end early keep their bytes beside the archive path and are
// resumed by the next run when the remote archive is still the same one.
#include "install_run_fixture.h"
#include "local/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::TestPackage;
using test::waitFor;
using namespace std::chrono_literals;

// Tied to HttpClient::kPieceSize: the archive built from this payload must be longer than four
// pieces, or the piece boundary case cuts nothing, and shorter than eight, or its cut falls in the
// first half.
constexpr std::size_t kPayload = 200000;

// Gives -1 when stat fails, so an absent file cannot be taken for an empty one, whose size is 0.
std::int64_t sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Builds the archive anew just for its length. A cut computed from it fits the served bytes as
// long as buildArchive gives the same length for the same files.
std::size_t archiveSize(const TestPackage& p) {
    return buildArchive(p.files).size();
}

// Two runs over the same server. The first leaves each entry failed with a part on disk, the
// second asks for the rest alone and must end with the archive as served. The three cuts cover an
// offset inside a piece, a rest of a single byte, and an offset where no piece is left half
// written.
TEST_F(InstallRunTest, ACutDownloadIsResumedToTheSameArchive) {
    struct Case {
        const char* what;
        std::string id;
        std::size_t cut = 0;
    };
    std::vector<TestPackage> packages;
    std::vector<Case> cases = {{"in the middle of a piece", "1HALF"},
                               {"one byte short", "1SHORT"},
                               {"at a piece boundary", "1EDGE"}};
    for (Case& c : cases) {
        TestPackage p = test::package(c.id, "1.0", kPayload);
        const std::size_t size = archiveSize(p);
        // The cut applies to every reply, so it lies past the half: the rest fits.
        c.cut = c.id == "1HALF" ? size / 2 + 777 : c.id == "1SHORT" ? size - 1 : 4 * HttpClient::kPieceSize;
        // The first two cuts lie past the half by their formulas. The third depends on the piece
        // size, so this stops the test when the constants no longer fit together.
        ASSERT_GT(c.cut, size / 2);
        p.faults = "cut=" + std::to_string(c.cut);
        packages.push_back(p);
    }
    serve(packages);
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "1.0");
    runInstall();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A cut transfer must leave nothing under the final archive name, where it could pass for
        // a complete one. The part holds exactly the bytes that arrived, with its info file beside
        // it.
        EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
        EXPECT_FALSE(fileExists(archivePath(c.id)));
        EXPECT_EQ(sizeOf(partialPath(c.id)), static_cast<std::int64_t>(c.cut));
        EXPECT_TRUE(fileExists(partialInfoPath(c.id)));
    }
    // The kept parts do not count as leftovers, so this stays empty although three of them are on
    // disk.
    EXPECT_TRUE(leftoverDownloads().empty());

    // The partial archive is no cached one: with the version recorded as
    // installed, the entry is still checked and downloaded.
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "1.0", true);
    runInstall();

    // The failures of the first run must not linger in the error text after the second.
    EXPECT_EQ(thread_->Errors.get(), "");
    const std::string log = logText();
    const std::string requests = service_->log();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::size_t size = expectInstalledAsServed(static_cast<int>(i), c.id);
        // The three log lines must follow each other directly, and the offset in the middle one is
        // the size of the part.
        EXPECT_NE(log.find("Downloading [" + c.id + "]\nResuming [" + c.id + "] at " + std::to_string(c.cut) +
                           "\nSaving to [" + archivePath(c.id) + "]\n"),
                  std::string::npos)
            << log;
        // Status 206 with size - cut bytes proves that only the rest was sent. For the case one
        // byte short that is "206 1". A full download would show 200 and the whole size.
        EXPECT_NE(requests.find("GET /packages/" + c.id + ".qxp3 206 " + std::to_string(size - c.cut)),
                  std::string::npos)
            << requests;
        EXPECT_EQ(recorded(c.id), "1.0");
    }
}

// Each case makes the kept part useless in a different way between two runs. All must end alike:
// no resume in the log, a reply with status 200 and the full size, and the archive as served the
// second time.
TEST_F(InstallRunTest, AKeptPartThatCannotContinueIsDroppedAndTheDownloadStartsOver) {
    struct Case {
        const char* what;
        std::string id;
        std::string laterFaults;
        bool changedFile = false;
        // Only the version handed to fill changes. The package is still built as "1.0" with the
        // same bytes, so the version alone must be enough to drop the part.
        std::string laterVersion = "1.0";
    };
    const std::vector<Case> cases = {
        {"the remote file changed", "1CHANGED", "", true},
        {"the server takes no ranges", "1NORANGE", "ranges=none"},
        {"the server ignores the range", "1IGNORED", "ranges=ignored"},
        {"a newer version is offered", "1NEWER", "", false, "2.0"},
    };
    // Gives the package as served in the first run, cut at three quarters, or as served in the
    // second, with the case's change and its later faults. An empty fault text means a plain
    // server.
    auto packageOf = [](const Case& c, bool later) {
        TestPackage p = test::package(c.id, "1.0", kPayload);
        // A single flipped byte leaves the file's length as it was, so a comparison of that length
        // would not notice the change.
        if (later && c.changedFile)
            p.files[0].contents[100] ^= 0x55; // same length, other bytes
        p.faults = later ? c.laterFaults : "cut=" + std::to_string(archiveSize(p) * 3 / 4);
        return p;
    };
    std::vector<TestPackage> first;
    for (const Case& c : cases)
        first.push_back(packageOf(c, false));
    serve(first);
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "1.0");
    runInstall();
    // Without a part on disk the second run would start from the beginning anyway and the test
    // would prove nothing, hence ASSERT.
    for (const Case& c : cases)
        ASSERT_TRUE(fileExists(partialPath(c.id))) << c.what;

    std::vector<TestPackage> later;
    for (const Case& c : cases)
        later.push_back(packageOf(c, true));
    serve(later);
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), cases[i].laterVersion);
    runInstall();

    EXPECT_EQ(thread_->Errors.get(), "");
    const std::string log = logText();
    EXPECT_EQ(log.find("Resuming ["), std::string::npos) << log;
    const std::string requests = service_->log();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::size_t size = expectInstalledAsServed(static_cast<int>(i), c.id);
        EXPECT_NE(requests.find("GET /packages/" + c.id + ".qxp3 200 " + std::to_string(size)),
                  std::string::npos)
            << requests;
    }
}

TEST_F(InstallRunTest, CancelKeepsThePartAndTheNextStartResumesWithTheWholeArchiveInItsFigures) {
    const TestPackage slow = test::package("1SLOW", "1.0", 600000, "rate=400000");
    serve({slow});
    const auto size = static_cast<std::int64_t>(archiveSize(slow));
    fill(0, "1SLOW", packageUrl("1SLOW"), "1.0");
    startRun();
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCurrent.load() > 150000; }, 1ms));
    thread_->dldCancel = true;
    ASSERT_TRUE(waitFor(
        20s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    const std::int64_t have = sizeOf(partialPath("1SLOW"));
    ASSERT_GT(have, 150000);
    ASSERT_LT(have, size);
    EXPECT_FALSE(fileExists(archivePath("1SLOW")));

    // A new connect clears the cancel request; Start Install writes 3.
    thread_->dldCancel = false;
    thread_->dldCommand = kCommandIdle;
    fill(0, "1SLOW", packageUrl("1SLOW"), "1.0");
    startRun();
    float lowest = 100;
    std::int64_t announced = 0;
    ASSERT_TRUE(waitFor(
        20s,
        [&] {
            if (thread_->dldActive && thread_->dldMax.load() > 0) {
                announced = thread_->dldMax.load();
                lowest = std::min(lowest, thread_->dldCompletion.load());
            }
            return thread_->dldCommand.load() == kCommandRunFinished;
        },
        1ms));
    expectInstalledAsServed(0, "1SLOW");
    EXPECT_EQ(announced, size);
    EXPECT_GE(lowest, static_cast<float>(have * 100 / size)) << "the figures start from the part at hand";
    EXPECT_NE(logText().find("Resuming [1SLOW] at " + std::to_string(have) + "\n"), std::string::npos)
        << logText();
}

// A server of one archive whose answers to the rest of a download the test
// chooses, and which remembers the range lines of the last GET.
class RangeServer {
public:
    // Cut breaks the body off at cut_, Honour lets the library serve the range asked for, and
    // WrongPart claims 206 but sends the archive from byte 0.
    enum class Mode { Cut, Honour, WrongPart };

    RangeServer(std::string archive, std::size_t cut) : archive_(std::move(archive)), cut_(cut) {
        // The library routes HEAD requests to Get handlers too, so this one sees both.
        server_.server().Get("/1LOCAL.qxp3", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"local-1\"");
            res.set_header("Accept-Ranges", "bytes");
            // Answered before the lock and the mode, so a HEAD always reports the full archive and
            // does not overwrite the remembered range lines.
            if (req.method == "HEAD")
                return res.set_content(archive_, "application/octet-stream");
            // The handler runs on a server thread while the test switches the mode and reads the
            // range lines. The content provider runs after this lock is released, but it reads
            // only archive_ and cut_, which stay as constructed.
            std::lock_guard lock(mutex_);
            range_ = req.get_header_value("Range");
            ifRange_ = req.get_header_value("If-Range");
            if (mode_ == Mode::Cut) {
                // Announces the full length but stops at cut_, so the client sees a body shorter
                // than promised. The write is capped at cut_ - offset; the next call arrives with
                // offset equal to cut_ and returns false, which ends the transfer.
                res.set_content_provider(
                    archive_.size(), "application/octet-stream",
                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        if (offset >= cut_)
                            return false;
                        return sink.write(archive_.data() + offset, std::min(length, cut_ - offset));
                    });
            } else if (mode_ == Mode::WrongPart) {
                // A part that starts at the first byte, whatever was asked.
                const_cast<httplib::Request&>(req).ranges.clear();
                // With the parsed ranges cleared, the library does not trim the body to the
                // request, and the status and header set here describe what is really sent.
                res.status = 206;
                res.set_header("Content-Range", "bytes 0-" + std::to_string(archive_.size() - 1) + "/" +
                                                    std::to_string(archive_.size()));
                res.set_content(archive_, "application/octet-stream");
            } else {
                res.set_content(archive_, "application/octet-stream"); // the library answers the range
            }
        });
        server_.start();
    }

    std::string url() const { return server_.url("/1LOCAL.qxp3"); }
    void answer(Mode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }
    // A header the client did not send comes back as an empty string, so an empty pair means a
    // plain GET.
    std::pair<std::string, std::string> lastRangeLines() {
        std::lock_guard lock(mutex_);
        return {range_, ifRange_};
    }

private:
    std::string archive_;
    std::size_t cut_;
    std::mutex mutex_;
    Mode mode_ = Mode::Cut;
    std::string range_;
    std::string ifRange_;
    // Declared last and so destroyed first, while the archive, the mutex and the other members its
    // handler uses still exist.
    test::LocalHttpServer server_;
};

// Each test starts after a first run has already left two thirds of the archive as a part. A test
// then picks the server's mode, fills the entry again and runs once more.
class LocalRangeTest : public InstallRunTest {
protected:
    void SetUp() override {
        InstallRunTest::SetUp();
        archive_ = buildArchive(test::package("1LOCAL", "1.0", kPayload).files);
        cut_ = archive_.size() * 2 / 3;
        server_ = std::make_unique<RangeServer>(archive_, cut_);
        fill(0, "1LOCAL", server_->url(), "1.0");
        runInstall();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its part.
        ASSERT_EQ(sizeOf(partialPath("1LOCAL")), static_cast<std::int64_t>(cut_));
    }

    std::string archive_;
    std::size_t cut_ = 0;
    std::unique_ptr<RangeServer> server_;
};

TEST_F(LocalRangeTest, TheRestIsAskedForWithRangeAndIfRange) {
    server_->answer(RangeServer::Mode::Honour);
    fill(0, "1LOCAL", server_->url(), "1.0");
    runInstall();
    // The range is open-ended, from the first byte not yet held. If-Range carries the ETag with
    // its quotes, by which a server sends the whole archive instead of a part if it has changed.
    EXPECT_EQ(server_->lastRangeLines(),
              std::make_pair("bytes=" + std::to_string(cut_) + "-", std::string("\"local-1\"")));
    EXPECT_EQ(entry(0).dState.load(), kCompleted);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole archives.
    EXPECT_TRUE(readWholeFile(archivePath("1LOCAL")) == archive_);
    EXPECT_FALSE(pathExists(partialPath("1LOCAL")));
}

// Bytes from the wrong offset must not be appended to the part. The run fails, and part and info
// file are both removed, so the next run has nothing to continue from and fetches the archive
// whole.
TEST_F(LocalRangeTest, APartThatDoesNotContinueIsATransferErrorAndTheNextRunStartsOver) {
    server_->answer(RangeServer::Mode::WrongPart);
    fill(0, "1LOCAL", server_->url(), "1.0");
    runInstall();
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    const std::string size = std::to_string(archive_.size());
    EXPECT_EQ(thread_->Errors.get(), "\r\nERROR: HTTP/1.1 206 Partial Content: Content-Range \"bytes 0-" +
                                         std::to_string(archive_.size() - 1) + "/" + size +
                                         "\" does not continue at byte " + std::to_string(cut_) +
                                         " @ Downloading URL");
    EXPECT_FALSE(pathExists(archivePath("1LOCAL")));
    EXPECT_FALSE(pathExists(partialPath("1LOCAL")));
    EXPECT_FALSE(pathExists(partialInfoPath("1LOCAL")));

    server_->answer(RangeServer::Mode::Honour);
    fill(0, "1LOCAL", server_->url(), "1.0");
    runInstall();
    // Two empty strings: with the part gone the client asks without Range and If-Range.
    EXPECT_EQ(server_->lastRangeLines(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(entry(0).dState.load(), kCompleted);
    EXPECT_TRUE(readWholeFile(archivePath("1LOCAL")) == archive_);
}

} // namespace
} // namespace km
