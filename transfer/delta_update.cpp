#include "transfer/delta_update.h"

#include "install/archive_reader.h"
#include "install/archive_sha256.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "transfer/archive_request.h"
#include "transfer/covered_ranges.h"
#include "transfer/delta_plan.h"
#include "transfer/package_download.h"
#include "transfer/partial_download.h"
#include "transfer/range_reply.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <vector>

namespace km {

namespace {

// Both the size of Session's buffer and the most that fillTo copies at once; the two have to stay
// equal.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
// 64 MiB, the longest manifest that is requested and held in memory.
constexpr std::int64_t kLargestManifest = std::int64_t{64} << 20;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Before the manifest is read: the probe and the rest of a long manifest.
constexpr int kRequestsBeforeManifest = 2;

// The lines of a manifest of `length` bytes, extrapolated from `start`.
std::size_t linesFromStart(std::string_view start, std::int64_t length) {
    const auto lines = static_cast<double>(std::count(start.begin(), start.end(), '\n'));
    return static_cast<std::size_t>(lines * static_cast<double>(length) /
                                    static_cast<double>(std::max<std::size_t>(start.size(), 1)));
}

} // namespace

// One update's state: the new archive as it is written, the staged archive
// it takes entries from, and the progress the thread shows. Each reply's
// parts go where the phase says, at their own offsets, so their order does
// not matter; what a reply may hand on is bounded by RangeReplySink.
struct DeltaUpdate::Session : TransferObserver, RangeConsumer {
    enum class Phase {
        Manifest, // into `known`
        Trailers, // the candidates' trailers into `trailerBytes`
        Rebuild,  // into the file
    };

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
    std::vector<std::uint8_t> buffer;

    Phase phase = Phase::Manifest;
    CoveredRanges covered; // bytes of this phase's ranges received
    std::string known;     // the archive from its first byte: header and manifest
    // The bytes of `known`, written to the file once the manifest is read;
    // `known` itself is then kept only when it holds entries' bytes too.
    std::int64_t knownEnd = 0;
    // First bytes of the trailers to fetch, ascending, and 4 bytes for each.
    std::vector<std::int64_t> trailerAt;
    std::string trailerBytes;
    std::int64_t partAt = 0;    // archive offset of the next byte of the current part
    std::int64_t fetched = 0;   // planned bytes filled while rebuilding
    std::int64_t bodyBytes = 0; // of the replies so far, framing included
    int requests = 0;
    // Requests this update may make: set by the new manifest's entries.
    int mostRequests = kRequestsBeforeManifest;
    RangeCount rangeCount; // ranges per request, as the service answers them

    // A 200 with the whole archive, written and hashed as it comes.
    bool wholeBody = false;
    Sha256 wholeHash;
    std::int64_t wholeWritten = 0;

    // Progress: silent until the plan is known, then the thread counts
    // fetched bytes against the planned ones.
    bool rebuilding = false;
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
    bool stopRequested() const override { return thread.stopRequested(); }

    void startRebuilding(std::int64_t planned, std::int64_t already) {
        rebuilding = true;
        phase = Phase::Rebuild;
        covered.clear();
        thread.resumeAt(already);
        thread.Workbegin(planned - already);
        begun = true;
    }
    void endProgress() {
        if (begun)
            thread.WorkEnd();
        begun = false;
    }

    // The archive's start, once the manifest is read: written to the file,
    // and let go unless entries' trailers lie in it (a short manifest).
    void keepStart(const ArchiveLayout& now) {
        knownEnd = static_cast<std::int64_t>(known.size());
        file.writeAt(0, known.data(), known.size());
        if (knownEnd <= now.dataStart)
            std::string().swap(known);
    }

    // Writes the staged entries the plan reuses, before anything is fetched.
    void writeAtHand(const std::vector<Reuse>& reused) {
        for (const Reuse& piece : reused) {
            for (std::int64_t done = 0; done < piece.length;) {
                const auto count = static_cast<std::size_t>(
                    std::min<std::int64_t>(piece.length - done, static_cast<std::int64_t>(kCopyPiece)));
                staged.readAt(static_cast<std::uint64_t>(piece.stagedOffset + done), buffer.data(), count);
                file.writeAt(piece.newOffset + done, reinterpret_cast<const char*>(buffer.data()), count);
                done += static_cast<std::int64_t>(count);
            }
        }
    }

