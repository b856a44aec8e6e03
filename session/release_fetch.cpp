/*
 * Parses the pinned keys and, if there are any, fetches the release list, then its signature, and
 * hands both to checkSignedReleases with the keys and the current time. Parsing comes first, so an
 * unreadable key throws before anything is requested. Bad keys and failed fetches both leave as
 * ReleaseListRefused.
 */
#include "session/release_fetch.h"

#include "transfer/service_thread.h"

#include <ctime>

namespace km {

std::vector<MinisignPublicKey> pinnedReleaseKeys(const std::string& keyList) {
    try {
        return parseMinisignKeyList(keyList);
    } catch (const MinisignRefused& error) {
        throw ReleaseListRefused(std::string(kReleaseRefusedPrefix) +
                                 "a pinned key cannot be read: " + error.what());
    }
}

std::optional<SignedReleases> fetchSignedReleases(TextFetcher& fetcher, const CatalogueContext& catalogue,
                                                  const std::string& dataFolder) {
    const std::vector<MinisignPublicKey> keys = pinnedReleaseKeys(catalogue.endpoints.releaseKeys);
    // Without a key no signature could be checked, so neither file is requested.
    if (keys.empty())
        return std::nullopt;
    auto fetch = [&](const char* name) {
        TextReply reply = fetcher.fetch(publicFileUrl(catalogue.endpoints, name));
        if (reply.failed())
            throw ReleaseListRefused(std::string(kReleaseRefusedPrefix) + name + kReleaseFetchFailed +
                                     reply.error());
        return reply.reply();
    };
    std::string list = fetch(kReleaseListName);
    std::string signature = fetch(kReleaseSignatureName);
    return checkSignedReleases(std::move(list), std::move(signature), keys, dataFolder, std::time(nullptr));
}

} // namespace km
