/*
 * Answers the HTTP requests of a download client from a catalogue, and bends archive replies as
 * each package's fault settings ask. install() registers the routes. The three archive routes look
 * up a package and hand it to one shared lambda, which settles redirects and forced statuses,
 * takes the cached facts from factsOf(), works out the ranges and lays the body out as pieces. An
 * ArchiveStream then sends those pieces whenever the HTTP library asks for more. Thread-local
 * counters carry the number of streamed bytes to the request log, and stopping_ ends transfers and
 * silences early.
 */
#include "tools/download_service/download_service.h"

#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "local/file_io.h"
#include "local/text_rules.h"
#include "local/unique_fd.h"
#include "tools/download_service/guarded_connection.h"
#include "tools/download_service/range_set.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km::service {
namespace {

// Upper bound for one read and one write; also the buffer size of a transfer without a bandwidth
// limit.
constexpr size_t kChunk = 1 << 20;
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kRefusal = "Unknown customer key. Please check the key in your delivery e-mail.";

// Bytes sent by the content provider of the request this thread serves; the
// request log reads them once the body has gone out.
thread_local bool tlStreamed = false;
thread_local uint64_t tlStreamedBytes = 0;

// A function-local static is built on first use, even when several server threads log their first
// line at once.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Bytes that may make up a query parameter's name as written, escapes included.
bool isNameByte(char c) {
    // The cast matters: isalnum is undefined for a negative char. '%' counts as a name byte so
    // that an escaped name such as "E%49D" stays one run for maskedTarget().
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '%' || c == '_' || c == '-' || c == '.';
}

// The letters and digits after the last other character: ";EID" gives "EID".
std::string lastWord(const std::string& name) {
    // A name that ends in a separator gives an empty string, which matches no key name.
    size_t start = name.size();
    while (start > 0 && std::isalnum(static_cast<unsigned char>(name[start - 1])) != 0)
        --start;
    return name.substr(start);
}

bool isReferenceId(std::string_view id) {
    // "_DM" counts only with something before it: "X_DM1" qualifies by this test, "_DM1" does not.
    // An accepted identifier therefore has at least two characters, which referencePath() and the
    // /refs/ route need when they drop the first one.
    size_t dm = id.find("_DM");
    return id.starts_with("00") || (dm != std::string_view::npos && dm >= 1);
}

std::string baseUrl(const httplib::Request& req) {
    // Links repeat the host name the client used, port included; the socket's own address stands
    // in only when no Host came. The result ends in a slash, so callers append paths without a
    // leading one.
    std::string host = req.get_header_value("Host");
    if (host.empty()) {
        host = req.local_addr + ":" + std::to_string(req.local_port);
    }
    return (req.ssl ? "https://" : "http://") + host + "/";
}

// The longest a silence fault holds its connection; a stop ends it sooner.
constexpr auto kLongestSilence = std::chrono::minutes(10);

// Sends nothing, the connection kept open, until the service stops.
void holdSilence(const std::atomic<bool>& stopping) {
    // The steady clock keeps the limit right when the system time is changed. Sleeping in steps of
    // 100 ms bounds how long a stop goes unnoticed.
    const auto until = std::chrono::steady_clock::now() + kLongestSilence;
    while (!stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void fail(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    // Replies with a 1xx, 204 or 304 status carry no body in HTTP, so the text is dropped for
    // them.
    if (status != 204 && status != 304 && status >= 200) {
        res.set_content(text + "\n", kText);
    }
}

// One piece of a reply body: text made by the service (a multipart
// delimiter) or bytes of the archive file.
struct BodyPiece {
    // For a text piece this must equal text.size(), because sendFrom() copies up to `length` bytes
    // out of the text without checking again.
    uint64_t length = 0;
    uint64_t fileOffset = 0; // for archive bytes
    std::string text;        // when not empty, the piece's bytes
};

// One archive transfer: the open file and the pacing of its body, which is
// made of `pieces` in order.
class ArchiveStream {
public:
    // Takes over the descriptor, but keeps only a reference to the stop flag, so the flag's owner
    // must outlive the stream. The sum of the piece lengths is the body length announced to the
    // client.
    ArchiveStream(UniqueFd fd, std::vector<BodyPiece> pieces, Faults faults,
                  const std::atomic<bool>& stopping)
        : fd_(std::move(fd)), pieces_(std::move(pieces)), faults_(std::move(faults)), stopping_(stopping) {
        for (const BodyPiece& piece : pieces_) {
            total_ += piece.length;
        }
    }
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    uint64_t total() const { return total_; }

    // Sends the next piece from `offset` of the body (at most `limit` bytes);
    // false ends the connection.
    bool sendFrom(uint64_t offset, uint64_t limit, httplib::DataSink& sink) {
        // The cut is tested before the stall, so when both are set to the same offset the
        // connection ends at once instead of falling silent.
        if (stopping_ || (faults_.cutAfter && offset >= *faults_.cutAfter)) {
            return false;
        }
        if (faults_.stallAfter && offset >= *faults_.stallAfter) {
            holdSilence(stopping_);
            return false;
        }
        // The body is sent in order: the piece that holds `offset` is at or after the last one.
        while (current_ < pieces_.size() && offset >= pieceStart_ + pieces_[current_].length) {
            // Zero-length pieces are passed over here too, since an offset equal to their start is
            // already at their end.
            pieceStart_ += pieces_[current_].length;
            ++current_;
        }
        // current_ never moves back, so an offset before the current piece cannot be served and
        // ends the transfer.
        if (current_ >= pieces_.size() || offset < pieceStart_) {
            return false;
        }
        const BodyPiece& piece = pieces_[current_];
        // With a piece that starts at body offset 100 and is 50 bytes long, offset 120 gives
        // within = 20 and leaves at most 30 bytes to send from it.
        const uint64_t within = offset - pieceStart_;
        uint64_t n = std::min<uint64_t>({limit, piece.length - within, chunkSize()});
        // Shortens the write so that it ends exactly at a cut or stall point. With cutAfter =
        // 1500000, one file piece and no rate limit, the writes are 1048576 and 451424 bytes, and
        // the next call returns false. The subtraction cannot wrap, as offsets at or past either
        // point have returned above.
        for (const std::optional<uint64_t>& end : {faults_.cutAfter, faults_.stallAfter}) {
            if (end) {
                n = std::min<uint64_t>(n, *end - offset);
            }
        }
        // Done at the first write, so a stream that never sends allocates no buffer, and the
        // pacing clock does not count the time before the body starts.
        if (buffer_.empty()) {
            buffer_.resize(chunkSize());
            started_ = std::chrono::steady_clock::now();
        }
        ssize_t got = 0;
        if (!piece.text.empty()) {
            std::memcpy(buffer_.data(), piece.text.data() + within, n);
            got = static_cast<ssize_t>(n);
        } else {
            const uint64_t at = piece.fileOffset + within;
            // pread takes the position explicitly, so the descriptor's own offset plays no part. A
            // short read is no error: the next call comes with an offset advanced by what was
            // written.
            got = ::pread(fd_.get(), buffer_.data(), n, static_cast<off_t>(at));
            // This also covers a read that lies wholly past the end, where got is 0 and the
            // transfer would otherwise stop below.
            if (faults_.longPart && got >= 0 && static_cast<uint64_t>(got) < n) {
                // The bytes a long206 fault adds after the archive's end.
                std::fill(buffer_.begin() + got, buffer_.begin() + static_cast<std::ptrdiff_t>(n), '\0');
                got = static_cast<ssize_t>(n);
            }
            // corruptAt is a position in the file, not in the body, so the same byte is hit
            // whichever range was asked. With corruptAt = 1000 and 200 bytes read at 900,
            // buffer_[100] changes. Flipping one bit guarantees a different value.
            if (got > 0 && faults_.corruptAt && *faults_.corruptAt >= at &&
                *faults_.corruptAt < at + static_cast<uint64_t>(got)) {
                buffer_[*faults_.corruptAt - at] ^= 0x01;
            }
        }
        // A read that yields nothing, such as a file shorter than its announced size, ends the
        // connection, because the promised length can no longer be met.
        if (got <= 0 || !sink.write(buffer_.data(), static_cast<size_t>(got))) {
            return false;
        }
        // sent_ is the running total, so the thread-local is assigned, not added to. Both count
        // only bytes the sink accepted.
        sent_ += static_cast<uint64_t>(got);
        tlStreamedBytes = sent_;
        pace();
        return true;
    }

private:
    // A rate of 1000000 bytes a second gives pieces of 50000 bytes; a rate of 10 would give 0 and
    // is raised to 1, so that the transfer still advances. The value must not change during a
    // transfer, as buffer_ is sized from it once.
    uint64_t chunkSize() const {
        // About twenty pieces a second when the bandwidth is limited.
        return faults_.rate ? std::clamp<uint64_t>(faults_.rate / 20, 1, kChunk) : kChunk;
    }

    void pace() {
        if (!faults_.rate) {
            return;
        }
        // The due time comes from the total sent since the start: 50000 bytes at 1000000 a second
        // are due after 50 ms. A slow write is thus made up for later instead of adding to the
        // delay. The sleep is cut into steps of at most 100 ms so that a stop gets through.
        auto due = started_ + std::chrono::microseconds(sent_ * 1000000 / faults_.rate);
        while (!stopping_ && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
        }
    }

    UniqueFd fd_;
    std::vector<BodyPiece> pieces_;
    uint64_t total_ = 0;
    size_t current_ = 0;
    // Body offset at which pieces_[current_] begins; it moves together with current_.
    uint64_t pieceStart_ = 0;
    Faults faults_;
    const std::atomic<bool>& stopping_;
    std::vector<char> buffer_;
    uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point started_;
};

std::string contentRange(const ByteSpan& span, uint64_t size) {
    // `last` is inclusive, as the header demands: the first 500 of 1000 bytes read "bytes
    // 0-499/1000".
    return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
           std::to_string(size);
}

// A multipart/byteranges body (RFC 9110, section 14.6): each part has its own
// Content-Type and Content-Range, the delimiter lines are made here.
std::vector<BodyPiece> multipartBody(const std::vector<ByteSpan>& parts, uint64_t size,
                                     const std::string& boundary) {
    // Two spans give five pieces: header text and file bytes for each, then the closing delimiter.
    // All lengths are known in advance, so the reply can state its total length.
    std::vector<BodyPiece> pieces;
    for (const ByteSpan& span : parts) {
        std::string head =
            "\r\n--" + boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: " + contentRange(span, size) +
            "\r\n\r\n";
        // Taken before the text is moved into the piece.
        const uint64_t headLength = head.size();
        pieces.push_back({headLength, 0, std::move(head)});
        // Both ends of a span are inclusive, hence the + 1: 0 to 99 is 100 bytes.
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
    // The plain name is the fallback for a request whose header was not renamed.
    return req.has_header(kHeldRangeField) ? req.get_header_value(kHeldRangeField)
                                           : req.get_header_value("Range");
}

bool asksRanges(const httplib::Request& req) {
    return req.has_header(kHeldRangeField) || req.has_header("Range");
}

std::string httpDate(time_t when) {
    tm parts{};
    // gmtime_r fills a local struct; plain gmtime shares one between threads. The date always
    // takes 29 characters in the C locale, so the buffer is ample.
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
    // Hashing the text of the right header value gives a well-formed digest that does not belong
    // to the archive, so a client can detect it only by comparing.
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
        // Works on the raw query, so the other parameters go into the new address with their
        // escapes untouched.
        std::string_view rest = std::string_view(req.target).substr(q + 1);
        while (!rest.empty()) {
            size_t amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            // The old hop is dropped, or the query would gain one more with every redirect.
            // "?x=1&hop=1" with hop 2 becomes "?x=1&hop=2".
            if (!item.starts_with("hop=") && !item.empty()) {
                query += std::string(item) + "&";
            }
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        }
    }
    return baseUrl(req) + req.path.substr(1) + "?" + query + "hop=" + std::to_string(hop);
}

} // namespace

DownloadService::DownloadService(Catalogue catalogue, std::map<std::string, std::string> archives,
                                 ServiceOptions options)
    : catalogue_(std::move(catalogue)), archives_(std::move(archives)), options_(std::move(options)) {
    // Every slot is made here, before any request runs, so that handlers on several threads only
    // read the map and need no lock for it.
    for (const auto& [id, path] : archives_) {
        facts_[id] = std::make_unique<FactsSlot>();
    }
}

const DownloadService::ArchiveFacts& DownloadService::factsOf(const PackageEntry& p, const Faults& faults) {
    // at() throws for a package without an archive; the archive handler turns that into a 500 like
    // the file errors. The returned reference stays valid as long as the service, because slots
    // are never replaced.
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
        // The limit goes into the cached size, so the digest, the range arithmetic and the whole
        // body all agree on the shortened archive: a file of 1000 bytes with smallBody = 100 is
        // treated as 100 bytes long.
        if (faults.smallBody) {
            facts.size = std::min(facts.size, *faults.smallBody);
        }
        Sha256 hash;
        // Hashes just the bytes that count as the archive, not necessarily the whole file.
        hash.updateFromFile(path, static_cast<std::int64_t>(facts.size));
        const Sha256Digest digest = hash.finish();
        facts.reprDigest = reprDigestValue(digest);
        static constexpr char kHex[] = "0123456789abcdef";
        facts.etag = "\"";
        // Sixteen digest bytes become 32 hex digits, high half first: 0xA7 is written "a7". The
        // quotes belong to the stored tag, since it is compared as a whole with If-Range.
        for (size_t i = 0; i < 16; ++i) {
            facts.etag += kHex[digest[i] >> 4];
            facts.etag += kHex[digest[i] & 0x0F];
        }
        facts.etag += "\"";
        facts.lastModified = httpDate(st.st_mtime);
        slot.facts = std::move(facts);
    });
    return *slot.facts;
}

