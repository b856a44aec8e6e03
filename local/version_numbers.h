// Versions as dot-separated numbers ("1.1.10", "3.0"): the manager's own,
// the one the service offers, the packages'. Compared number by number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

struct VersionNumbers {
    std::string text;                 // without the blanks around it
    std::vector<std::string> numbers; // each without leading zeros ("" for 0)
};

// Blanks and line breaks around the numbers are ignored. Nothing when the
// text names no version: an empty text, letters, an empty number ("1..2").
std::optional<VersionNumbers> readVersionNumbers(std::string_view text);

// Number by number, a missing one counting as 0 (1.1 equals 1.1.0); numbers
// of any length. Negative, 0 or positive as `a` is smaller, equal or greater.
int compareVersions(const VersionNumbers& a, const VersionNumbers& b);

// The same for two texts; nothing when either names no version.
std::optional<int> compareVersionNumbers(std::string_view a, std::string_view b);

} // namespace km
