#include "install/archive_reader.h"
#include "install/mono_twin.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

TEST(MonoTwinPath, ReplacesStereoMarkAndDropsCsMark) {
    struct Case {
        const char* stereo;
        const char* twin;
    };
    const Case cases[] = {
        {"Samples/Kick _s CS 01.wav", "Samples/Kick _c 01.wav"},
        {"A CS _s.wav", "A _c.wav"},
        {"Kit _s/Tom CS 2.wav", "Kit _c/Tom 2.wav"},
        // Only the first of each mark; the search for " CS" needs no blank after it.
        {"a _s _s CS CS.wav", "a _c _s CS.wav"},
        {"x _s CSV CS .wav", "x _cV CS .wav"},
        // Case-sensitive.
        {"a _S cs .wav", "a _S cs .wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monoTwinPath(c.stereo), c.twin) << c.stereo;
    }
}

TEST(MonoSamples, KeepsFirstPairOfEveryGroupForEachLengthModFour) {
    std::string input;
    for (int i = 0; i < 11; ++i) {
        input += static_cast<char>('a' + i);
    }
    struct Case {
        std::size_t n;
        const char* mono; // nullptr: fails
    };
    const Case cases[] = {
        {0, nullptr}, {1, nullptr}, {2, "ab"},   {3, "ab"},    {4, "ab"},      {5, nullptr},
        {6, "abef"},  {7, "abef"},  {8, "abef"}, {9, nullptr}, {10, "abefij"}, {11, "abefij"},
    };
    for (const Case& c : cases) {
        const std::string stereo = input.substr(0, c.n);
        if (c.mono == nullptr) {
            EXPECT_THROW(monoSamples(stereo), StreamReadError) << c.n;
        } else {
            EXPECT_EQ(monoSamples(stereo), c.mono) << c.n;
        }
    }
}

} // namespace
} // namespace km::test
