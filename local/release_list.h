// The maker's release list, releases.json: which archive (SHA-256 and size)
// each published package version has, how current the list is (serial,
// expiry), and the highest serial this computer accepted, kept in the data
// folder so that an older list counts as a rollback.
//
//     {"format": 1, "serial": 42, "expires": "2027-02-01T00:00:00Z",
//      "packages": [{"id": "0SD", "version": "3.0.4", "sha256": "<64 hex>", "size": 567890}]}
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

inline constexpr int kReleaseListFormat = 1;
inline constexpr const char* kReleaseListName = "releases.json";
inline constexpr const char* kReleaseSignatureName = "releases.json.minisig";
inline constexpr const char* kReleaseSerialName = "releases.serial";

struct ReleasedArchive {
    std::string id;
    std::string version;
    std::string sha256; // 64 lower-case hex digits
    std::int64_t size = 0;
};

struct ReleaseList {
    int format = kReleaseListFormat;
    std::int64_t serial = 0;
    std::string expires; // as written, RFC 3339 UTC
    std::time_t expiresAt = 0;
    std::vector<ReleasedArchive> packages;

    const ReleasedArchive* find(std::string_view id, std::string_view version) const;
};

// What the list says about one table entry's archive. `required` only while
// a signed list is in force; then an archive is proven only by `archive`,
// and none means the offered version was not published.
struct ReleaseProof {
    bool required = false;
    std::optional<ReleasedArchive> archive;
};

// A list that cannot be read, or of an unknown format; the message says why.
class ReleaseListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ReleaseListError.
ReleaseList parseReleaseList(std::string_view text);

// The JSON text of a list (the maker's tool writes it so).
std::string releaseListText(const ReleaseList& list);

// "2027-02-01T00:00:00Z" (seconds may carry a fraction, "z" allowed) as a
// time; nothing for any other form.
std::optional<std::time_t> parseUtcTimestamp(std::string_view text);

// The highest serial this computer accepted, from `<data>/releases.serial`;
// nothing when none was. Throws FileError when the file cannot be read, and
// ReleaseListError when it holds no serial.
std::optional<std::int64_t> acceptedReleaseSerial(const std::string& dataFolder);
// Written through a temporary file and a rename. Throws FileError.
void recordAcceptedReleaseSerial(const std::string& dataFolder, std::int64_t serial);

} // namespace km
