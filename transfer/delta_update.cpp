#include "transfer/delta_update.h"

#include "install/archive_reader.h"
#include "install/archive_sha256.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "transfer/delta_plan.h"
#include "transfer/package_download.h"
#include "transfer/partial_download.h"
#include "transfer/range_reply.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace km {

namespace {

constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
constexpr std::int64_t kLargestManifest = std::int64_t{64} << 20;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string rangeHeader(const std::vector<ByteRange>& ranges) {
    std::string line = "Range: bytes=";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0)
            line += ",";
        line += std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
    }
    return line;
}

} // namespace

// One update's state: the new archive as it is written, the staged archive
// it takes entries from, and the progress the thread shows.
struct DeltaUpdate::Session : TransferObserver, RangeConsumer {
    Session(TqdDLThread& owner, HttpClient& client, DownloadFile& output, const std::string& stagedPath,
            std::int64_t archiveSize, Sha256Digest digest)
        : thread(owner), http(client), file(output), staged(stagedPath), size(archiveSize), expected(digest),
          buffer(kCopyPiece) {}

    TqdDLThread& thread;
    HttpClient& http;
    DownloadFile& file;
    ArchiveReader staged;
    std::int64_t size;
    Sha256Digest expected;
    Sha256 hash;
    std::vector<std::uint8_t> buffer;

    // The bytes fetched before the plan: the archive from its start.
    std::string known;
    std::vector<Reuse> reused;
    std::size_t reuseAt = 0;
    std::int64_t written = 0; // of the new archive, in order
    std::int64_t partAt = 0;  // archive offset of the next byte of the current part
    std::int64_t fetched = 0; // bytes of ranges received while rebuilding
    bool collecting = true;   // parts go to `parts` (before the plan)
    std::vector<std::pair<std::int64_t, std::string>> parts;

    // Progress: silent until the plan is known, then the thread counts
    // fetched bytes against the planned ones.
    bool rebuilding = false;
    bool wholeBody = false;
    bool begun = false;

    // TransferObserver
    void Workbegin(std::int64_t expectedBytes) override {
        if (wholeBody && !begun) {
            thread.Workbegin(expectedBytes);
            begun = true;
        }
    }
    void Work(std::int64_t received) override {
        if (wholeBody)
            thread.Work(received);
        else if (rebuilding)
            thread.Work(fetched);
        else if (thread.dldCancel)
            http.disconnect();
    }
    void WorkEnd() override {}

    void startRebuilding(std::int64_t planned, std::int64_t already) {
        rebuilding = true;
        collecting = false;
        thread.resumeAt(already);
        thread.Workbegin(planned - already);
        begun = true;
    }
    void endProgress() {
        if (begun)
            thread.WorkEnd();
        begun = false;
    }

    void emit(const char* bytes, std::size_t count) {
        file.write(bytes, count);
        hash.update(bytes, count);
        written += static_cast<std::int64_t>(count);
    }

