// SHA-256 of package archives (OpenSSL's libcrypto underneath) and the
// `Repr-Digest` header form a service uses to vouch for an archive:
// "sha-256=:<base64 of the 32 bytes>:".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km {

using Sha256Digest = std::array<unsigned char, 32>;

// An incremental hash: update() while the bytes arrive, finish() once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // Hashes the first `length` bytes of a file (all of it when negative).
    // Throws FileError; a file shorter than `length` is an error too.
    void updateFromFile(const std::string& path, std::int64_t length = -1);
    Sha256Digest finish(); // the digest; the hash starts over afterwards
    void restart();

private:
    struct Context;
    Context* ctx_;
};

// The SHA-256 of a whole file. Throws FileError.
Sha256Digest sha256OfFile(const std::string& path);

// "sha-256=:" + base64 + ":".
std::string reprDigestValue(const Sha256Digest& digest);

// What a `Repr-Digest` value holds for us: a sha-256 member, no such member
// (other algorithms only), or text that is no valid field at all.
struct ReprDigest {
    enum class Kind { Sha256, NoSha256, Malformed };
    Kind kind = Kind::NoSha256;
    Sha256Digest sha256{};
};
ReprDigest parseReprDigest(std::string_view value);

} // namespace km