std::string DownloadService::customerReply(int com, const CustomerEntry& c, const std::string& base) const {
    // A catalogue override replaces the built reply entirely, for whichever request number it is
    // set.
    if (auto it = c.overrides.find(com); it != c.overrides.end()) {
        return it->second;
    }
    std::string out;
    switch (com) {
    case 1:
        return "OK[N=" + c.name + "][E=" + c.email + "]";
    case 7:
        for (const std::string& id : c.manifest) {
            out += id + "\n";
        }
        return out;
    // Lists the references of the whole catalogue, not of this customer's manifest. Each line is a
    // full address that the /refs/ route resolves again.
    case 4:
        for (const PackageEntry& p : catalogue_.packages) {
            if (isReferenceId(p.id)) {
                out += base + referencePath(p.id) + "\n";
            }
        }
        return out;
    case 3:
        return base + "packages/";
    default: // 2
        for (const PackageEntry& p : catalogue_.packages) {
            out += "[I=" + p.id + "][N=" + p.name + "][V=" + p.version + "][S=" + p.size + "]\n";
        }
        return out;
    }
}

// The handlers capture `this`, so the service must outlive the server it is installed on.
void DownloadService::install(httplib::Server& server) {
    server.Get("/health",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("OK", kText); });

    server.Get(R"(/dld_main\.php)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("COM") || !req.has_param("EID")) {
            return fail(res, 400, "Missing parameter: COM and EID are required");
        }
        std::string comText = req.get_param_value("COM");
        int com = 0;
        // Only a single character can name a request: "07" and "12" leave com at 0 and are refused
        // below, as is a letter.
        if (comText.size() == 1) {
            com = comText[0] - '0';
        }
        if (com != 1 && com != 2 && com != 3 && com != 4 && com != 7) {
            return fail(res, 400, "Unknown request COM=" + comText);
        }
        std::string eid = req.get_param_value("EID");
        // The key is looked up without its prefix: with the prefix "AB", "AB123" finds customer
        // "123". A missing prefix and an unknown customer both give null and get the same reply.
        const CustomerEntry* c = eid.starts_with(options_.clientPrefix)
                                     ? catalogue_.customer(eid.substr(options_.clientPrefix.size()))
                                     : nullptr;
        if (c && c->silent.contains(com)) {
            holdSilence(stopping_);
            return fail(res, 503, "No answer to COM=" + comText);
        }
        // A refusal sets no error status; the client has to tell it from a real answer by its
        // text.
        res.set_content(c ? customerReply(com, *c, baseUrl(req)) : kRefusal, kText);
    });

    auto serveArchive = [this](const httplib::Request& req, httplib::Response& res, const PackageEntry& p) {
        Faults faults = parseFaults(p.faults);
        int hop = 0;
        if (req.has_param("hop")) {
            // atoi gives 0 for text that is no number, which counts as the first request. With
            // redirects = 2 the client is sent to hop=1, then to hop=2, and is served there.
            hop = std::atoi(req.get_param_value("hop").c_str());
        }
        if (hop < faults.redirects) {
            res.set_redirect(nextHop(req, hop + 1), 302);
            return;
        }
        // HEAD requests reach the GET handlers as well, so each method has its own forced status.
        // Both 0 and 200 mean the normal reply.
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
        // Under this fault only the body and its size come from another file; the ETag, date and
        // digest still describe the package's own archive.
        const std::string path = faults.servedFile.empty()
                                     ? archives_.at(p.id)
                                     : options_.catalogueFolder + "/" + faults.servedFile;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return fail(res, 500, "Cannot open archive of package " + p.id);
        }
        uint64_t size = facts->size;
        if (!faults.servedFile.empty()) {
            struct stat st {};
            // Asks the open descriptor, not the path, so the size belongs to the very file that
            // will be read.
            size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        const bool ranged = !faults.chunked && faults.ranges != RangeFault::Unsupported &&
                            faults.ranges != RangeFault::Ignored;
        res.set_header("ETag", facts->etag);
        res.set_header("Last-Modified", facts->lastModified);
        // Said either way: the HTTP library would otherwise announce "bytes".
        const bool announcesRanges = !faults.chunked && faults.ranges != RangeFault::Unsupported;
        res.set_header("Accept-Ranges", announcesRanges ? "bytes" : "none");
        // The digest covers the whole archive even in a partial reply, so it does not depend on
        // the range worked out below.
        if (std::optional<std::string> digest = digestHeader(*facts, faults.digest)) {
            res.set_header("Repr-Digest", *digest);
        }
        // The range is answered here, never by the HTTP library's own range
        // code (whose sizes underflow for a start past the end).
        RangeSet ranges;
        if (ranged && asksRanges(req)) {
            // If the client's validator no longer matches, the range is not parsed and `ranges`
            // stays as if none had been asked, so that old and new bytes are never joined. The
            // comparison is by exact text with either the tag or the date.
            const std::string condition = req.get_header_value("If-Range");
            if (condition.empty() || condition == facts->etag || condition == facts->lastModified) {
                ranges = parseRangeSet(requestedRanges(req), size);
            }
        }
        if (ranges.parts.size() > 1 && faults.ranges == RangeFault::FirstOnly) {
            ranges.parts.resize(1);
        } else if (ranges.parts.size() > 1 && faults.ranges == RangeFault::WholeForMany) {
            ranges = RangeSet{};
        }
        // Any ranges the library parsed by itself are dropped, or it would apply them once more to
        // a body already cut to size.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (ranges.kind == RangeSet::Kind::Unsatisfiable) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return fail(res, 416,
                        "Range not satisfiable: the archive has " + std::to_string(size) + " bytes");
        }
        std::vector<BodyPiece> pieces;
        std::string contentType = "application/octet-stream";
        if (ranges.kind == RangeSet::Kind::Whole) {
            pieces.push_back({size, 0, {}});
        } else if (ranges.parts.size() == 1) {
            ByteSpan span = ranges.parts.front();
            if (faults.shortPart) {
                // With first = 100 and shortPart = 10 the span ends at 109 at the latest.
                // Content-Range is written from the shortened span, so it agrees with the bytes
                // sent.
                span.last = std::min(span.last, span.first + *faults.shortPart - 1);
            }
            res.status = 206;
            // States the span without the longPart excess: a span of 10 bytes with longPart = 5
            // sends 15 bytes under a Content-Range for 10.
            res.set_header("Content-Range", contentRange(span, size));
            // A long206 fault adds zero bytes past the archive's end.
            pieces.push_back({span.last - span.first + 1 + faults.longPart.value_or(0), span.first, {}});
        } else {
            // The boundary never occurs in a part's header lines, and the
            // parts' lengths are known, so any fixed text will do.
            const std::string boundary = "km-byteranges-" + facts->etag.substr(1, 16);
            res.status = 206;
            contentType = "multipart/byteranges; boundary=" + boundary;
            pieces = multipartBody(ranges.parts, size, boundary);
        }
        // Copied out before `faults` is moved into the stream. The stream is shared because the
        // library keeps the provider in a std::function, which must be copyable, while the
        // descriptor inside is not.
        bool chunked = faults.chunked;
        auto stream =
            std::make_shared<ArchiveStream>(std::move(fd), std::move(pieces), std::move(faults), stopping_);
        const uint64_t total = stream->total();
        // The body of a streamed reply never lies in res.body, so this tells the log to use the
        // counter instead.
        tlStreamed = true;
        tlStreamedBytes = 0;
        if (total == 0) {
            res.set_content("", contentType);
        } else if (chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [stream](size_t offset, httplib::DataSink& sink) {
                                                 // With no length announced, done() is what marks the
                                                 // regular end. A transfer broken off in sendFrom()
                                                 // never reaches it, so the client can notice the
                                                 // loss.
                                                 if (offset >= stream->total()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return stream->sendFrom(offset, stream->total(), sink);
                                             });
        } else {
            // `total` becomes the Content-Length, against which a client sees a cut transfer as
            // too short.
            res.set_content_provider(total, contentType,
                                     [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return stream->sendFrom(offset, length, sink);
                                     });
        }
    };

    server.Get(
        R"(/dld_maindl\.php)", [this, serveArchive](const httplib::Request& req, httplib::Response& res) {
            if (!req.has_param("CR") || !req.has_param("DID")) {
                return fail(res, 400, "Missing parameter: CR and DID are required");
            }
            const CustomerEntry* c = catalogue_.customer(req.get_param_value("CR"));
            std::string id = req.get_param_value("DID");
            const PackageEntry* p = catalogue_.package(id);
            // An unknown customer, an unknown package and a package outside the customer's
            // manifest all get the same answer.
            if (!c || !p || std::find(c->manifest.begin(), c->manifest.end(), id) == c->manifest.end()) {
                return fail(res, 404, "No such package for this customer");
            }
            serveArchive(req, res, *p);
        });

    server.Get(R"(/packages/([^/]+)\.qxp3)",
               [this, serveArchive](const httplib::Request& req, httplib::Response& res) {
                   const PackageEntry* p = catalogue_.package(req.matches[1].str());
                   if (!p) {
                       return fail(res, 404, "No such package");
                   }
                   serveArchive(req, res, *p);
               });

    server.Get(R"(/refs/([^/]+)\.qxp3)",
               [this, serveArchive](const httplib::Request& req, httplib::Response& res) {
                   std::string name = req.matches[1].str();
                   // Two identifiers that differ only in their first character share one address;
                   // the first in catalogue order is served.
                   for (const PackageEntry& p : catalogue_.packages) {
                       if (isReferenceId(p.id) && std::string_view(p.id).substr(1) == name) {
                           return serveArchive(req, res, p);
                       }
                   }
                   fail(res, 404, "No such reference");
               });

    // This pattern also fits /packages/ and /refs/ addresses. The library tries routes in the
    // order of registration, so it has to come after them.
    server.Get(R"(/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1].str() != options_.publicFolder) {
            return fail(res, 404, "Not found");
        }
        auto it = catalogue_.publicFiles.find(req.matches[2].str());
        // An entry with status 200 but no contents is treated as absent, which is why the contents
        // can be dereferenced further down.
        if (it == catalogue_.publicFiles.end() || (it->second.status == 200 && !it->second.contents)) {
            return fail(res, 404, "Not found");
        }
        const PublicFileEntry& file = it->second;
        if (file.status != 200) {
            return fail(res, file.status, "Status " + std::to_string(file.status) + " set for " + it->first);
        }
        res.set_content(*file.contents, "text/plain; charset=" + charsetOf(file));
    });

    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Gives a text to error replies that have none, such as the library's own 404; those
            // written by fail() keep theirs.
            if (!res.body.empty() || res.status == 204 || res.status == 304) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.set_content("Error " + std::to_string(res.status) + "\n", kText);
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        uint64_t bytes = req.method == "HEAD" ? 0 : tlStreamed ? tlStreamedBytes : res.body.size();
        // Server threads are reused, so without the reset a later plain reply would be logged with
        // the byte count of an earlier archive.
        tlStreamed = false;
        tlStreamedBytes = 0;
        std::string line = req.method + " " + maskedTarget(req.target, options_.clientPrefix) + " " +
                           std::to_string(res.status) + " " + std::to_string(bytes) + "\n";
        std::lock_guard<std::mutex> lock(logMutex());
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    });
}

