#include "cli/release_report.h"

#include "local/file_io.h"
#include "session/release_fetch.h"

namespace km::cli {

void reportReleases(EventOutput& output, const SignedReleases& releases) {
    output.report("releases", releasesLine(releases),
                  {{"key_id", minisignKeyIdText(releases.keyId)},
                   {"serial", releases.list.serial},
                   {"expires", releases.list.expires}});
}

void copyReleasesInto(const std::string& folder, const SignedReleases& releases) {
    // The signature last: a folder is never left with a new signature over an old list.
    writeFileAtomic(folder + "/" + kReleaseListName, releases.listBytes);
    writeFileAtomic(folder + "/" + kReleaseSignatureName, releases.signatureBytes);
}

SignedReleases folderReleases(const std::string& folder, const std::string& pinnedKeys,
                              const std::string& dataFolder) {
    const std::vector<MinisignPublicKey> keys = pinnedReleaseKeys(pinnedKeys);
    auto read = [&](const char* name) {
        const std::string path = folder + "/" + name;
        if (!fileExists(path))
            throw ReleaseListRefused(std::string(kReleaseRefusedPrefix) + "the folder holds no " + name +
                                     "; this manager installs only what the maker's signed list names");
        try {
            return readWholeFile(path);
        } catch (const FileError& error) {
            throw ReleaseListRefused(std::string(kReleaseRefusedPrefix) + error.what());
        }
    };
    std::string list = read(kReleaseListName);
    std::string signature = read(kReleaseSignatureName);
    // A carried folder may be months old: no expiry, but no rollback either.
    return checkSignedReleases(std::move(list), std::move(signature), keys, dataFolder, std::nullopt);
}

} // namespace km::cli