    // RangeConsumer
    void part(const ByteRange& range) override { partAt = range.first; }
    void data(const char* bytes, std::size_t count) override {
        const ByteRange span{partAt, partAt + static_cast<std::int64_t>(count) - 1};
        partAt += static_cast<std::int64_t>(count);
        const std::int64_t fresh = covered.add(span);
        switch (phase) {
        case Phase::Manifest:
            // `known` holds every range asked for in this phase.
            known.replace(static_cast<std::size_t>(span.first), count, bytes, count);
            break;
        case Phase::Trailers:
            takeTrailers(span, bytes);
            break;
        case Phase::Rebuild:
            file.writeAt(span.first, bytes, count);
            fetched += fresh;
            break;
        }
    }
    void whole(const HttpReply&) override {
        endProgress();
        wholeBody = true;
        file.restart();
        wholeHash.restart();
        wholeWritten = 0;
    }
    void wholeData(const char* bytes, std::size_t count) override {
        file.write(bytes, count);
        wholeHash.update(bytes, count);
        wholeWritten += static_cast<std::int64_t>(count);
    }

    // Keeps the bytes of `span` that belong to a trailer asked for.
    void takeTrailers(const ByteRange& span, const char* bytes) {
        auto it = std::lower_bound(trailerAt.begin(), trailerAt.end(), span.first - 3);
        for (; it != trailerAt.end() && *it <= span.last; ++it) {
            const auto index = static_cast<std::size_t>(it - trailerAt.begin());
            for (std::int64_t at = std::max(*it, span.first); at <= std::min(*it + 3, span.last); ++at)
                trailerBytes[index * 4 + static_cast<std::size_t>(at - *it)] = bytes[at - span.first];
        }
    }
    // The fetched trailer of the entry whose trailer starts at `first`.
    std::string_view trailerFetched(std::int64_t first) const {
        const auto it = std::lower_bound(trailerAt.begin(), trailerAt.end(), first);
        return std::string_view(trailerBytes).substr(static_cast<std::size_t>(it - trailerAt.begin()) * 4, 4);
    }

    // A reply that vouches for other bytes than the availability check did
    // cannot be part of this archive.
    void checkDigest(const HttpReply& reply) const {
        const ReprDigest digest = parseReprDigest(reply.headers.value("Repr-Digest"));
        if (digest.kind == ReprDigest::Kind::Sha256 && digest.sha256 != expected)
            throw DeltaFailure("the service's replies name different digests");
    }

