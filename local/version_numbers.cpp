/*
 * Splits dotted version texts into digit strings and orders them. readVersionNumbers checks and
 * normalizes the text; compareVersions relies on that form and never converts to an integer, so
 * long numbers cannot overflow. compareVersionNumbers chains the two.
 */
#include "local/version_numbers.h"

#include <algorithm>

namespace km {

std::optional<VersionNumbers> readVersionNumbers(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    VersionNumbers version;
    version.text = std::string(text);
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view number = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // "007" becomes "7". For "000" the search gives npos, which min turns into 3, so substr
        // returns "" instead of throwing.
        version.numbers.emplace_back(number.substr(std::min(number.find_first_not_of('0'), number.size())));
        if (dot == std::string_view::npos)
            return version;
        // After a trailing dot, start equals the size; substr accepts that, and the empty number
        // is rejected.
        start = dot + 1;
    }
}

int compareVersions(const VersionNumbers& a, const VersionNumbers& b) {
    const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Matches how a zero is stored, so padding needs no special case.
        const std::string none;
        const std::string& x = i < a.numbers.size() ? a.numbers[i] : none;
        const std::string& y = i < b.numbers.size() ? b.numbers[i] : none;
        // Without leading zeros, the longer number is the greater one.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // At equal length, character order is numeric order: "12" sorts before "19".
        if (const int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<int> compareVersionNumbers(std::string_view a, std::string_view b) {
    const std::optional<VersionNumbers> left = readVersionNumbers(a);
    const std::optional<VersionNumbers> right = readVersionNumbers(b);
    if (!left || !right)
        return std::nullopt;
    return compareVersions(*left, *right);
}

} // namespace km
