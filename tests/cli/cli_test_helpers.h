// What the command-line tests share: the key in the environment, the
// summaries, and readers of the output (progress lines, JSON events) and of
// the service's log.
#pragma once

#include "local/file_io.h"
#include "tests/cli/cli_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace km::test {

inline constexpr const char* kFourNew =
    "New files are available: 4 new. Run korvane-manager-cli install --all to install them.";
inline constexpr const char* kUpToDate = "Your installation is up-to-date.";

// True when `text` is "<digits>% of <digits>kB @<digits>kB/s", the
// window's progress line.
inline bool isProgressText(std::string_view text) {
    auto number = [&text]() {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n;
        text.remove_prefix(n);
        return n > 0;
    };
    auto word = [&text](std::string_view w) {
        if (!text.starts_with(w))
            return false;
        text.remove_prefix(w.size());
        return true;
    };
    return number() && word("% of ") && number() && word("kB @") && number() && word("kB/s") && text.empty();
}

// True when some "<prefix><progress text><suffix>" stands in `out`.
inline bool hasProgressLine(const std::string& out, std::string_view prefix, std::string_view suffix) {
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const std::size_t begin = at + prefix.size();
        const std::size_t end = out.find(suffix, begin);
        if (end != std::string::npos && isProgressText(std::string_view(out).substr(begin, end - begin)))
            return true;
    }
    return false;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines(text)) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not a JSON object: " << line;
        if (!event.is_discarded())
            events.push_back(event);
    }
    return events;
}

// True once the output holds a whole line with an event of `kind` for `id`.
inline bool hasEvent(const std::string& out, const std::string& kind, const std::string& id,
                     bool downloading = false) {
    for (const std::string& line : lines(out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == kind && event.value("id", "") == id &&
            (!downloading || event.value("downloading", false)))
            return true;
    }
    return false;
}

// True when any file under `folder` holds `needle`.
// The first file below `folder`, other than those `allowed`, that holds `needle`.
inline std::string fileHolding(const std::string& folder, const std::string& needle,
                               const std::vector<std::string>& allowed) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && std::find(allowed.begin(), allowed.end(), path) == allowed.end() &&
            readWholeFile(path).find(needle) != std::string::npos)
            return path;
    }
    return {};
}

inline int archiveGets(const std::string& serviceLog) {
    int count = 0;
    for (const std::string& line : lines(serviceLog))
        count += line.starts_with("GET /packages/") || line.starts_with("GET /refs/") ||
                         line.starts_with("GET /dld_maindl.php")
                     ? 1
                     : 0;
    return count;
}

using CliCommandsTest = CliFixture;

} // namespace km::test
