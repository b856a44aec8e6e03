#include "session/version_check.h"

#include "local/activity_log.h"
#include "local/text_codec.h"
#include "local/version_numbers.h"

namespace km {

bool isServerVersionNewer(std::string_view programVersion, std::string_view serverVersion) {
    return compareVersionNumbers(serverVersion, programVersion).value_or(0) > 0;
}

std::string versionAnswerExcerpt(std::string_view answer) {
    constexpr std::size_t kShown = 60;
    std::string shown;
    for (const char c : answer.substr(0, kShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    if (answer.size() > kShown)
        shown += "...";
    return shown;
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
        return fetcher.fetch(publicFileUrl(endpoints, "install.txt"));
    // Fetched on every later start; the lines have no use yet.
    [[maybe_unused]] auto lines = splitLines(fetcher.fetch(publicFileUrl(endpoints, "messages.txt")));
    return std::nullopt;
}

} // namespace km