    bool proven() {
        if (wholeBody)
            return wholeWritten == size && wholeHash.finish() == expected;
        if (file.size() != size)
            return false;
        Sha256 hash;
        hash.updateFromFile(file.path(), size);
        return hash.finish() == expected;
    }
};

DeltaUpdate::DeltaUpdate(TqdDLThread& thread, HttpClient& http, ActivityLog& log, std::string name,
                         std::string url, std::string archivePath)
    : thread_(thread), http_(http), log_(log), name_(std::move(name)), url_(std::move(url)),
      archivePath_(std::move(archivePath)) {}

DeltaUpdate::~DeltaUpdate() = default;

// Needs a run that returned Rebuilt; after the other outcomes there is no file to keep.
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
    std::optional<ArchiveLayout> staged = layoutOfFile(archivePath_);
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
        if (thread_.stopRequested())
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

DeltaUpdate::Outcome DeltaUpdate::rebuild(Session& s, ArchiveLayout& staged) {
    ArchiveLayout now = readNewManifest(s);
    s.mostRequests = requestBound(now.entries.size());
    s.keepStart(now);
    const std::int64_t knownEnd = s.knownEnd;
    const std::vector<Candidate> candidates = candidatesFor(now, staged);
    // Paths are needed only to pair the entries: the two manifest texts go
    // before the trailers and the changes are fetched.
    now.manifest.reset();
    staged.manifest.reset();
    std::vector<ByteRange> trailers;
    for (const Candidate& c : candidates)
        if (trailerOf(now.entries[c.entry]).last >= knownEnd)
            trailers.push_back(trailerOf(now.entries[c.entry]));
    const std::vector<ByteRange> trailerFetch = mergeRanges(std::move(trailers), kMergeGap);

    // Before any trailer is asked for: what the rest costs if every
    // candidate holds. Bytes already fetched are not counted: a full
    // download from here would not save them.
    FetchCost estimate = costOf(trailerFetch, s.size, s.rangeCount.perRequest());
    estimate += costOf(planDelta(now, staged, candidates, s.size, knownEnd, kMergeGap).fetch, s.size,
                       s.rangeCount.perRequest());
    checkCost(s, estimate);

    const std::vector<Candidate> confirmed = confirmByTrailers(s, now, staged, candidates, trailerFetch);
    const DeltaPlan plan = planDelta(now, staged, confirmed, s.size, knownEnd, kMergeGap);
    const FetchCost rest = costOf(plan.fetch, s.size, s.rangeCount.perRequest());
    checkCost(s, rest);

    std::int64_t already = knownEnd;
    for (const ByteRange& range : trailerFetch)
        already += range.length();
    const std::int64_t planned = already + plan.fetchBytes();
    // The log counts the bodies as the service sends them: what came so far
    // and the rest with its framing.
    log_.write("Updating [" + name_ + "] from the staged archive: fetching " +
               std::to_string(s.bodyBytes + rest.bytes) + " of " + std::to_string(s.size) + " bytes (" +
               std::to_string(plan.fetchedEntries) + " of " + std::to_string(plan.entries) + " entries)");
    thread_.dldDeltaBytes = planned;
    s.startRebuilding(planned, already);
    s.writeAtHand(plan.reused);
    fetchAll(s, plan.fetch);
    s.endProgress();
    if (!s.proven())
        throw DeltaFailure("the rebuilt archive does not match its digest");
    return Outcome::Rebuilt;
}

// The header and the manifest: one probe usually holds both, a second
// request fetches the rest of a long manifest.
ArchiveLayout DeltaUpdate::readNewManifest(Session& s) {
    const std::int64_t probe = std::min(s.size, kProbeBytes);
    s.known.assign(static_cast<std::size_t>(probe), '\0');
    request(s, {{0, probe - 1}});
    const std::optional<std::int32_t> length = manifestLength(s.known);
    if (!s.covered.covers({0, probe - 1}) || !length || *length > kLargestManifest || 4 + *length > s.size)
        throw DeltaFailure("the new archive's manifest cannot be read");
    if (4 + *length > probe) {
        // The lines at hand stand for the rest in what the trailers will cost.
        // The bound that the whole manifest will set, from the lines at hand.
        const FetchCost trailers = trailerCostFromStart(std::string_view(s.known).substr(4), *length, s.size,
                                                        kMergeGap, s.rangeCount.perRequest());
        s.mostRequests = requestBound(linesFromStart(std::string_view(s.known).substr(4), *length));
        FetchCost cost = costOf({{probe, 4 + *length - 1}}, s.size, s.rangeCount.perRequest());
        cost += trailers;
        checkCost(s, cost);
        s.known.resize(4 + static_cast<std::size_t>(*length));
        request(s, {{probe, 4 + *length - 1}});
        if (!s.covered.covers({probe, 4 + *length - 1}))
            throw DeltaFailure("the service answered with other ranges than those asked for");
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
                                                      const std::vector<Candidate>& candidates,
                                                      const std::vector<ByteRange>& trailers) {
    const std::int64_t knownEnd = s.knownEnd;
    s.phase = Session::Phase::Trailers;
    s.covered.clear();
    for (const Candidate& c : candidates)
        if (trailerOf(now.entries[c.entry]).last >= knownEnd)
            s.trailerAt.push_back(trailerOf(now.entries[c.entry]).first);
    std::sort(s.trailerAt.begin(), s.trailerAt.end());
    s.trailerBytes.assign(s.trailerAt.size() * 4, '\0');
    fetchAll(s, trailers);

    std::vector<Candidate> confirmed;
    for (const Candidate& c : candidates) {
        const ByteRange trailer = trailerOf(now.entries[c.entry]);
        const std::string_view fresh =
            trailer.last < knownEnd
                ? std::string_view(s.known).substr(static_cast<std::size_t>(trailer.first), 4)
                : s.trailerFetched(trailer.first);
        char old[4];
        s.staged.readAt(static_cast<std::uint64_t>(trailerOf(staged.entries[c.staged]).first),
                        reinterpret_cast<std::uint8_t*>(old), sizeof old);
        if (fresh == std::string_view(old, sizeof old))
            confirmed.push_back(c);
    }
    return confirmed;
}

void DeltaUpdate::checkCost(const Session& s, const FetchCost& cost) const {
    if (s.requests + cost.requests > s.mostRequests)
        throw DeltaFailure("the update would take " + std::to_string(s.requests + cost.requests) +
                           " requests, more than " + std::to_string(s.mostRequests));
    if (!clearlyCheaper(cost, s.size))
        throw DeltaFailure("fetching the changes would cost about " + std::to_string(cost.bytes) +
                           " bytes in " + std::to_string(cost.requests) +
                           " requests, not clearly less than the " + std::to_string(s.size) +
                           " bytes of the whole archive");
}

// Every range, in batches; the ranges a reply left out are asked again, in
// batches of as many ranges as that reply held (a service that answers only
// the first few of several ranges). Once the batches shrink, the rest must
// still be worth it and within the bound.
void DeltaUpdate::fetchAll(Session& s, std::vector<ByteRange> ranges) {
    while (!ranges.empty()) {
        const std::size_t count = batchEnd(ranges, 0, s.rangeCount.perRequest());
        const std::vector<ByteRange> batch(ranges.begin(),
                                           ranges.begin() + static_cast<std::ptrdiff_t>(count));
        request(s, batch);
        std::vector<ByteRange> missing;
        for (const ByteRange& range : batch)
            if (!s.covered.covers(range))
                missing.push_back(range);
        if (missing.size() == count)
            throw DeltaFailure("the service answered with other ranges than those asked for");
        const std::size_t before = s.rangeCount.perRequest();
        s.rangeCount.replied(count, count - missing.size());
        missing.insert(missing.end(), ranges.begin() + static_cast<std::ptrdiff_t>(count), ranges.end());
        ranges = std::move(missing);
        if (s.rangeCount.perRequest() < before)
            checkCost(s, costOf(ranges, s.size, s.rangeCount.perRequest()));
    }
}

// One request of `ranges`, with the new archive's validator.
void DeltaUpdate::request(Session& s, const std::vector<ByteRange>& ranges) {
    if (thread_.stopRequested())
        throw HttpError("Connection closed");
    if (s.requests >= s.mostRequests)
        throw DeltaFailure("the update would take more than " + std::to_string(s.mostRequests) + " requests");
    ++s.requests;
    RangeReplySink sink(s, s.size, ranges);
    std::vector<std::string> headers = archiveRequestHeaders({rangeLine(ranges, 0, ranges.size())});
    if (!validator_.empty())
        headers.push_back("If-Range: " + validator_);
    const HttpReply reply = http_.get(url_, sink, headers);
    s.bodyBytes += reply.bodySize;
    sink.finish();
    s.checkDigest(reply);
    if (sink.wasWhole())
        throw WholeArchiveSent{};
}

// The service sent the whole archive: it is kept when it is the one the
// digest names.
DeltaUpdate::Outcome DeltaUpdate::wholeArchive(Session& s) {
    s.endProgress();
    // Rebuilt is returned here too, since the file then holds the complete new archive, just as
    // after a rebuild.
    if (!s.proven())
        throw DeltaFailure("the service sent the whole archive, which does not match its digest");
    log_.write("Full download of [" + name_ + "]: the service sent the whole archive");
    return Outcome::Rebuilt;
}

} // namespace km
