/*
 * Fetches the public text files read at start-up and compares version numbers. Both service
 * answers are returned whole, failed fetches included, so judging them is left to the caller.
 */
#include "session/version_check.h"

#include "local/activity_log.h"
#include "local/text_codec.h"
#include "local/version_numbers.h"

namespace km {

bool isServerVersionNewer(std::string_view programVersion, std::string_view serverVersion) {
    // A comparison without a result counts as 0, the same as equal versions.
    return compareVersionNumbers(serverVersion, programVersion).value_or(0) > 0;
}

ServiceAnswers fetchServiceAnswers(TextFetcher& fetcher, const Endpoints& endpoints) {
    ServiceAnswers answers;
    DLLog("Checking version.");
    answers.curVersion = fetcher.fetch(publicFileUrl(endpoints, "installer.ver"));
    DLLog("Checking server status.");
    // The version reply is not looked at first, so a failed one does not skip this request.
    answers.serverStatus = fetcher.fetch(publicFileUrl(endpoints, "status.txt"));
    return answers;
}

std::optional<std::string> fetchStartNotice(TextFetcher& fetcher, const Endpoints& endpoints, bool firstRun) {
    if (firstRun)
        return fetcher.fetch(publicFileUrl(endpoints, "install.txt")).text();
    // Fetched on every later start; the lines have no use yet.
    [[maybe_unused]] auto lines = splitLines(fetcher.fetch(publicFileUrl(endpoints, "messages.txt")).text());
    return std::nullopt;
}

} // namespace km
