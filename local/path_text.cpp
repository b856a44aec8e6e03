/*
 * Plain text replacement on copies of the input; nothing here looks at the file system.
 */
#include "local/path_text.h"

namespace km {

std::string PathSep() {
    return "/";
}

std::string NormalizeSlashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string ReplaceString(std::string_view text, std::string_view search, std::string_view replacement) {
    // An empty text would be found at position 0 without shortening rest, so the loop would never
    // end.
    if (search.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::string_view rest = text;
    for (auto pos = rest.find(search); pos != std::string_view::npos; pos = rest.find(search)) {
        result.append(rest.substr(0, pos));
        result.append(replacement);
        // Searching only the remainder turns "aaa" into "aa" when "aa" is replaced by "a".
        rest.remove_prefix(pos + search.size());
    }
    result.append(rest);
    return result;
}

} // namespace km