    // Writes the new archive up to `target` from what is at hand: the known
    // start and the staged entries. Throws DeltaFailure for bytes that only
    // the service has.
    void fillTo(std::int64_t target) {
        while (written < target) {
            const auto knownEnd = static_cast<std::int64_t>(known.size());
            if (written < knownEnd) {
                emit(known.data() + written, static_cast<std::size_t>(std::min(knownEnd, target) - written));
                continue;
            }
            while (reuseAt < reused.size() && reused[reuseAt].newOffset + reused[reuseAt].length <= written)
                ++reuseAt;
            if (reuseAt >= reused.size() || reused[reuseAt].newOffset > written)
                throw DeltaFailure("the service left out a range it was asked for");
            const Reuse& piece = reused[reuseAt];
            const std::int64_t count = std::min({piece.newOffset + piece.length, target,
                                                 written + static_cast<std::int64_t>(kCopyPiece)}) -
                                       written;
            staged.readAt(static_cast<std::uint64_t>(piece.stagedOffset + written - piece.newOffset),
                          buffer.data(), static_cast<std::size_t>(count));
            emit(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
        }
    }

    // RangeConsumer
    void part(const ByteRange& range) override {
        if (collecting) {
            parts.emplace_back(range.first, std::string());
            return;
        }
        if (range.first > written)
            fillTo(range.first);
        partAt = range.first;
    }
    void data(const char* bytes, std::size_t count) override {
        if (collecting) {
            parts.back().second.append(bytes, count);
            return;
        }
        fetched += static_cast<std::int64_t>(count);
        // Bytes already written (ranges that overlap) are passed over.
        const std::int64_t skip =
            std::clamp<std::int64_t>(written - partAt, 0, static_cast<std::int64_t>(count));
        partAt += static_cast<std::int64_t>(count);
        if (static_cast<std::size_t>(skip) < count)
            emit(bytes + skip, count - static_cast<std::size_t>(skip));
    }
    void whole(const HttpReply&) override {
        endProgress();
        wholeBody = true;
        file.restart();
        hash.restart();
        written = 0;
    }
    void wholeData(const char* bytes, std::size_t count) override { emit(bytes, count); }

    // The received bytes of `range`, or nothing.
    std::optional<std::string_view> collected(const ByteRange& range) const {
        for (const auto& [first, bytes] : parts) {
            const auto last = first + static_cast<std::int64_t>(bytes.size()) - 1;
            if (first <= range.first && range.last <= last)
                return std::string_view(bytes).substr(static_cast<std::size_t>(range.first - first),
                                                      static_cast<std::size_t>(range.length()));
        }
        return std::nullopt;
    }

    bool proven() { return written == size && hash.finish() == expected; }
};

DeltaUpdate::DeltaUpdate(TqdDLThread& thread, HttpClient& http, ActivityLog& log, std::string name,
                         std::string url, std::string archivePath)
    : thread_(thread), http_(http), log_(log), name_(std::move(name)), url_(std::move(url)),
      archivePath_(std::move(archivePath)) {}

DeltaUpdate::~DeltaUpdate() = default;

void DeltaUpdate::keepAs(const std::string& target) {
    file_->keepAs(target);
    file_.reset();
}

DeltaUpdate::Outcome DeltaUpdate::run(const HttpReply& head) {
    const RemoteArchive remote = RemoteArchive::of(head);
    const ReprDigest digest = parseReprDigest(head.headers.value("Repr-Digest"));
    if (!remote.acceptsRanges || remote.length < kSmallestArchive ||
        digest.kind != ReprDigest::Kind::Sha256 || !fileExists(archivePath_))
        return Outcome::NotApplicable;
    const std::optional<ArchiveLayout> staged = layoutOfFile(archivePath_);
    if (!staged)
        return Outcome::NotApplicable;

    validator_ = remote.validator();
    std::string reason;
    std::optional<Session> session;
    // Whatever way the update ends, the client reports to its observer again.
    struct Restore {
        DeltaUpdate& update;
        std::optional<Session>& session;
        TransferObserver* observer;
        ~Restore() {
            if (session)
                session->endProgress();
            update.http_.setObserver(observer);
            update.thread_.dldDeltaBytes = 0;
        }
    } restore{*this, session, http_.observer()};
    try {
        file_.emplace(folderOf(archivePath_));
        session.emplace(thread_, http_, *file_, archivePath_, remote.length, digest.sha256);
        http_.setObserver(&*session);
        try {
            return rebuild(*session, *staged);
        } catch (const WholeArchiveSent&) {
            return wholeArchive(*session);
        }
    } catch (const HttpError& error) {
        file_.reset();
        if (thread_.dldCancel)
            throw;
        reason = error.what();
    } catch (const std::exception& error) {
        // DeltaFailure, a staged archive that cannot be read, a temporary file that cannot be written.
        reason = error.what();
    }
    file_.reset();
    log_.write("Full download of [" + name_ + "]: " + reason);
    return Outcome::FullDownload;
}

DeltaUpdate::Outcome DeltaUpdate::rebuild(Session& s, const ArchiveLayout& staged) {
    const ArchiveLayout now = readNewManifest(s);
    const auto knownEnd = static_cast<std::int64_t>(s.known.size());
    std::size_t trailersFetched = 0;
    const std::vector<Candidate> confirmed = confirmByTrailers(s, now, staged, trailersFetched);

    const DeltaPlan plan = planDelta(now, staged, confirmed, s.size, knownEnd, kMergeGap);
    const std::int64_t already = knownEnd + 4 * static_cast<std::int64_t>(trailersFetched);
    const std::int64_t planned = already + plan.fetchBytes();
    log_.write("Updating [" + name_ + "] from the staged archive: fetching " + std::to_string(planned) +
               " of " + std::to_string(s.size) + " bytes (" + std::to_string(plan.fetchedEntries) + " of " +
               std::to_string(plan.entries) + " entries)");
    thread_.dldDeltaBytes = planned;
    s.reused = plan.reused;
    s.startRebuilding(planned, already);
    fetchAll(s, plan.fetch, [&](const ByteRange& range) { return s.written > range.last; });
    s.fillTo(s.size);
    s.endProgress();
    if (!s.proven())
        throw DeltaFailure("the rebuilt archive does not match its digest");
    return Outcome::Rebuilt;
}

// The header and the manifest: one probe usually holds both, a second
// request fetches the rest of a long manifest.
ArchiveLayout DeltaUpdate::readNewManifest(Session& s) {
    const std::int64_t probe = std::min(s.size, kProbeBytes);
    request(s, {{0, probe - 1}});
    s.known = std::string(s.collected({0, probe - 1}).value_or(std::string_view()));
    const std::optional<std::int32_t> length = manifestLength(s.known);
    if (s.known.size() != static_cast<std::size_t>(probe) || !length || *length > kLargestManifest ||
        4 + *length > s.size)
        throw DeltaFailure("the new archive's manifest cannot be read");
    if (4 + *length > probe) {
        request(s, {{probe, 4 + *length - 1}});
        const auto rest = s.collected({probe, 4 + *length - 1});
        if (!rest)
            throw DeltaFailure("the service answered with other ranges than those asked for");
        s.known += *rest;
    }
    const std::optional<ArchiveLayout> now =
        layoutOf(std::string_view(s.known).substr(4, static_cast<std::size_t>(*length)), s.size);
    if (!now)
        throw DeltaFailure("the new archive's manifest cannot be read");
    return *now;
}

// Same path and size: the Adler-32 trailers of the streams decide. Trailers
// inside the bytes already known are not fetched again.
std::vector<Candidate> DeltaUpdate::confirmByTrailers(Session& s, const ArchiveLayout& now,
                                                      const ArchiveLayout& staged,
                                                      std::size_t& trailersFetched) {
    const auto knownEnd = static_cast<std::int64_t>(s.known.size());
    const std::vector<Candidate> candidates = candidatesFor(now, staged);
    std::vector<ByteRange> trailers;
    for (const Candidate& c : candidates)
        if (trailerOf(now.entries[c.entry]).last >= knownEnd)
            trailers.push_back(trailerOf(now.entries[c.entry]));
    fetchAll(s, trailers, [&](const ByteRange& range) { return s.collected(range).has_value(); });
    trailersFetched = trailers.size();

    std::vector<Candidate> confirmed;
    for (const Candidate& c : candidates) {
        const ByteRange trailer = trailerOf(now.entries[c.entry]);
        const std::string_view fresh =
            trailer.last < knownEnd
                ? std::string_view(s.known).substr(static_cast<std::size_t>(trailer.first), 4)
                : *s.collected(trailer);
        char old[4];
        s.staged.readAt(static_cast<std::uint64_t>(trailerOf(staged.entries[c.staged]).first),
                        reinterpret_cast<std::uint8_t*>(old), sizeof old);
        if (fresh == std::string_view(old, sizeof old))
            confirmed.push_back(c);
    }
    return confirmed;
}

// Every range, in batches; a service that answers only the first range of a
// batch is asked one range at a time from then on.
void DeltaUpdate::fetchAll(Session& s, const std::vector<ByteRange>& ranges,
                           const std::function<bool(const ByteRange&)>& have) {
    bool oneByOne = false;
    for (std::size_t at = 0; at < ranges.size();) {
        const std::size_t count = oneByOne ? 1 : std::min(kRangesPerRequest, ranges.size() - at);
        const std::vector<ByteRange> batch(ranges.begin() + static_cast<std::ptrdiff_t>(at),
                                           ranges.begin() + static_cast<std::ptrdiff_t>(at + count));
        request(s, batch);
        std::size_t done = 0;
        while (done < count && have(batch[done]))
            ++done;
        if (done == 0)
            throw DeltaFailure("the service answered with other ranges than those asked for");
        oneByOne = oneByOne || done < count;
        at += done;
    }
}

// One request of `ranges`, with the new archive's validator.
void DeltaUpdate::request(Session& s, const std::vector<ByteRange>& ranges) {
    if (thread_.dldCancel)
        throw HttpError("Connection closed");
    RangeReplySink sink(s, s.size);
    std::vector<std::string> headers{rangeHeader(ranges)};
    if (!validator_.empty())
        headers.push_back("If-Range: " + validator_);
    http_.get(url_, sink, headers);
    sink.finish();
    if (sink.wasWhole())
        throw WholeArchiveSent{};
}

// The service sent the whole archive: it is kept when it is the one the
// digest names.
DeltaUpdate::Outcome DeltaUpdate::wholeArchive(Session& s) {
    s.endProgress();
    if (!s.proven())
        throw DeltaFailure("the service sent the whole archive, which does not match its digest");
    log_.write("Full download of [" + name_ + "]: the service sent the whole archive");
    return Outcome::Rebuilt;
}

} // namespace km
