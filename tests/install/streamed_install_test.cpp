// Entries above the stream threshold are inflated piece by piece into their
// files: the result must be the one of the whole-buffer path, a failed entry
// must leave nothing behind, and a full disk must end the package.
#include "install/mono_twin.h"
#include "local/disk_space.h"

#include "install_fixture.h"
#include "testkit/tmpfs_mount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace km::test {
namespace {

using ::testing::Contains;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Low enough that entries of a few hundred kB take the streamed path.
constexpr std::size_t kLowThreshold = 64 * 1024;

// Text-like bytes that compress well but not to nothing.
std::string wordyBytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) {
        out += "sample " + std::to_string(i * 7919 % 100003) + (i % 11 == 0 ? "\n" : " ");
    }
    out.resize(n);
    return out;
}

class StreamedInstallTest : public PackageInstallerTest {
protected:
    struct Outcome {
        bool ok = false;
        std::vector<std::string> log;
        std::vector<std::string> files;
        std::vector<std::string> contents;
        std::vector<unsigned> modes;
        std::string errors;
        std::string lastAction;
    };

    // Installs `archive` into an empty content folder with `threshold`.
    Outcome installWith(std::size_t threshold, const std::string& name, const std::string& archive) {
        removeTree(folders_.content);
        log_.open(root_ + "/log.txt"); // truncates
        reporter_ = RecordingReporter();
        streamThreshold_ = threshold;
        Outcome out;
        out.ok = install(name, archive);
        out.log = logLines();
        out.files = filesBelow(folders_.content);
        for (const std::string& file : out.files) {
            out.contents.push_back(content(file));
            struct stat st {};
            ::stat((folders_.content + "/" + file).c_str(), &st);
            out.modes.push_back(st.st_mode & 07777);
        }
        out.errors = reporter_.errors();
        out.lastAction = reporter_.lastAction();
        return out;
    }
};

TEST_F(StreamedInstallTest, SameResultAsTheWholeBufferPath) {
    // Each large entry takes one of the streamed roads: compressed bytes read
    // from the archive in pieces (incompressible, several read pieces),
    // compressed bytes small but the output large (zeros), and the steps
    // after the write (permissions, mono twin across read pieces, refusals,
    // new folders) run as for small entries.
    const std::vector<ArchiveFile> files = {
        {"Small/a.txt", "small one"},
        {"Noise/Raw.BIN", noise(2 * kMiB + 123, 1)},
        {"Zeros/z.bin", std::string(3 * kMiB, '\0')},
        {"Kit/Snare _s CS 1.wav", noise(kMiB + 6, 2)},
        {"X.component/Contents/MacOS/exe", wordyBytes(300 * 1024)},
        {"Extras/Pack.zip", wordyBytes(200 * 1024)},
        {"../outside.bin", wordyBytes(200 * 1024)},
        {"KV3.INI", wordyBytes(100 * 1024)},
        {"Deep/New/Folder/f.bin", wordyBytes(500 * 1024)},
        {"Small/last.txt", "last"},
    };
    const std::string archive = buildArchive(files);
    const Outcome whole = installWith(kStreamThreshold, "0SD.qxp3", archive);
    const Outcome streamed = installWith(kLowThreshold, "0SD.qxp3", archive);
    ASSERT_TRUE(whole.ok) << whole.errors;
    EXPECT_EQ(streamed.ok, whole.ok);
    EXPECT_EQ(streamed.log, whole.log);
    EXPECT_EQ(streamed.files, whole.files);
    EXPECT_TRUE(streamed.contents == whole.contents);
    EXPECT_EQ(streamed.modes, whole.modes);
    EXPECT_EQ(streamed.errors, "");
    EXPECT_EQ(streamed.lastAction, whole.lastAction);

    EXPECT_EQ(streamed.files,
              (std::vector<std::string>{"Deep/New/Folder/f.bin", "KV3.ini", "Kit/Snare _c 1.wav",
                                        "Kit/Snare _s CS 1.wav", "Noise/Raw.bin", "Small/a.txt",
                                        "Small/last.txt", "X.component/Contents/MacOS/exe", "Zeros/z.bin"}));
    EXPECT_TRUE(content("Noise/Raw.bin") == files[1].contents);
    EXPECT_TRUE(content("Kit/Snare _c 1.wav") == monoSamples(files[3].contents));
    EXPECT_THAT(streamed.log, Contains("Ignoring ZIP file"));
    EXPECT_THAT(streamed.log, Contains("Path Error [" + folders_.content + "/../outside.bin]"));
}

