// The archive routes' replies: redirects and status faults, the archive's
// facts (size, digest, validators), the Range header answered as a single
// part or a multipart body, and the paced transfer with its faults.
#include "tools/download_service/download_service.h"

#include "install/archive_sha256.h"
#include "local/file_io.h"
#include "tools/download_service/archive_stream.h"
#include "tools/download_service/guarded_connection.h"
#include "tools/download_service/range_set.h"
#include "tools/download_service/service_reply.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km::service {
namespace {

std::string contentRange(const ByteSpan& span, uint64_t size) {
    return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
           std::to_string(size);
}

// A multipart/byteranges body (RFC 9110, section 14.6): each part has its own
// Content-Type and Content-Range, the delimiter lines are made here.
std::vector<BodyPiece> multipartBody(const std::vector<ByteSpan>& parts, uint64_t size,
                                     const std::string& boundary) {
    std::vector<BodyPiece> pieces;
    for (const ByteSpan& span : parts) {
        std::string head =
            "\r\n--" + boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: " + contentRange(span, size) +
            "\r\n\r\n";
        const uint64_t headLength = head.size();
        pieces.push_back({headLength, 0, std::move(head)});
        pieces.push_back({span.last - span.first + 1, span.first, {}});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    const uint64_t tailLength = tail.size();
    pieces.push_back({tailLength, 0, std::move(tail)});
    return pieces;
}

// The Range header as the request carried it: the connection hands it on
// under its own name, so that the HTTP library's range code never sees it.
std::string requestedRanges(const httplib::Request& req) {
    return req.has_header(kHeldRangeField) ? req.get_header_value(kHeldRangeField)
                                           : req.get_header_value("Range");
}

bool asksRanges(const httplib::Request& req) {
    return req.has_header(kHeldRangeField) || req.has_header("Range");
}

std::string httpDate(time_t when) {
    tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// What the Repr-Digest header says under the package's digest fault, or
// nothing when it is left out.
std::optional<std::string> digestHeader(const DownloadService::ArchiveFacts& facts, DigestFault fault) {
    switch (fault) {
    case DigestFault::None:
        return facts.reprDigest;
    case DigestFault::Missing:
        return std::nullopt;
    case DigestFault::Wrong: {
        Sha256 other;
        other.update(facts.reprDigest.data(), facts.reprDigest.size());
        return reprDigestValue(other.finish());
    }
    case DigestFault::Unreadable:
        return "sha-256=:not a digest:";
    }
    return std::nullopt;
}

// The target of the next redirect hop: the same request with hop=<n>.
std::string nextHop(const httplib::Request& req, int hop) {
    std::string query;
    size_t q = req.target.find('?');
    if (q != std::string::npos) {
        std::string_view rest = std::string_view(req.target).substr(q + 1);
        while (!rest.empty()) {
            size_t amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            if (!item.starts_with("hop=") && !item.empty()) {
                query += std::string(item) + "&";
            }
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        }
    }
    return baseUrl(req) + req.path.substr(1) + "?" + query + "hop=" + std::to_string(hop);
}

// The ranges the reply answers: none when the archive is served whole (by
// fault, or when If-Range no longer matches), else those of the Range header
// as the package's range fault leaves them.
RangeSet chosenRanges(const httplib::Request& req, const Faults& faults,
                      const DownloadService::ArchiveFacts& facts, uint64_t size) {
    const bool ranged =
        !faults.chunked && faults.ranges != RangeFault::Unsupported && faults.ranges != RangeFault::Ignored;
    RangeSet ranges;
    if (ranged && asksRanges(req)) {
        const std::string condition = req.get_header_value("If-Range");
        if (condition.empty() || condition == facts.etag || condition == facts.lastModified) {
            ranges = parseRangeSet(requestedRanges(req), size);
        }
    }
    if (ranges.parts.size() > 1 && faults.ranges == RangeFault::FirstOnly) {
        ranges.parts.resize(1);
    } else if (ranges.parts.size() > 1 && faults.ranges == RangeFault::WholeForMany) {
        ranges = RangeSet{};
    }
    return ranges;
}

void setArchiveHeaders(httplib::Response& res, const DownloadService::ArchiveFacts& facts,
                       const Faults& faults) {
    res.set_header("ETag", facts.etag);
    res.set_header("Last-Modified", facts.lastModified);
    // Said either way: the HTTP library would otherwise announce "bytes".
    const bool announcesRanges = !faults.chunked && faults.ranges != RangeFault::Unsupported;
    res.set_header("Accept-Ranges", announcesRanges ? "bytes" : "none");
    if (std::optional<std::string> digest = digestHeader(facts, faults.digest)) {
        res.set_header("Repr-Digest", *digest);
    }
}

// The body's pieces for `ranges`; sets the status, Content-Range and
// `contentType` of a partial reply.
std::vector<BodyPiece> replyPieces(httplib::Response& res, const RangeSet& ranges, const Faults& faults,
                                   uint64_t size, const std::string& etag, std::string& contentType) {
    std::vector<BodyPiece> pieces;
    if (ranges.kind == RangeSet::Kind::Whole) {
        pieces.push_back({size, 0, {}});
    } else if (ranges.parts.size() == 1) {
        ByteSpan span = ranges.parts.front();
        if (faults.shortPart) {
            span.last = std::min(span.last, span.first + *faults.shortPart - 1);
        }
        res.status = 206;
        res.set_header("Content-Range", contentRange(span, size));
        // A long206 fault adds zero bytes past the archive's end.
        pieces.push_back({span.last - span.first + 1 + faults.longPart.value_or(0), span.first, {}});
    } else {
        // The boundary never occurs in a part's header lines, and the
        // parts' lengths are known, so any fixed text will do.
        const std::string boundary = "km-byteranges-" + etag.substr(1, 16);
        res.status = 206;
        contentType = "multipart/byteranges; boundary=" + boundary;
        pieces = multipartBody(ranges.parts, size, boundary);
    }
    return pieces;
}

void sendBody(httplib::Response& res, const std::shared_ptr<ArchiveStream>& stream,
              const std::string& contentType, bool chunked) {
    const uint64_t total = stream->total();
    streamStarted();
    if (total == 0) {
        res.set_content("", contentType);
    } else if (chunked) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [stream](size_t offset, httplib::DataSink& sink) {
                                             if (offset >= stream->total()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return stream->sendFrom(offset, stream->total(), sink);
                                         });
    } else {
        res.set_content_provider(total, contentType,
                                 [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return stream->sendFrom(offset, length, sink);
                                 });
    }
}

} // namespace

const DownloadService::ArchiveFacts& DownloadService::factsOf(const PackageEntry& p, const Faults& faults) {
    FactsSlot& slot = *facts_.at(p.id);
    // Once per archive, not per request; a failed attempt is tried again.
    std::call_once(slot.once, [&] {
        const std::string& path = archives_.at(p.id);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            throw FileError("Cannot open file", path, errno);
        }
        ArchiveFacts facts;
        facts.size = static_cast<uint64_t>(st.st_size);
        if (faults.smallBody) {
            facts.size = std::min(facts.size, *faults.smallBody);
        }
        Sha256 hash;
        hash.updateFromFile(path, static_cast<std::int64_t>(facts.size));
        const Sha256Digest digest = hash.finish();
        facts.reprDigest = reprDigestValue(digest);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string etag(1, '"');
        for (size_t i = 0; i < 16; ++i) {
            etag += kHex[digest[i] >> 4];
            etag += kHex[digest[i] & 0x0F];
        }
        facts.etag = etag + '"';
        facts.lastModified = httpDate(st.st_mtime);
        slot.facts = std::move(facts);
    });
    return *slot.facts;
}

