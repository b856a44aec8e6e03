// Signing keys made with the real minisign command for one test, and lists
// signed with them as a maker signs them.
#pragma once

#include "testkit/temp_dir.h"

#include <string>

namespace km::test {

class MinisignKey {
public:
    // A key pair without password (minisign -G -W). Throws std::runtime_error.
    MinisignKey();
    // The "RW..." line of the .pub file, as KM_RELEASE_KEYS takes it.
    const std::string& publicKey() const { return publicKey_; }
    // The key id as minisign shows it on the .pub file's comment line.
    const std::string& keyId() const { return keyId_; }
    std::string secretKeyFile() const { return dir_.sub("maker.key"); }
    // The .minisig text of `message` (minisign -S; `legacy`: the "Ed" form
    // of -l, otherwise the prehashed "ED"). Throws std::runtime_error.
    std::string sign(const std::string& message, const std::string& trustedComment = "timestamp:1",
                     bool legacy = false) const;

private:
    TempDir dir_{"km-minisign"};
    std::string publicKey_;
    std::string keyId_;
};

} // namespace km::test
