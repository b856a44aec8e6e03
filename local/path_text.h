// Small text routines for paths and replies.
#pragma once

#include <string>
#include <string_view>

namespace km {

// The path separator text, "/".
std::string PathSep();

// Every "\" turned into "/".
std::string NormalizeSlashes(std::string_view path);

// Every occurrence of `search` replaced by `replacement`, left to right, without
// overlap; a replacement is never searched again. An empty search text is never found.
std::string ReplaceString(std::string_view text, std::string_view search, std::string_view replacement);

} // namespace km
