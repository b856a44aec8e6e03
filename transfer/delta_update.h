// An update that fetches only what changed: the new archive is rebuilt from
// the archive of the package in the staging folder plus byte ranges of the
// new one, written in order into a temporary file beside it and hashed on
// the way. Only a file whose SHA-256 equals the service's Repr-Digest is
// kept; anything else ends in a full download, which the caller then runs.
#pragma once

#include "transfer/delta_plan.h"
#include "transfer/download_file.h"
#include "transfer/http_client.h"
#include "transfer/range_batches.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace km {

class ActivityLog;
class TqdDLThread;

class DeltaUpdate {
public:
    enum class Outcome {
        NotApplicable, // nothing sent, nothing logged: a full download as ever
        Rebuilt,       // the proven archive waits for keepAs
        FullDownload,  // logged with its reason: the caller downloads in full
    };

    static constexpr std::int64_t kProbeBytes = std::int64_t{64} * 1024;
    static constexpr std::int64_t kMergeGap = std::int64_t{4} * 1024;

    DeltaUpdate(TqdDLThread& thread, HttpClient& http, ActivityLog& log, std::string name, std::string url,
                std::string archivePath);
    ~DeltaUpdate();
    DeltaUpdate(const DeltaUpdate&) = delete;
    DeltaUpdate& operator=(const DeltaUpdate&) = delete;

    // `head`: the availability check's reply. A cancel request ends it with
    // HttpError, as it ends any download; nothing is kept then.
    Outcome run(const HttpReply& head);

    // Replaces the archive at `target` with the rebuilt one. Throws FileError.
    void keepAs(const std::string& target);

private:
    struct Session;
    // What a request throws when the service sent the whole archive instead
    // of the ranges asked for.
    struct WholeArchiveSent {};

    // The steps of run, in order; each throws DeltaFailure or HttpError when
    // the update cannot go on, and WholeArchiveSent through request.
    // `staged` loses its manifest text once its entries are paired.
    Outcome rebuild(Session& s, ArchiveLayout& staged);
    ArchiveLayout readNewManifest(Session& s);
    std::vector<Candidate> confirmByTrailers(Session& s, const ArchiveLayout& now,
                                             const ArchiveLayout& staged,
                                             const std::vector<Candidate>& candidates,
                                             const std::vector<ByteRange>& trailers);
    // Throws DeltaFailure, with the reason, when `cost` more is not clearly
    // less than a full download or takes more requests than the bound.
    void checkCost(const Session& s, const FetchCost& cost) const;
    void fetchAll(Session& s, std::vector<ByteRange> ranges);
    void request(Session& s, const std::vector<ByteRange>& ranges);
    Outcome wholeArchive(Session& s);

    TqdDLThread& thread_;
    HttpClient& http_;
    ActivityLog& log_;
    std::string name_;
    std::string url_;
    std::string archivePath_;
    std::string validator_; // of the new archive, sent as If-Range
    std::optional<DownloadFile> file_;
};

} // namespace km
