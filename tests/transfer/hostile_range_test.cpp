// Updates against a server that answers range requests the way a hostile or
// careless one might: extra, oversized, reordered, repeated and stalled
// parts, blanks after Content-Range, digests that disagree. What the update
// keeps, how many requests it makes, what the progress shows and what the
// process holds in memory meanwhile.
#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "transfer/delta_plan.h"
#include "transfer/delta_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace km {
namespace {

using namespace std::chrono_literals;
using test::InstallRunTest;
using test::noise;

constexpr std::size_t kFileSize = 20000; // as test::soundLibrary makes them
constexpr std::size_t kExtraParts = 240; // whole-archive parts: about 96 MB

// Three entries of the same size changed: their trailers differ, so the
// update asks for trailers and then for three ranges of data.
std::vector<ArchiveFile> changed(const std::string& id) {
    std::vector<ArchiveFile> files = test::soundLibrary(id);
    for (const int i : {3, 10, 15})
        files[static_cast<std::size_t>(i)].contents = noise(kFileSize, static_cast<unsigned>(700 + i));
    return files;
}

std::string digestOf(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return reprDigestValue(hash.finish());
}

std::int64_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoll(line.substr(std::string(field).size()));
    return -1;
}

// One archive under /<id>.qxp3. A GET without Range gets the whole archive;
// range requests are answered as the mode says.
class HostileRangeServer {
public:
    enum class Mode {
        Honest,
        ExtraWholeParts,  // the parts asked for, then kExtraParts parts of the whole archive
        WholeAsProbePart, // one range asked, the whole archive sent as a 206 part
        Reversed,         // the parts of a multipart reply in reverse order
        RepeatedFirst,    // every part of a multipart reply is the first range
        TrailingBlank,    // every Content-Range ends in a blank
        OtherDigest,      // replies to GETs vouch for other bytes than the HEAD
        HeadDigestOther,  // the HEAD vouches for other bytes than every GET
        Stall,            // range replies fall silent after their headers
    };

    HostileRangeServer(std::string id, std::string archive, Mode mode, TqdDLThread& thread)
        : id_(std::move(id)), archive_(std::move(archive)), mode_(mode), thread_(thread) {
        server_.server().Get("/" + id_ + ".qxp3", [this](const httplib::Request& req,
                                                         httplib::Response& res) { answer(req, res); });
        server_.start();
    }
    ~HostileRangeServer() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        server_.stop();
    }

    std::string url() const { return server_.url("/" + id_ + ".qxp3"); }
    int rangeGets() const { return rangeGets_; }
    int wholeGets() const { return wholeGets_; }
    bool stalled() const { return stalled_; }
    // The thread's progress counted more than the bytes it planned, as seen
    // at the start of a request.
    bool overCounted() const { return overCounted_; }

