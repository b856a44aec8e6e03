/*
 * Runs one shell command on the fixture's temporary folder, with quotes keeping paths with spaces
 * whole, and throws on a non-zero result.
 */
#include "testkit/test_pki.h"

#include <cstdlib>
#include <stdexcept>

namespace km::test {

TestPki::TestPki() {
    const std::string command = std::string("'") + KM_MAKE_TEST_PKI + "' '" + dir_.path() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("Cannot make the test certificates with " + command);
}

} // namespace km::test
