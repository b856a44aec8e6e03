#include "session/version_check.h"

#include "local/activity_log.h"
#include "local/text_codec.h"

#include <algorithm>

namespace km {

std::optional<ManagerVersion> readManagerVersion(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    ManagerVersion version;
    version.text = std::string(text);
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view number = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        version.numbers.emplace_back(number.substr(std::min(number.find_first_not_of('0'), number.size())));
        if (dot == std::string_view::npos)
            return version;
        start = dot + 1;
    }
}

int compareManagerVersions(const ManagerVersion& a, const ManagerVersion& b) {
    const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string none;
        const std::string& x = i < a.numbers.size() ? a.numbers[i] : none;
        const std::string& y = i < b.numbers.size() ? b.numbers[i] : none;
        // Without leading zeros, the longer number is the greater one.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

bool isServerVersionNewer(std::string_view programVersion, std::string_view serverVersion) {
    const std::optional<ManagerVersion> ours = readManagerVersion(programVersion);
    const std::optional<ManagerVersion> offered = readManagerVersion(serverVersion);
    return ours && offered && compareManagerVersions(*offered, *ours) > 0;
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
