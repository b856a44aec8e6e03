// Where the command line's customer key comes from: --key-file, then the
// environment variable KM_CUSTOMER_KEY, then the key remembered by an
// earlier connect. Never an argument, never printed.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace km::cli {

inline constexpr const char* kKeyVariable = "KM_CUSTOMER_KEY";
// The longest first line a key file may have, in bytes (a byte order mark
// counts); no more of the file than that and one byte is read.
inline constexpr std::size_t kKeyLineLimit = 4096;

// A key that cannot be had; exit code 2.
class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key text as the key box would hold it (the connect trims it). The key
// file's first line counts (at most kKeyLineLimit bytes); `environmentValue`
// is null when unset. Throws KeyError when the key file cannot be read, its
// first line is too long, or no source gives a key.
std::string chooseCustomerKey(const std::optional<std::string>& keyFile, const char* environmentValue,
                              const std::string& rememberedKey);

} // namespace km::cli
