#include "install/archive_reader.h"
#include "install/file_placement.h"
#include "install/mono_twin.h"

#include "install_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <unistd.h>
#include <utility>

namespace km::test {
namespace {

// The marks are looked for in the whole path, so a folder's name can change too, as with "Kit _s".
// In "x _s CSV CS .wav" the first " CS" is the start of " CSV", which leaves the V behind. A path
// without either mark comes back unchanged.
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

// The stereo marks count below the destination folder only: a library whose
// own path holds them gets no twins of its files, while the package's folder
// names still take part.
TEST(MonoTwinPlacement, MarksCountOnlyBelowTheDestination) {
    struct Case {
        const char* destination;
        const char* relative;
        const char* twin; // "" when the file gets none
    };
    const Case cases[] = {
        {"/media/Old _stuff CS Drums", "Sounds/Kick.wav", ""},
        {"/media/Old _stuff CS Drums", "Sounds/Kick _s CS 01.wav",
         "/media/Old _stuff CS Drums/Sounds/Kick _c 01.wav"},
        {"/media/x _s", "CS .wav", ""},
        {"/lib", "Kit _s/Tom CS 2.wav", "/lib/Kit _c/Tom 2.wav"},
        {"/lib/", "A CS _s.WAV", "/lib//A _c.wav"}, // joined as the target is
        {"/lib", "Kick _s CS 01.wav", "/lib/Kick _c 01.wav"},
    };
    for (const Case& c : cases) {
        const Placement place = placeFile(c.destination, c.relative, "0SD.qxp3");
        EXPECT_EQ(place.twin, c.twin) << c.destination << " + " << c.relative;
    }
}

// Of every four bytes the first two are kept: ten letters split into abcd, efgh and ij and give
// "abefij". A remainder of 2 still holds a full pair, and a remainder of 3 loses its last byte. A
// remainder of 1 cannot fill a pair and throws, and so does empty input.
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

// An inflated entry arrives in pieces of any length: the twin kept from them
// is the twin of the whole.
TEST(MonoPairs, PiecesOfAnyLengthKeepWhatTheWholeKeeps) {
    std::string stereo;
    for (int i = 0; i < 23; ++i) {
        stereo += static_cast<char>('A' + i);
    }
    const std::string whole = monoSamples(stereo.substr(0, 22));
    for (const std::size_t piece : {1, 2, 3, 5, 6, 7, 22}) {
        MonoPairs pairs;
        std::string kept;
        for (std::size_t at = 0; at < 22; at += piece) {
            const std::string_view bytes = std::string_view(stereo).substr(at, std::min(piece, 22 - at));
            std::string out(bytes.size() / 2 + 1, '\0');
            out.resize(pairs.keep({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                  reinterpret_cast<std::uint8_t*>(out.data())));
            kept += out;
        }
        EXPECT_EQ(kept, whole) << "pieces of " << piece;
        EXPECT_EQ(pairs.taken(), 22u) << "pieces of " << piece;
    }
    // No twin of nothing, nor of a last group of one byte.
    for (const auto& [length, made] : {std::pair{0, false},
                                       {1, false},
                                       {2, true},
                                       {3, true},
                                       {4, true},
                                       {5, false},
                                       {6, true},
                                       {9, false},
                                       {4097, false},
                                       {4098, true}}) {
        EXPECT_EQ(twinCanBeMade(static_cast<std::uint64_t>(length)), made) << length;
    }
}

class MonoTwinTest : public InstallTest {};

TEST_F(MonoTwinTest, OnlyARegularFileCountsAsAnExistingTwin) {
    const std::string stereoBytes("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
    const std::string stereo = folders_.content + "/Snare _s CS Hit.wav";
    const std::string twin = folders_.content + "/Snare _c Hit.wav";
    const std::string extracting = "Extracting Snare _s CS Hit.wav...";
    struct Case {
        const char* name;
        void (*place)(const std::string& twin); // what stands at the twin's name
        std::string error;                      // "" when CStoCM succeeds
        bool written;                           // the twin holds the mono samples afterwards
    };
    const Case cases[] = {
        {"regular file", [](const std::string& t) { writeFileAtomic(t, "kept"); }, "", false},
        {"link to a regular file",
         [](const std::string& t) {
             writeFileAtomic(t + ".real", "kept");
             ASSERT_EQ(::symlink((t + ".real").c_str(), t.c_str()), 0);
         },
         "", false},
        {"dangling link", [](const std::string& t) { ASSERT_EQ(::symlink("/nowhere/x", t.c_str()), 0); }, "",
         true},
        {"folder", [](const std::string& t) { ASSERT_TRUE(makeDirs(t)); },
         "Cannot write file \"" + twin + "\". Is a directory", false},
    };
    for (const Case& c : cases) {
        removeTree(folders_.content);
        ASSERT_TRUE(makeDirs(folders_.content));
        writeFileAtomic(stereo, stereoBytes);
        c.place(twin);
        log_.open(root_ + "/log.txt");
        std::string error;
        try {
            CStoCM(context(), stereo, monoTwinPath(stereo), stereoBytes);
        } catch (const FileError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(reporter_.lastAction(), "CSTOCM [" + stereo + "]") << c.name;
        // The write was tried exactly when no regular file was found.
        const bool tried = c.written || !c.error.empty();
        EXPECT_EQ(logLines(), tried ? std::vector<std::string>{extracting} : std::vector<std::string>{})
            << c.name;
        if (c.written) {
            EXPECT_EQ(readWholeFile(twin), std::string("\x00\x01\x04\x05", 4)) << c.name;
        } else if (c.error.empty()) {
            EXPECT_EQ(readWholeFile(twin), "kept") << c.name;
        }
    }
}

// The twin made from the file on disk, piece by piece, against the one made
// from the bytes in memory, for lengths around the size of a read piece.
TEST_F(InstallTest, TwinReadBackFromDiskEqualsTheWholeBufferResult) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::mt19937 rng(7);
    const std::size_t lengths[] = {2, 3, 8, kMiB - 2, kMiB, kMiB + 2, kMiB + 3, 3 * kMiB + 6};
    for (const std::size_t n : lengths) {
        std::string stereo(n, '\0');
        for (char& c : stereo) {
            c = static_cast<char>(rng());
        }
        const std::string path = root_ + "/Drum _s CS " + std::to_string(n) + ".wav";
        const std::string twin = root_ + "/Drum _c " + std::to_string(n) + ".wav";
        writeFileAtomic(path, stereo);
        CStoCM(context(), path, monoTwinPath(path));
        EXPECT_TRUE(readWholeFile(twin) == monoSamples(stereo)) << n;
        ::unlink(twin.c_str());
        CStoCM(context(), path, monoTwinPath(path), stereo);
        EXPECT_TRUE(readWholeFile(twin) == monoSamples(stereo)) << n;
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kMiB + 1}) {
        const std::string path = root_ + "/Bad/x _s CS .wav";
        ASSERT_TRUE(makeDirs(root_ + "/Bad"));
        writeFileAtomic(path, std::string(n, 'x'));
        EXPECT_THROW(CStoCM(context(), path, monoTwinPath(path)), StreamReadError) << n;
        EXPECT_THROW(CStoCM(context(), path, monoTwinPath(path), readWholeFile(path)), StreamReadError) << n;
        // No twin, not even a temporary one.
        EXPECT_EQ(std::filesystem::directory_iterator(root_ + "/Bad")->path(), path) << n;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/Bad"), {}), 1) << n;
    }
}

} // namespace
} // namespace km::test
