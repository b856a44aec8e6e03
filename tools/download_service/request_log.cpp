// The request log: one line per request on standard output, with the
// customer key hidden in the target.
#include "tools/download_service/download_service.h"

#include "local/text_rules.h"
#include "tools/download_service/service_reply.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace km::service {
namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Bytes that may make up a query parameter's name as written, escapes included.
bool isNameByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '%' || c == '_' || c == '-' || c == '.';
}

// The letters and digits after the last other character: ";EID" gives "EID".
std::string lastWord(const std::string& name) {
    size_t start = name.size();
    while (start > 0 && std::isalnum(static_cast<unsigned char>(name[start - 1])) != 0)
        --start;
    return name.substr(start);
}

} // namespace

void logLine(const std::string& line) {
    const std::lock_guard<std::mutex> lock(logMutex());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void DownloadService::logRequest(const httplib::Request& req, const httplib::Response& res) const {
    const std::optional<uint64_t> streamed = takeStreamedBytes();
    uint64_t bytes = req.method == "HEAD" ? 0 : streamed ? *streamed : res.body.size();
    std::string line = req.method + " " + maskedTarget(req.target, options_.clientPrefix) + " " +
                       std::to_string(res.status) + " " + std::to_string(bytes) + "\n";
    logLine(line);
}

std::string maskedTarget(std::string_view target, std::string_view clientPrefix) {
    std::string out;
    size_t from = 0;
    for (size_t eq = target.find('='); eq != std::string_view::npos; eq = target.find('=', from)) {
        // The name is the run of name characters before the "="; what the
        // service reads (percent-decoded) after any separator in it counts.
        size_t nameStart = eq;
        while (nameStart > from && isNameByte(target[nameStart - 1]))
            --nameStart;
        const std::string name = lastWord(
            httplib::detail::decode_url(std::string(target.substr(nameStart, eq - nameStart)), true));
        out += target.substr(from, eq + 1 - from);
        from = eq + 1;
        const bool eid = equalsIgnoringCase(name, "EID");
        if (!eid && !equalsIgnoringCase(name, "CR"))
            continue;
        // The value runs to the next separator; anything in between is hidden.
        size_t valueEnd = target.find_first_of("&;", from);
        if (valueEnd == std::string_view::npos)
            valueEnd = target.size();
        const std::string value =
            httplib::detail::decode_url(std::string(target.substr(from, valueEnd - from)), true);
        if (eid && !clientPrefix.empty() && value.starts_with(clientPrefix))
            out += clientPrefix;
        out += "***";
        from = valueEnd;
    }
    out += target.substr(from);
    return out;
}

} // namespace km::service
