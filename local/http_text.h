// Text rules of HTTP header fields and addresses, shared by the client, the
// digest reader, the service requests and the reference service.
#pragma once

#include "local/text_rules.h"

#include <string>
#include <string_view>
#include <vector>

namespace km {

// A header line as it arrived, without the white space around it: spaces and
// tabs at the front; spaces, tabs and the line break at the back.
std::string_view trimmedHeaderLine(std::string_view line);

// The items of a comma-separated header list in order, each without the
// white space around it; empty items count ("a,,b" gives "a", "", "b"; an
// empty list one empty item).
std::vector<std::string_view> listItems(std::string_view list);

// The charset parameter of a Content-Type value, lower case, or empty.
std::string charsetOf(std::string_view contentType);

// The address begins with "https://" (the scheme in any case).
inline bool isHttpsAddress(std::string_view url) {
    return startsWithIgnoringCase(url, "https://");
}

} // namespace km