void DownloadService::serveArchive(const httplib::Request& req, httplib::Response& res,
                                   const PackageEntry& p) {
    Faults faults = parseFaults(p.faults);
    int hop = 0;
    if (req.has_param("hop")) {
        hop = std::atoi(req.get_param_value("hop").c_str());
    }
    if (hop < faults.redirects) {
        res.set_redirect(nextHop(req, hop + 1), 302);
        return;
    }
    int forced = req.method == "HEAD" ? faults.headStatus : faults.getStatus;
    if (forced != 0 && forced != 200) {
        return fail(res, forced, "Status " + std::to_string(forced) + " set for package " + p.id);
    }
    const ArchiveFacts* facts = nullptr;
    try {
        facts = &factsOf(p, faults);
    } catch (const std::exception&) {
        return fail(res, 500, "Cannot read archive of package " + p.id);
    }
    const std::string path =
        faults.servedFile.empty() ? archives_.at(p.id) : options_.catalogueFolder + "/" + faults.servedFile;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(res, 500, "Cannot open archive of package " + p.id);
    }
    uint64_t size = facts->size;
    if (!faults.servedFile.empty()) {
        struct stat st {};
        size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    setArchiveHeaders(res, *facts, faults);
    // The range is answered here, never by the HTTP library's own range
    // code (whose sizes underflow for a start past the end).
    RangeSet ranges = chosenRanges(req, faults, *facts, size);
    const_cast<httplib::Request&>(req).ranges.clear();
    if (ranges.kind == RangeSet::Kind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return fail(res, 416, "Range not satisfiable: the archive has " + std::to_string(size) + " bytes");
    }
    std::string contentType = "application/octet-stream";
    std::vector<BodyPiece> pieces = replyPieces(res, ranges, faults, size, facts->etag, contentType);
    bool chunked = faults.chunked;
    auto stream =
        std::make_shared<ArchiveStream>(std::move(fd), std::move(pieces), std::move(faults), stopping_);
    sendBody(res, stream, contentType, chunked);
}

} // namespace km::service
