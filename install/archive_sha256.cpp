/*
 * Hashes memory and files with SHA-256 and turns digests into header text and back. A Sha256 owns
 * one OpenSSL context that is ready for bytes as soon as it is constructed; update and
 * updateFromFile feed it, and finish takes the digest and readies it for the next use. The header
 * functions keep no state, and the parser reports bad text through the result's kind instead of
 * throwing.
 */
#include "install/archive_sha256.h"

#include "local/file_io.h"
#include "local/http_text.h"
#include "local/text_rules.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

bool isKeyStart(char c) {
    return (c >= 'a' && c <= 'z') || c == '*';
}
bool isKeyChar(char c) {
    return isKeyStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The 32 bytes of ":<base64>:" (one "=" of padding), or nothing.
std::optional<Sha256Digest> digestOfByteSequence(std::string_view item) {
    constexpr std::size_t kBase64Size = 44; // 32 bytes: 43 characters and one "="
    if (item.size() != kBase64Size + 2 || item.front() != ':' || item.back() != ':')
        return std::nullopt;
    const std::string_view text = item.substr(1, kBase64Size);
    // Padding may stand only in the last place, so the 43 characters before it are tested against
    // the alphabet alone. The decoder itself is laxer and skips white space at the ends.
    if (!std::all_of(text.begin(), text.end() - 1, isBase64Char) || text.back() != '=')
        return std::nullopt;
    unsigned char decoded[33];
    // The decoder turns each 4 characters into 3 bytes and counts padding as a zero byte, so 44
    // characters give 33 bytes, of which the first 32 are the digest.
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 33)
        return std::nullopt;
    Sha256Digest digest;
    std::copy_n(decoded, digest.size(), digest.begin());
    return digest;
}

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(new Context) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md) {
        // The destructor does not run for an object whose constructor throws, so the holder is
        // freed here.
        delete ctx_;
        throw std::bad_alloc();
    }
    restart();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_->md);
    delete ctx_;
}

void Sha256::restart() {
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx_->md, data, size);
}

// With a length of 2.5 MiB the loop asks for 1 MiB, 1 MiB and 0.5 MiB, then stops at a want of 0;
// a length of 0 hashes nothing. After a throw the pieces already read stay in the hash, so
// restart() must come before any reuse.
void Sha256::updateFromFile(const std::string& path, std::int64_t length) {
    std::uint64_t size = 0;
    const UniqueFd fd = openRegularFile(path, path, size);
    std::vector<char> buffer(kReadPiece);
    std::int64_t left = length;
    for (;;) {
        const std::size_t want =
            length < 0 ? buffer.size() : static_cast<std::size_t>(std::min<std::int64_t>(left, kReadPiece));
        if (want == 0)
            break;
        const ssize_t got = readFull(fd.get(), buffer.data(), want);
        if (got == 0 && length < 0)
            return;
        // Reaching the end while bytes are still owed sets no errno, so it is reported as EIO.
        if (got <= 0)
            throw FileError("Cannot read file", path, got < 0 ? errno : EIO);
        update(buffer.data(), static_cast<std::size_t>(got));
        left -= got;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_->md, digest.data(), &size);
    restart();
    return digest;
}

Sha256Digest sha256OfFile(const std::string& path) {
    Sha256 hash;
    hash.updateFromFile(path);
    return hash.finish();
}

std::string reprDigestValue(const Sha256Digest& digest) {
    // 32 bytes encode to 44 characters, and the encoder adds a closing NUL that ends the string
    // built below.
    unsigned char text[45] = {};
    EVP_EncodeBlock(text, digest.data(), static_cast<int>(digest.size()));
    return "sha-256=:" + std::string(reinterpret_cast<const char*>(text)) + ":";
}

ReprDigest parseReprDigest(std::string_view value) {
    // A dictionary of "key=value;parameters" members separated by commas. A
    // byte sequence (":...:") holds no comma, and the values of other
    // algorithms are not looked at beyond their key.
    ReprDigest result;
    if (trimmedOws(value).empty()) {
        result.kind = ReprDigest::Kind::Malformed;
        return result;
    }
    for (const std::string_view member : listItems(value)) {
        const std::size_t eq = member.find('=');
        const std::size_t semicolon = member.find(';');
        // The key ends at whichever sign comes first; with neither, npos makes the whole member
        // the key.
        const std::string_view key = member.substr(0, std::min(eq, semicolon));
        if (key.empty() || !isKeyStart(key.front()) || !std::all_of(key.begin(), key.end(), isKeyChar)) {
            result.kind = ReprDigest::Kind::Malformed;
            return result;
        }
        if (key == "sha-256") {
            // The digest must be the member's own value: in "sha-256;a=1" the "=" belongs to a
            // parameter.
            if (eq == std::string_view::npos || semicolon < eq) {
                result.kind = ReprDigest::Kind::Malformed;
                return result;
            }
            std::string_view item = member.substr(eq + 1);
            item = item.substr(0, item.find(';')); // parameters say nothing we use
            const std::optional<Sha256Digest> digest = digestOfByteSequence(item);
            // One bad member spoils the whole value, even after a good digest was stored, so
            // callers must look at kind before sha256.
            if (!digest) {
                result.kind = ReprDigest::Kind::Malformed;
                return result;
            }
            // A later member of the same name replaces an earlier one.
            result.kind = ReprDigest::Kind::Sha256;
            result.sha256 = *digest;
        }
    }
    return result;
}

} // namespace km