private:
    struct Piece {
        std::string text;        // framing, or empty for archive bytes
        std::int64_t first = 0;  // of the archive bytes
        std::int64_t length = 0; // of the archive bytes
    };

    static std::vector<ByteRange> rangesOf(const std::string& header) {
        std::vector<ByteRange> ranges;
        if (!header.starts_with("bytes="))
            return ranges;
        std::istringstream list(header.substr(6));
        std::string item;
        while (std::getline(list, item, ','))
            ranges.push_back(
                {std::stoll(item.substr(0, item.find('-'))), std::stoll(item.substr(item.find('-') + 1))});
        return ranges;
    }

    std::string contentRange(const ByteRange& r) const {
        return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
               std::to_string(archive_.size()) + (mode_ == Mode::TrailingBlank ? " " : "");
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        const std::string right = digestOf(archive_);
        const std::string other = digestOf(archive_ + "x");
        res.set_header("ETag", "\"hostile-2\"");
        res.set_header("Accept-Ranges", "bytes");
        if (req.method == "HEAD") {
            res.set_header("Repr-Digest", mode_ == Mode::HeadDigestOther ? other : right);
            res.set_content(archive_, "application/octet-stream");
            return;
        }
        res.set_header("Repr-Digest", mode_ == Mode::OtherDigest ? other : right);
        if (thread_.dldMax.load() > 0 && thread_.dldCurrent.load() > thread_.dldMax.load())
            overCounted_ = true;
        const std::vector<ByteRange> asked = rangesOf(req.get_header_value("Range"));
        const_cast<httplib::Request&>(req).ranges.clear(); // the library answers no range itself
        if (asked.empty()) {
            ++wholeGets_;
            res.set_content(archive_, "application/octet-stream");
            return;
        }
        ++rangeGets_;
        res.status = 206;
        if (mode_ == Mode::Stall) {
            res.set_header("Content-Range", contentRange(asked.front()));
            res.set_content_provider(static_cast<std::size_t>(asked.front().length()),
                                     "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink&) {
                                         stalled_ = true; // the headers are out
                                         std::unique_lock lock(mutex_);
                                         release_.wait_for(lock, 60s, [this] { return released_; });
                                         return false;
                                     });
            return;
        }
        const ByteRange whole{0, static_cast<std::int64_t>(archive_.size()) - 1};
        std::vector<ByteRange> parts = asked;
        if (mode_ == Mode::WholeAsProbePart && asked.size() == 1)
            parts = {whole};
        if (parts.size() == 1) {
            res.set_header("Content-Range", contentRange(parts[0]));
            stream(res, {{{}, parts[0].first, parts[0].length()}}, "application/octet-stream");
            return;
        }
        if (mode_ == Mode::Reversed)
            std::reverse(parts.begin(), parts.end());
        if (mode_ == Mode::RepeatedFirst)
            std::fill(parts.begin(), parts.end(), asked.front());
        if (mode_ == Mode::ExtraWholeParts)
            parts.insert(parts.end(), kExtraParts, whole);
        const std::string boundary = "hostile-boundary";
        std::vector<Piece> pieces;
        for (const ByteRange& part : parts) {
            pieces.push_back({"\r\n--" + boundary +
                                  "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                                  contentRange(part) + "\r\n\r\n",
                              0, 0});
            pieces.push_back({{}, part.first, part.length()});
        }
        pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
        stream(res, std::move(pieces), "multipart/byteranges; boundary=" + boundary);
    }

    // The body from its pieces, without holding it in memory.
    void stream(httplib::Response& res, std::vector<Piece> pieces, const std::string& type) {
        std::size_t total = 0;
        for (const Piece& p : pieces)
            total += p.text.empty() ? static_cast<std::size_t>(p.length) : p.text.size();
        res.set_content_provider(
            total, type,
            [this, pieces = std::move(pieces)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t at = 0;
                for (const Piece& p : pieces) {
                    const std::size_t size =
                        p.text.empty() ? static_cast<std::size_t>(p.length) : p.text.size();
                    if (offset < at + size) {
                        const std::size_t skip = offset - at;
                        const std::size_t count = std::min<std::size_t>(size - skip, 64 * 1024);
                        const char* bytes =
                            p.text.empty() ? archive_.data() + p.first + static_cast<std::ptrdiff_t>(skip)
                                           : p.text.data() + skip;
                        return sink.write(bytes, count);
                    }
                    at += size;
                }
                return false;
            });
    }

    std::string id_;
    std::string archive_;
    Mode mode_;
    TqdDLThread& thread_;
    std::atomic<int> rangeGets_{0};
    std::atomic<int> wholeGets_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> overCounted_{false};
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
    test::LocalHttpServer server_;
};

using Mode = HostileRangeServer::Mode;

class HostileRangeTest : public InstallRunTest {
protected:
    // Stages the old library of `id` and serves the changed one.
    std::unique_ptr<HostileRangeServer> hostile(const std::string& id, Mode mode) {
        writeFileAtomic(archivePath(id), buildArchive(test::soundLibrary(id), 0));
        return std::make_unique<HostileRangeServer>(id, buildArchive(changed(id), 0), mode, *thread_);
    }
};

