// The sum that tells whether a copy still holds what was written into it:
// the same for any split into pieces, holes (zeros) left out, and another
// for other bytes.
#include "local/content_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace km::test {
namespace {

std::uint64_t sumOf(const std::string& bytes) {
    ContentSum sum;
    sum.add(0, bytes.data(), bytes.size());
    return sum.value();
}

std::string someBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(ContentSum, PiecesInAnyOrderAndHolesLeftOutSumAsTheWhole) {
    std::string bytes = someBytes(10000);
    bytes.replace(3001, 4000, 4000, '\0'); // a hole, from an odd offset
    ContentSum pieces;
    // Pieces of odd sizes, the last first, the hole never added.
    pieces.add(7001, bytes.data() + 7001, bytes.size() - 7001);
    for (std::size_t at = 0; at < 3001; at += 13)
        pieces.add(at, bytes.data() + at, std::min<std::size_t>(13, 3001 - at));
    EXPECT_EQ(pieces.value(), sumOf(bytes));
}

TEST(ContentSum, OtherBytesOrPlacesSumOtherwise) {
    const std::string bytes = someBytes(4096);
    std::string flipped = bytes;
    flipped[2049] = static_cast<char>(flipped[2049] ^ 0x01);
    EXPECT_NE(sumOf(flipped), sumOf(bytes));
    // The same bytes one place later, as a copy shifted by a byte.
    ContentSum shifted;
    shifted.add(1, bytes.data(), bytes.size());
    EXPECT_NE(shifted.value(), sumOf(bytes));
}

} // namespace
} // namespace km::test
