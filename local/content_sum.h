// A sum of a file's bytes by their places, to tell later whether a file
// still holds what was written into it. The pieces may come in any order
// and size, and zero bytes add nothing, so that a hole needs no reading.
// It finds damage, not tampering: two different contents share a sum about
// once in 2^61 per eight bytes compared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace km {

class ContentSum {
public:
    // Adds the `size` bytes at `bytes`, found at `offset` of the file.
    void add(std::uint64_t offset, const char* bytes, std::size_t size);
    std::uint64_t value() const { return sum_; }

private:
    std::uint64_t sum_ = 0;
};

} // namespace km