TEST_F(HostileRangeTest, WhateverTheRepliesHoldTheUpdateKeepsOnlyProvenBytes) {
    struct Case {
        const char* what;
        std::string id;
        Mode mode;
        std::string fallback; // the reason after "Full download of [ID]: "; empty: the delta completes
        int rangeGets;        // requests with Range the update made; 0: not checked
        bool installs = true;
    };
    const std::vector<Case> cases = {
        {"an honest service", "0HONEST", Mode::Honest, "", 3},
        {"parts in reverse order", "0REVERSED", Mode::Reversed, "", 3},
        {"a blank after Content-Range", "0BLANK", Mode::TrailingBlank, "", 3},
        {"the whole archive as the probe's part", "0OVERSIZED", Mode::WholeAsProbePart,
         "the service answered with the range \"bytes 0-", 1},
        {"every part the first range asked", "0REPEATED", Mode::RepeatedFirst, "", 0},
        {"range replies vouch for other bytes", "0OTHERDIGEST", Mode::OtherDigest,
         "the service's replies name different digests", 1, false},
        {"the check vouches for other bytes", "0HEADDIGEST", Mode::HeadDigestOther,
         "the service's replies name different digests", 1, false},
    };
    std::vector<std::unique_ptr<HostileRangeServer>> servers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        servers.push_back(hostile(cases[i].id, cases[i].mode));
        fill(static_cast<int>(i), cases[i].id, servers.back()->url(), "2.0");
    }
    runInstall();

    const std::string log = logText();
    const std::string errors = thread_->Errors.get();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const HostileRangeServer& server = *servers[i];
        const std::string fullLine = "Full download of [" + c.id + "]: ";
        const std::string fresh = buildArchive(changed(c.id), 0);
        if (c.fallback.empty()) {
            EXPECT_EQ(log.find(fullLine), std::string::npos) << log;
            EXPECT_EQ(server.wholeGets(), 0);
        } else {
            EXPECT_NE(log.find(fullLine + c.fallback), std::string::npos) << log;
            EXPECT_EQ(server.wholeGets(), 1);
        }
        if (c.rangeGets > 0) {
            EXPECT_EQ(server.rangeGets(), c.rangeGets);
        }
        EXPECT_LE(server.rangeGets(), requestBound(changed(c.id).size()));
        EXPECT_FALSE(server.overCounted()) << "the progress passed the planned bytes";
        if (c.installs) {
            EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kCompleted);
            EXPECT_TRUE(readWholeFile(archivePath(c.id)) == fresh) << "the staged archive is not the new one";
            EXPECT_EQ(recorded(c.id), "2.0");
        } else {
            EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
            EXPECT_TRUE(readWholeFile(archivePath(c.id)) == buildArchive(test::soundLibrary(c.id), 0))
                << "a refused update must leave the staged archive as it was";
            EXPECT_NE(
                errors.find("ERROR: the Repr-Digest of the download differs from that of its availability "
                            "check @ Downloading URL"),
                std::string::npos)
                << errors;
            EXPECT_EQ(recorded(c.id), "");
        }
    }
    EXPECT_TRUE(leftoverDownloads().empty());
}

// Parts beyond those asked for end the update at the first of them: the
// process's peak stays far below the 96 MB they would take.
TEST_F(HostileRangeTest, ExtraPartsEndTheUpdateBeforeTheyTakeMemory) {
    const std::unique_ptr<HostileRangeServer> server = hostile("0EXTRA", Mode::ExtraWholeParts);
    fill(0, "0EXTRA", server->url(), "2.0");
    { std::ofstream("/proc/self/clear_refs") << "5"; } // VmHWM counts from here
    const std::int64_t before = statusKiB("VmRSS:");
    runInstall();
    const std::int64_t peak = statusKiB("VmHWM:");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 32 * 1024) << "KiB held beyond the start of the run";
    EXPECT_NE(logText().find("Full download of [0EXTRA]: the service answered with the range \"bytes 0-"),
              std::string::npos)
        << logText();
    EXPECT_EQ(server->rangeGets(), 2); // the probe, then the trailers with the extra parts
    EXPECT_EQ(server->wholeGets(), 1);
    EXPECT_EQ(entry(0).dState.load(), kCompleted);
    EXPECT_TRUE(readWholeFile(archivePath("0EXTRA")) == buildArchive(changed("0EXTRA"), 0));
}

// A delta request that falls silent hears Cancel and the stop flag as a
// full download does, long before the client's no-data time.
TEST_F(HostileRangeTest, AStalledDeltaStopsOnRequest) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "the stop flag" : "Cancel");
        const std::string id = stop ? "0STALLSTOP" : "0STALLCANCEL";
        const std::unique_ptr<HostileRangeServer> server = hostile(id, Mode::Stall);
        fill(0, id, server->url(), "2.0");
        thread_->dldCancel = false;
        startRun();
        ASSERT_TRUE(test::waitFor(20s, [&] { return server->stalled(); }));
        (stop ? thread_->ServiceStop : thread_->dldCancel) = true;
        // Well inside HttpClient::kStallTime: only the stop request can end it.
        EXPECT_TRUE(test::waitFor(10s, [&] { return thread_->dldCommand.load() != kCommandInstallRun; }));
        EXPECT_EQ(server->wholeGets(), 0) << "a stopped update goes on with no full download\n" << logText();
        EXPECT_EQ(logText().find("No data received"), std::string::npos) << logText();
        EXPECT_TRUE(readWholeFile(archivePath(id)) == buildArchive(test::soundLibrary(id), 0));
        if (stop) {
            EXPECT_TRUE(thread_->waitForEnd(10s));
        } else {
            thread_->dldCommand = kCommandIdle;
        }
    }
}

} // namespace
} // namespace km
