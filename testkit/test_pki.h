// A certificate authority of the test's own, with server certificates it
// signs (made by scripts/make-test-pki.sh into a temporary folder). Nothing
// on the system trusts it unless a test says so.
#pragma once

#include "testkit/reference_service.h"

#include <string>

namespace km::test {

class TestPki {
public:
    TestPki(); // throws std::runtime_error when the certificates cannot be made

    std::string caFile() const { return dir_.sub("ca.crt"); }
    // For 127.0.0.1 and localhost.
    std::string hostCert() const { return dir_.sub("host.crt"); }
    std::string hostKey() const { return dir_.sub("host.key"); }
    // For other.korvane.test only.
    std::string otherHostCert() const { return dir_.sub("otherhost.crt"); }
    std::string otherHostKey() const { return dir_.sub("otherhost.key"); }

private:
    TempDir dir_;
};

} // namespace km::test
