// Small rules for bytes of text, each written once: trimming and ASCII letter
// case. Text here is UTF-8 or plain bytes; no rule looks past ASCII, so a
// longer UTF-8 character is never changed or cut.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace km {

// The text without blanks and control characters (every byte up to 0x20) at
// either end: the rule of ini lines and of the customer key.
inline std::string_view trimmedBlanks(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value without its optional white space (spaces and tabs) at either
// end: the rule of HTTP header values.
inline std::string_view trimmedOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A-Z become a-z; every other byte stays as it is, whatever the locale.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

// Equal when ASCII letter case is ignored.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

} // namespace km