TEST_F(StreamedInstallTest, FailedEntryLeavesNothingBehind) {
    const std::string random = noise(3 * kMiB, 3); // read from the archive in pieces
    const std::string zeros(3 * kMiB, '\0');       // compressed bytes read whole
    struct Case {
        const char* name;
        std::string stream;
        const char* error;
    };
    auto flipped = [](std::string stream, std::size_t at) {
        stream[at] = static_cast<char>(stream[at] ^ 0x5A);
        return stream;
    };
    const std::string noiseStream = zlibStream(random);
    const std::string zeroStream = zlibStream(zeros);
    const Case cases[] = {
        // Stored blocks: the damage shows only in the checksum, after every byte was written.
        {"corrupt, from the archive", flipped(noiseStream, noiseStream.size() / 2), "data error"},
        {"cut short, from the archive", noiseStream.substr(0, noiseStream.size() - 1000), "buffer error"},
        {"corrupt, read whole", flipped(zeroStream, zeroStream.size() / 2), "data error"},
        {"cut short, read whole", zeroStream.substr(0, zeroStream.size() / 2), "buffer error"},
    };
    const std::string after = zlibStream("after");
    for (const Case& c : cases) {
        const std::string manifest = "New/Deep/big.bin~" + std::to_string(c.stream.size()) + "\nafter.txt~" +
                                     std::to_string(after.size());
        const Outcome out = installWith(kLowThreshold, "0SD.qxp3", rawArchive(manifest, c.stream + after));
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_THAT(out.log, Contains(std::string("Decompression error! ") + c.error)) << c.name;
        EXPECT_EQ(out.errors, std::string("\r\n[0SD.qxp3] Decompression error! ") + c.error) << c.name;
        EXPECT_EQ(out.files, std::vector<std::string>{"after.txt"}) << c.name;
        EXPECT_FALSE(pathExists(folders_.content + "/New")) << c.name;
        EXPECT_EQ(out.log.back(), "") << c.name;
        EXPECT_EQ(*(out.log.end() - 2), "Installation Failed: 1 entry did not decompress") << c.name;
    }
}

// The content folder on a tmpfs of 8 MiB, whose reserve is 1 % of it.
class DiskGuardTest : public StreamedInstallTest {
protected:
    void SetUp() override {
        StreamedInstallTest::SetUp();
        KM_MOUNT_TMPFS_OR_SKIP(fs_, 8 * kMiB);
        folders_.content = fs_.dir() + "/Content";
    }
    TmpfsMount fs_;
};

TEST_F(DiskGuardTest, FullDiskEndsThePackageWithNothingHalfWritten) {
    struct Case {
        const char* name;
        std::vector<ArchiveFile> files;
        std::vector<std::string> left; // the files that stay
        std::string failing;           // the step quoted by the error
    };
    const std::string content = folders_.content;
    const Case cases[] = {
        // 64 MiB of zeros from 64 kB: inflating it would fill any disk.
        {"zip bomb",
         {{"first.txt", "1"}, {"Bomb/zeros.wav", std::string(64 * kMiB, '\0')}, {"after.txt", "a"}},
         {"first.txt"},
         "Saving " + content + "/Bomb/zeros.wav"},
        // Small files, written whole while the next one inflates.
        {"small files",
         {{"a.bin", noise(4 * kMiB, 4)}, {"b.bin", noise(4 * kMiB, 5)}, {"c.txt", "c"}},
         {"a.bin"},
         "Saving " + content + "/b.bin"},
        // The stereo file fits, its twin does not.
        {"mono twin",
         {{"s _s CS .wav", noise(6 * kMiB, 6)}, {"after.txt", "a"}},
         {"s _s CS .wav"},
         "CSTOCM [" + content + "/s _s CS .wav]"},
    };
    for (const Case& c : cases) {
        const Outcome out = installWith(kStreamThreshold, "0SD.qxp3", buildArchive(c.files, 1));
        EXPECT_FALSE(out.ok) << c.name;
        const std::string error = "Installation Error: Not enough disk space @" + c.failing;
        EXPECT_EQ(out.log.back(), error) << c.name;
        EXPECT_EQ(out.errors, "\r\n[0SD.qxp3] " + error) << c.name;
        // No temporary file stays: only the files written before.
        EXPECT_EQ(out.files, c.left) << c.name;
        EXPECT_FALSE(pathExists(folders_.content + "/Bomb")) << c.name; // made for the stream, then removed
        EXPECT_GE(*freeBytes(fs_.dir()), diskReserve(fs_.dir())) << c.name;
    }
}

} // namespace
} // namespace km::test
