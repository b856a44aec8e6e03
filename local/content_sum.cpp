#include "local/content_sum.h"

#include <algorithm>
#include <cstring>

namespace km {

namespace {

// The sum is the polynomial of the file's eight-byte words at a fixed point,
// modulo a prime: each word adds its value times the point's power of its
// place, so that it is the same for any split into pieces.
constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kPoint = 0x1F3D5B79A4C6E82Full % kPrime;
constexpr std::size_t kWord = 8;

__extension__ using Wide = unsigned __int128;

std::uint64_t reduce(std::uint64_t value) {
    value = (value & kPrime) + (value >> 61);
    return value >= kPrime ? value - kPrime : value;
}

std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return reduce((static_cast<std::uint64_t>(product) & kPrime) + static_cast<std::uint64_t>(product >> 61));
}

std::uint64_t pointPower(std::uint64_t exponent) {
    std::uint64_t result = 1;
    for (std::uint64_t base = kPoint; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0)
            result = multiply(result, base);
        base = multiply(base, base);
    }
    return result;
}

} // namespace

void ContentSum::add(std::uint64_t offset, const char* bytes, std::size_t size) {
    std::uint64_t weight = pointPower(offset / kWord);
    std::size_t lane = offset % kWord;
    for (std::size_t at = 0; at < size;) {
        // A word cut by the piece's start or end holds zeros for the bytes
        // of the other pieces, which add theirs alike.
        const std::size_t take = std::min(size - at, kWord - lane);
        std::uint64_t word = 0;
        std::memcpy(reinterpret_cast<char*>(&word) + lane, bytes + at, take);
        if (word != 0)
            sum_ = reduce(sum_ + multiply(reduce(word), weight));
        weight = multiply(weight, kPoint);
        at += take;
        lane = 0;
    }
}

} // namespace km
