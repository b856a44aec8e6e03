// The integrity check of one package download: the SHA-256 that the service
// vouches for in a `Repr-Digest` header of the availability check or of the
// GET, and the hash of the archive computed while its bytes arrive.
#pragma once

#include "install/archive_sha256.h"
#include "transfer/http_client.h"

#include <cstdint>
#include <optional>
#include <string>

namespace km {

class ArchiveDigest {
public:
    enum class Header {
        Absent,       // no header, or no sha-256 member in it
        Taken,        // its sha-256 is now the one expected
        Ignored,      // present but unreadable, for the first time: worth a log line
        IgnoredAgain, // unreadable once more
        Conflicting,  // another sha-256 than an earlier reply's: the archive is not vouched for
    };
    // Reads the reply's Repr-Digest. The first readable one is the one
    // expected; an unreadable one counts as absent.
    Header take(const ReplyHeaders& headers);

    bool expects() const { return expected_.has_value(); }
    // The bytes are hashed even without a header (another proof needs the hash).
    void hashAlways() { hashAlways_ = true; }
    bool hashes() const { return expected_.has_value() || hashAlways_; }
    const std::optional<Sha256Digest>& expected() const { return expected_; }

    void update(const char* data, std::size_t size) { hash_.update(data, size); }
    // Hashes the kept part of a resumed download before the new bytes. Throws FileError.
    void updateFromFile(const std::string& path, std::int64_t length) { hash_.updateFromFile(path, length); }
    // The bytes hashed so far are dropped (the body starts over).
    void restart() { hash_.restart(); }

    // True when no digest is expected or the bytes hashed match it.
    bool matches();
    // The hash of the bytes that the last matches() looked at.
    const Sha256Digest& hashed() const { return hashed_; }

private:
    Sha256 hash_;
    std::optional<Sha256Digest> expected_;
    Sha256Digest hashed_{};
    bool ignoredOnce_ = false;
    bool hashAlways_ = false;
};

} // namespace km
