// Bytes that do not compress (and take long to inflate), so that an archive
// is about as large as its files; the same for the same seed.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace km::test {

inline std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random() & 0xFF);
    return out;
}

} // namespace km::test
