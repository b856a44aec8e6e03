// The catalogue folder of the reference download service: its model, the
// reader that validates it at start, and the writer used by fixtures and the
// demo generator. The file formats are described in CATALOGUE.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km::service {

// A catalogue that cannot be served; the message names the file and line.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the archive routes say in `Repr-Digest`: the archive's SHA-256,
// nothing, the SHA-256 of other bytes, or text that is no digest field.
enum class DigestFault { None, Missing, Wrong, Unreadable };
// Range support: single and multiple ranges answered, no ranges (and no
// Accept-Ranges), Accept-Ranges sent but every Range ignored, only the first
// range of a multi-range request answered, or a multi-range request answered
// with the whole body.
enum class RangeFault { None, Unsupported, Ignored, FirstOnly, WholeForMany };

// Misbehaviour of one package's archive routes, for tests of the client.
struct Faults {
    int headStatus = 0; // 0: normal answer
    int getStatus = 0;
    int redirects = 0;                  // hops before the archive is served
    std::optional<uint64_t> cutAfter;   // close the connection after this many bytes of a body
    std::optional<uint64_t> stallAfter; // fall silent, connection open, after this many bytes of a body
    bool chunked = false;               // no Content-Length
    uint64_t rate = 0;                  // bytes per second, 0: unlimited
    std::optional<uint64_t> smallBody;  // serve only this many leading bytes as the whole body
    DigestFault digest = DigestFault::None;
    std::optional<uint64_t> corruptAt; // archive offset of a byte flipped in every body that holds it
    RangeFault ranges = RangeFault::None;
    std::optional<uint64_t> shortPart; // a 206 covers at most this many bytes of the asked range
    std::optional<uint64_t> longPart;  // a 206 body carries this many bytes more than its Content-Range
    // Bodies come from this file (relative to the catalogue folder) while
    // Repr-Digest, ETag and the size describe the package's archive.
    std::string servedFile;

    bool operator==(const Faults&) const = default;
};

// Parses "head=404,redirects=2,cut=1000,stall=1000,chunked,rate=100000,small=100,
// digest=wrong,corrupt=5000,ranges=none,short206=100,long206=100,serve=other.qxp3".
// Throws std::invalid_argument naming the bad item.
Faults parseFaults(std::string_view text);

struct PackageEntry {
    std::string id;
    std::string name;
    std::string version;
    std::string size;
    std::string source; // "folder:<relative>" or "archive:<relative>"
    std::string faults; // as written in packages.txt
};

struct CustomerEntry {
    std::string key;
    std::string name;
    std::string email;
    std::vector<std::string> manifest;
    std::map<int, std::string> overrides; // COM number -> reply served verbatim
    std::set<int> silent;                 // COM numbers read and never answered
    std::map<int, std::string> faults;    // COM number -> "get=<status>" and/or "cut=<bytes>"
};

// Parses the faults of a customer request: only get=<status> and cut=<bytes>
// apply to it. Throws std::invalid_argument naming the bad item.
Faults parseRequestFaults(std::string_view text);

struct PublicFileEntry {
    std::optional<std::string> contents; // none: the file is absent
    int status = 200;
    std::string charset; // empty: utf-8, or ISO-8859-1 for bytes that are not UTF-8
};

struct Catalogue {
    std::vector<CustomerEntry> customers;
    std::vector<PackageEntry> packages;
    std::map<std::string, PublicFileEntry> publicFiles;

    const CustomerEntry* customer(std::string_view key) const;
    const PackageEntry* package(std::string_view id) const;
};

// Reads and checks every file of the folder. Throws CatalogueError.
Catalogue loadCatalogue(const std::string& folder);

// Writes customers.txt, packages.txt, replies/, public/ and public-status.txt.
// Package sources must already lie in the folder. Throws std::invalid_argument
// for values the format cannot hold, FileError when writing fails.
void writeCatalogue(const std::string& folder, const Catalogue& catalogue);

// The charset a public file is served with.
std::string charsetOf(const PublicFileEntry& file);

} // namespace km::service
