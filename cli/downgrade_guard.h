// install --from never goes back to an older version on its own: a carried
// folder may be older than what this computer installed since.
#pragma once

#include <optional>
#include <string_view>

namespace km::cli {

// Compares dot-separated numbers ("3.0.10" > "3.0.9", "3.1" == "3.1.0");
// nothing when either holds a part that is no number.
std::optional<int> compareVersionNumbers(std::string_view a, std::string_view b);

} // namespace km::cli
