// Small text rules of HTTP header values, shared by the client's checks and
// the reference service.
#pragma once

#include <string_view>

namespace km {

// The value without its optional white space (spaces and tabs) at either end.
inline std::string_view trimmedOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace km
