// Checks detached signatures in the minisign formats against pinned public
// keys. Only the file formats are read here; Ed25519 and BLAKE2b-512 are
// OpenSSL's (EVP).
//
// Public key: the base64 line of a ".pub" file, "RW...": algorithm "Ed",
// 8-byte key id, 32-byte Ed25519 key.
// Signature file: "untrusted comment: ..." line; base64 line of algorithm
// ("ED": the signature is over the BLAKE2b-512 of the file, "Ed": over the
// file itself), key id and 64-byte signature; "trusted comment: ..." line;
// base64 line of the global signature over the signature's 64 bytes followed
// by the trusted comment's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> key{};
};

// What was wrong with a key, a signature file or a signature; the message
// says which check failed.
class MinisignRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key id as minisign shows it: upper-case hex of the little-endian
// number, without leading zeros.
std::string minisignKeyIdText(const MinisignKeyId& id);

// Throws MinisignRefused for a line that is no minisign public key.
MinisignPublicKey parseMinisignPublicKey(std::string_view base64Line);

// The keys of a list separated by ";" (blanks around each ignored, empty
// items skipped). Throws MinisignRefused naming the bad key.
std::vector<MinisignPublicKey> parseMinisignKeyList(std::string_view list);

struct MinisignSignature {
    bool prehashed = true; // "ED"; false for the legacy "Ed"
    MinisignKeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment; // after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{};
};

// Throws MinisignRefused for text that is no minisign signature file.
MinisignSignature parseMinisignSignature(std::string_view fileText);

struct MinisignVerified {
    MinisignKeyId keyId{};
    std::string trustedComment;
};

// Both signatures of `signatureFile` over `message`, made by the pinned key
// of the signature's key id. Throws MinisignRefused saying which check failed.
MinisignVerified verifyMinisign(std::string_view message, std::string_view signatureFile,
                                const std::vector<MinisignPublicKey>& pinned);

} // namespace km
