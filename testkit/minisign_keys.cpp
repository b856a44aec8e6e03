/*
 * Drives the minisign command and reads back the files it writes in the key's own temporary
 * folder. The constructor makes the key pair that each later signature uses.
 */
#include "testkit/minisign_keys.h"

#include "local/file_io.h"
#include "testkit/child_process.h"

#include <stdexcept>

namespace km::test {

namespace {

void run(const std::vector<std::string>& argv) {
    // A non-zero status becomes an exception, so callers read a result file only after success.
    const CommandResult result = runCommand(argv, environmentWith({}));
    if (result.status != 0)
        throw std::runtime_error("minisign failed (" + std::to_string(result.status) + "): " + result.output);
}

} // namespace

MinisignKey::MinisignKey() {
    run({"minisign", "-G", "-W", "-p", dir_.sub("maker.pub"), "-s", secretKeyFile()});
    const std::string pub = readWholeFile(dir_.sub("maker.pub"));
    // "untrusted comment: minisign public key <ID>\nRW...\n"
    const std::size_t firstEnd = pub.find('\n');
    const std::size_t secondEnd = pub.find('\n', firstEnd + 1);
    // Takes what lies between the two line ends: with ends at 50 and 107, 56 characters from
    // position 51.
    publicKey_ = pub.substr(firstEnd + 1, secondEnd - firstEnd - 1);
    const std::string comment = pub.substr(0, firstEnd);
    keyId_ = comment.substr(comment.rfind(' ') + 1);
}

std::string MinisignKey::sign(const std::string& message, const std::string& trustedComment,
                              bool legacy) const {
    const std::string file = dir_.sub("message");
    // Each call reuses this file name, so calls on one key must run one after another.
    writeFileAtomic(file, message);
    std::vector<std::string> argv{"minisign", "-S",           "-s", secretKeyFile(),  "-m", file,
                                  "-t",       trustedComment, "-x", file + ".minisig"};
    if (legacy)
        argv.push_back("-l");
    run(argv);
    return readWholeFile(file + ".minisig");
}

} // namespace km::test
