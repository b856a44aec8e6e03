// Planning an update from the archive at hand: where each entry's bytes lie
// in an archive (its manifest gives only the sizes, in order), which entries
// of the new archive the staged one already holds, and the byte spans left
// to fetch.
#pragma once

#include "install/archive_reader.h" // manifestLength

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// A span of archive bytes, both ends included.
struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// An entry costs 16 bytes and its manifest line, held once: a layout of
// 100,000 entries stays near the size of its manifest.
struct ArchiveLayout {
    struct Entry {
        std::int64_t offset = 0;
        std::int32_t size = 0;  // a manifest size is a 32-bit number
        std::uint32_t line = 0; // the index of its line in `manifest`
    };
    std::int64_t dataStart = 0; // 4 + manifest length
    std::shared_ptr<const ManifestText> manifest;
    std::vector<Entry> entries; // only those that take bytes, in order
    std::int64_t dataEnd = 0;   // after the last entry

    // The entry's path as the manifest writes it, valid while the layout
    // lives and holds its manifest.
    std::string_view pathOf(const Entry& entry) const { return relativePathOf(manifest->line(entry.line)); }
};

// The layout from the manifest bytes (L bytes after the length) of an
// archive of `archiveSize` bytes; nothing when a size cannot be read or the
// entries do not fit the archive, as the installer would then fail too.
std::optional<ArchiveLayout> layoutOf(std::string_view manifest, std::int64_t archiveSize);

// The layout of an archive on disk; nothing when it cannot be read.
std::optional<ArchiveLayout> layoutOfFile(const std::string& path);

// A piece of the new archive taken from the staged one.
struct Reuse {
    std::int64_t newOffset = 0;
    std::int64_t stagedOffset = 0;
    std::int64_t length = 0;
};

struct DeltaPlan {
    std::vector<Reuse> reused;    // in the new archive's order; pieces that continue each other are one
    std::vector<ByteRange> fetch; // ascending, merged
    int fetchedEntries = 0;
    int entries = 0;
    std::int64_t fetchBytes() const;
};

// Entries of the new archive that the staged one may hold: same path, same
// compressed size. For each, the index of the staged entry.
struct Candidate {
    std::uint32_t entry = 0;
    std::uint32_t staged = 0;
};
std::vector<Candidate> candidatesFor(const ArchiveLayout& now, const ArchiveLayout& staged);

// The last 4 bytes of an entry's stream: the Adler-32 of its content.
ByteRange trailerOf(const ArchiveLayout::Entry& entry);

// `ranges` sorted by their first byte and joined where they overlap or lie
// at most `gap` bytes apart: one range costs less than two parts that
// frame such a gap.
std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges, std::int64_t gap);

// `confirmed`: the candidates whose trailers matched. Bytes before `known`
// (already fetched) are not fetched again; spans closer than `mergeGap`
// become one.
DeltaPlan planDelta(const ArchiveLayout& now, const ArchiveLayout& staged,
                    const std::vector<Candidate>& confirmed, std::int64_t archiveSize, std::int64_t known,
                    std::int64_t mergeGap);

// What fetching a set of ranges costs: `bytes` counts the bodies as they
// come (the ranges and, for a request of several, the multipart framing of
// each part), `headers` the header lines both ways, `requests` the round
// trips.
struct FetchCost {
    std::int64_t bytes = 0;
    std::int64_t headers = 0;
    std::int64_t requests = 0;
    FetchCost& operator+=(const FetchCost& other) {
        bytes += other.bytes;
        headers += other.headers;
        requests += other.requests;
        return *this;
    }
};

// The framing of one part is estimated from below (delimiter, Content-Type
// and Content-Range lines of the shortest usual form), so that a plan never
// promises more than the service sends.
std::int64_t partFraming(const ByteRange& range, std::int64_t archiveSize);
// The ranges go in batches as batchEnd cuts them.
FetchCost costOf(const std::vector<ByteRange>& ranges, std::int64_t archiveSize,
                 std::size_t rangesPerRequest);

// What checking the trailers of every entry of a manifest of
// `manifestLength` bytes costs, extrapolated from its whole lines among
// `start`, its first bytes: nothing when these hold no readable line.
FetchCost trailerCostFromStart(std::string_view start, std::int64_t manifestLength, std::int64_t archiveSize,
                               std::int64_t mergeGap, std::size_t rangesPerRequest);

// The header lines of a request and its reply, the Range line aside.
inline constexpr std::int64_t kRequestHeaderBytes = 1024;
// Bytes that the wait for one more answer is taken to be worth: a round
// trip on a short path at the rates of a home line. The connection stays
// open between requests, so no handshake is counted.
inline constexpr std::int64_t kRoundTripBytes = 4096;

// The cost rule: fetching in ranges is worth it only when its bytes, header
// lines and round trips (at kRoundTripBytes each) come to at most three
// quarters of a full download's.
bool clearlyCheaper(const FetchCost& delta, std::int64_t archiveSize);

} // namespace km
