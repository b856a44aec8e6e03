/*
 * Checks a message against the text of a minisign signature file and a list of pinned public keys.
 * The parsers decode strict base64 into fixed-size arrays and cut out the fields; the verifier
 * then picks the pinned key by the id in the signature, checks the signature over the message or
 * its BLAKE2b-512 digest, and last a second signature over the first one and the trusted comment.
 * Refusals are thrown as MinisignRefused, so a returned result means that both signatures matched.
 */
#include "install/minisign_verify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace km {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict base64 of exactly `size` bytes (padding as the encoder writes it).
template <std::size_t N> std::optional<std::array<unsigned char, N>> decodeBase64(std::string_view text) {
    // Padded length: 42 bytes take 56 characters and no padding, 64 take 88 with two signs, 74
    // take 100 with one.
    constexpr std::size_t kChars = (N + 2) / 3 * 4;
    constexpr std::size_t kPadding = (3 - N % 3) % 3;
    if (text.size() != kChars)
        return std::nullopt;
    const std::string_view body = text.substr(0, kChars - kPadding);
    // Needed because EVP_DecodeBlock skips white space at the ends by itself and decodes padding
    // as zero bits; the length test alone would let such text through.
    if (!std::all_of(body.begin(), body.end(), isBase64Char) ||
        text.substr(kChars - kPadding) != std::string_view("==", kPadding))
        return std::nullopt;
    // EVP_DecodeBlock counts whole groups of three, padding included: for 74 bytes it returns 75,
    // so the buffer is that large and the copy below drops the rest.
    std::array<unsigned char, kChars / 4 * 3> decoded{};
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != static_cast<int>(decoded.size()))
        return std::nullopt;
    std::array<unsigned char, N> out{};
    std::copy_n(decoded.begin(), N, out.begin());
    return out;
}

std::string_view trimmed(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be trimmed
    // like blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// The lines of a signature file; a CR before each LF is dropped.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into `text`, which must outlive them. A final LF adds no empty line: two
    // lines ending in LF give two views.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519Verifies(const MinisignPublicKey& key, const unsigned char* signature, const unsigned char* data,
                     std::size_t size) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing. A failed setup throws
    // and is not reported as a mismatch.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw MinisignRefused("the signature check could not be set up");
    // Reads 64 bytes at `signature`. Errors come back as 0 or less, so nothing but 1 may count as
    // a match.
    return EVP_DigestVerify(ctx.get(), signature, 64, data, size) == 1;
}

std::array<unsigned char, 64> blake2b512(std::string_view message) {
    std::array<unsigned char, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size())
        throw MinisignRefused("the file's BLAKE2b-512 could not be computed");
    return digest;
}

} // namespace

std::string minisignKeyIdText(const MinisignKeyId& id) {
    // minisign shows the id as a little-endian number in hex, without leading zeros.
    std::string text;
    char digits[3];
    // Highest byte first; testing before the decrement ends the unsigned count at 0. Bytes 01 02
    // and six zeros give 0000000000000201, shown as 201.
    for (std::size_t i = id.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", id[i]);
        text += digits;
    }
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

MinisignPublicKey parseMinisignPublicKey(std::string_view base64Line) {
    const auto bytes = decodeBase64<42>(trimmed(base64Line));
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        throw MinisignRefused("\"" + std::string(trimmed(base64Line)) + "\" is no minisign public key");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::vector<MinisignPublicKey> parseMinisignKeyList(std::string_view list) {
    std::vector<MinisignPublicKey> keys;
    while (true) {
        const std::size_t end = list.find(';');
        // Empty items are passed over, so "A;;B;" gives two keys, but one item that cannot be
        // parsed throws and the whole list is refused.
        if (const std::string_view item = trimmed(list.substr(0, end)); !item.empty())
            keys.push_back(parseMinisignPublicKey(item));
        if (end == std::string_view::npos)
            return keys;
        list.remove_prefix(end + 1);
    }
}

MinisignSignature parseMinisignSignature(std::string_view fileText) {
    const std::vector<std::string_view> lines = linesOf(fileText);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        throw MinisignRefused("the signature file is not in the minisign format");
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty())
            throw MinisignRefused("the signature file has lines after the global signature");
    const auto sig = decodeBase64<74>(lines[1]);
    if (!sig)
        throw MinisignRefused("the signature line cannot be read");
    MinisignSignature out;
    // The length is given because the decoded bytes have no terminator. Only the case of the
    // second letter tells the two forms apart.
    const std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
    if (algorithm == "ED")
        out.prehashed = true;
    else if (algorithm == "Ed")
        out.prehashed = false;
    else
        throw MinisignRefused("the signature's algorithm is not known");
    std::copy_n(sig->begin() + 2, 8, out.keyId.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    out.trustedComment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = decodeBase64<64>(lines[3]);
    if (!global)
        throw MinisignRefused("the trusted comment's signature line cannot be read");
    out.globalSignature = *global;
    return out;
}

MinisignVerified verifyMinisign(std::string_view message, std::string_view signatureFile,
                                const std::vector<MinisignPublicKey>& pinned) {
    const MinisignSignature sig = parseMinisignSignature(signatureFile);
    // The id only selects a key and proves nothing; of two pinned keys with the same id the first
    // is used. An empty list refuses every file.
    const auto key = std::find_if(pinned.begin(), pinned.end(),
                                  [&](const MinisignPublicKey& k) { return k.keyId == sig.keyId; });
    if (key == pinned.end())
        throw MinisignRefused("it is signed by key " + minisignKeyIdText(sig.keyId) +
                              ", which this manager does not trust");

    bool fileSigned = false;
    if (sig.prehashed) {
        const auto digest = blake2b512(message);
        fileSigned = ed25519Verifies(*key, sig.signature.data(), digest.data(), digest.size());
    } else {
        fileSigned = ed25519Verifies(*key, sig.signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size());
    }
    if (!fileSigned)
        throw MinisignRefused("its signature does not match its contents (key " +
                              minisignKeyIdText(key->keyId) + ")");

    // Built with an explicit length because the 64 raw bytes may contain zeros. A comment of 20
    // characters gives 84 signed bytes; since the signature is part of them, a comment taken from
    // another signature does not match.
    std::string signedComment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signedComment += sig.trustedComment;
    if (!ed25519Verifies(*key, sig.globalSignature.data(),
                         reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size()))
        throw MinisignRefused("the signature of its trusted comment does not match (key " +
                              minisignKeyIdText(key->keyId) + ")");
    return {key->keyId, sig.trustedComment};
}

} // namespace km
