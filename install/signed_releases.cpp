#include "install/signed_releases.h"

#include "local/file_io.h"

namespace km {

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw ReleaseListRefused(kReleaseRefusedPrefix + why);
}

} // namespace

SignedReleases checkSignedReleases(std::string listBytes, std::string signatureBytes,
                                   const std::vector<MinisignPublicKey>& pinned,
                                   const std::string& dataFolder, std::optional<std::time_t> now) {
    SignedReleases out;
    try {
        out.keyId = verifyMinisign(listBytes, signatureBytes, pinned).keyId;
    } catch (const MinisignRefused& error) {
        refuse(error.what());
    }
    try {
        out.list = parseReleaseList(listBytes);
    } catch (const ReleaseListError& error) {
        refuse(error.what());
    }
    std::optional<std::int64_t> accepted;
    try {
        accepted = acceptedReleaseSerial(dataFolder);
    } catch (const std::exception& error) {
        refuse(std::string("the serial accepted before cannot be read: ") + error.what());
    }
    if (accepted && out.list.serial < *accepted)
        refuse("its serial " + std::to_string(out.list.serial) + " is lower than " +
               std::to_string(*accepted) + ", which this computer accepted before (a rollback)");
    if (now && *now >= out.list.expiresAt)
        refuse("it expired at " + out.list.expires);
    out.listBytes = std::move(listBytes);
    out.signatureBytes = std::move(signatureBytes);
    return out;
}

void acceptReleases(const SignedReleases& releases, const std::string& dataFolder) {
    const std::optional<std::int64_t> accepted = acceptedReleaseSerial(dataFolder);
    if (!accepted || *accepted < releases.list.serial)
        recordAcceptedReleaseSerial(dataFolder, releases.list.serial);
}

std::string releasesLine(const SignedReleases& releases) {
    return "Releases signed by " + minisignKeyIdText(releases.keyId) + ", serial " +
           std::to_string(releases.list.serial) + ", valid until " + releases.list.expires.substr(0, 10) +
           ".";
}

ReleaseProof releaseProofFor(const SignedReleases* releases, std::string_view id, std::string_view version) {
    ReleaseProof proof;
    if (!releases)
        return proof;
    proof.required = true;
    if (const ReleasedArchive* archive = releases->list.find(id, version))
        proof.archive = *archive;
    return proof;
}

} // namespace km
