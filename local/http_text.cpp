/*
 * Cuts header text into trimmed pieces. The line and list functions return views into the caller's
 * text, which must outlive them; charsetOf searches a lower-case copy of its own and so returns a
 * string.
 */
#include "local/http_text.h"

namespace km {

std::string_view trimmedHeaderLine(std::string_view line) {
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return trimmedOws(line);
}

std::vector<std::string_view> listItems(std::string_view list) {
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = list.find(',');
        items.push_back(trimmedOws(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            return items;
        list.remove_prefix(comma + 1);
    }
}

std::string charsetOf(std::string_view contentType) {
    const std::string lower = asciiLowerCase(contentType);
    std::size_t pos = lower.find(';');
    while (pos != std::string::npos) {
        // The search starts behind the first ";", so the media type itself is never taken for a
        // parameter.
        const std::size_t next = lower.find(';', pos + 1);
        std::string_view param = trimmedHeaderLine(std::string_view(lower).substr(
            pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        // Only a prefix test: "charsetx=a" leaves "x=a", which fails the "=" test below and is
        // passed over.
        if (param.starts_with("charset")) {
            param = trimmedHeaderLine(param.substr(7));
            if (param.starts_with("=")) {
                param = trimmedHeaderLine(param.substr(1));
                if (param.size() >= 2 && param.front() == '"' && param.back() == '"')
                    param = param.substr(1, param.size() - 2);
                return std::string(param);
            }
        }
        pos = next;
    }
    return {};
}

} // namespace km
