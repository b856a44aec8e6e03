#include "session/version_check.h"

#include "local/activity_log.h"
#include "local/path_text.h"
#include "local/text_codec.h"

namespace km {

bool isServerVersionNewer(std::string_view programVersion, std::string_view serverVersion) {
    auto withoutDots = [](std::string_view text) {
        return utf8ToUtf16(ReplaceString(std::string(text), ".", ""));
    };
    // std::u16string compares code unit by code unit, a prefix being smaller.
    return withoutDots(serverVersion) > withoutDots(programVersion);
}

ServiceAnswers fetchServiceAnswers(TextFetcher& fetcher, const Endpoints& endpoints) {
    ServiceAnswers answers;
    DLLog("Checking version.");
    answers.curVersion = fetcher.fetch(publicFileUrl(endpoints, "installer.ver"));
    DLLog("Checking server status.");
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
