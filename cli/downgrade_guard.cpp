/*
 * Orders two version texts part by part as numbers, so that 10 ranks above 9, and gives up when
 * either text is not purely numeric.
 */
#include "cli/downgrade_guard.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace km::cli {

namespace {

std::optional<std::vector<std::uint64_t>> numbersOf(std::string_view text) {
    std::vector<std::uint64_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // An empty part ("3..1", or an empty text), trailing letters ("3.1b") or a number past 64
        // bits makes the whole text unusable.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

} // namespace

std::optional<int> compareVersionNumbers(std::string_view a, std::string_view b) {
    const auto left = numbersOf(a);
    const auto right = numbersOf(b);
    if (!left || !right)
        return std::nullopt;
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        // A missing part counts as zero: for "3.1" and "3.1.2" the third round compares 0 with 2
        // and gives -1.
        const std::uint64_t l = i < left->size() ? (*left)[i] : 0;
        const std::uint64_t r = i < right->size() ? (*right)[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace km::cli