std::map<std::string, std::string> prepareArchives(const std::string& catalogueFolder,
                                                   const Catalogue& catalogue,
                                                   const std::string& workFolder) {
    std::map<std::string, std::string> archives;
    for (const PackageEntry& p : catalogue.packages) {
        // "folder:kits/a" gives "kits/a". Without a colon, npos + 1 wraps to 0 and the whole text
        // is the path.
        std::string rel = p.source.substr(p.source.find(':') + 1);
        std::string path = catalogueFolder + "/" + rel;
        if (p.source.starts_with("folder:")) {
            std::string archive = workFolder + "/" + p.id + ".qxp3";
            packFolder(path, archive);
            path = archive;
        }
        archives[p.id] = path;
    }
    return archives;
}

std::string maskedTarget(std::string_view target, std::string_view clientPrefix) {
    std::string out;
    size_t from = 0;
    // Walks from one "=" to the next; everything before `from` has been written to `out`. With the
    // prefix "AB", "COM=1&EID=AB123" becomes "COM=1&EID=AB***".
    for (size_t eq = target.find('='); eq != std::string_view::npos; eq = target.find('=', from)) {
        // The name is the run of name characters before the "="; what the
        // service reads (percent-decoded) after any separator in it counts.
        size_t nameStart = eq;
        while (nameStart > from && isNameByte(target[nameStart - 1]))
            --nameStart;
        // The name is decoded first and split afterwards: "x%3BEID" becomes "x;EID", whose last
        // word is "EID". The output keeps the name as it was written.
        const std::string name = lastWord(
            httplib::detail::decode_url(std::string(target.substr(nameStart, eq - nameStart)), true));
        out += target.substr(from, eq + 1 - from);
        from = eq + 1;
        const bool eid = equalsIgnoringCase(name, "EID");
        if (!eid && !equalsIgnoringCase(name, "CR"))
            continue;
        // The value runs to the next separator; anything in between is hidden.
        size_t valueEnd = target.find_first_of("&;", from);
        if (valueEnd == std::string_view::npos)
            valueEnd = target.size();
        const std::string value =
            httplib::detail::decode_url(std::string(target.substr(from, valueEnd - from)), true);
        // The decoded value is compared, so a prefix written with escapes is recognised too. Only
        // the configured prefix is copied out, never bytes of the value; with any other start the
        // whole value turns into "***".
        if (eid && !clientPrefix.empty() && value.starts_with(clientPrefix))
            out += clientPrefix;
        out += "***";
        // Jumps over the value, so an "=" inside it is not taken for the end of another name:
        // "EID=a=b" becomes "EID=***".
        from = valueEnd;
    }
    out += target.substr(from);
    return out;
}

std::string referencePath(std::string_view id) {
    // "00123" becomes "refs/0123.qxp3". The form must stay in step with the /refs/ route, and the
    // identifier must not be empty, as substr(1) would throw.
    return "refs/" + std::string(id.substr(1)) + ".qxp3";
}

} // namespace km::service
