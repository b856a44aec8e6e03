// Entries inflate ahead on a pool of threads, but what the log, the files
// and the error list show must not depend on it: every case runs with one
// thread, with several, and with a budget that lets one entry ahead at a
// time, and must give the same result each time.
#include "install/archive_reader.h"
#include "local/disk_space.h"

#include "install_fixture.h"
#include "testkit/tmpfs_mount.h"

#include <atomic>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace km::test {
namespace {

using ::testing::ElementsAreArray;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Outcome {
    bool ok = false;
    std::vector<std::string> log;
    std::vector<std::string> files;
    std::vector<std::string> contents;
    std::string errors;

    bool operator==(const Outcome&) const = default;
};

// A tmpfs of its own when the system allows it, so that a bomb meets the
// disk guard without filling the real disk.
class PooledInstallTest : public PackageInstallerTest {
protected:
    void SetUp() override {
        PackageInstallerTest::SetUp();
        mountRefused_ = fs_.mount(8 * kMiB);
    }

    // `stopAt`: the action at which the stop flag is set (the package then
    // stops before its next entry), or empty.
    Outcome installWith(const std::string& archive, unsigned threads, std::size_t budget,
                        const std::string& stopAt = {}) {
        removeTree(folders_.content);
        log_.open(root_ + "/log.txt"); // truncates
        reporter_ = RecordingReporter();
        std::atomic<bool> stop{false};
        reporter_.onAction = [&](const std::string& action) {
            if (action == stopAt)
                stop = true;
        };
        archivePath_ = saveArchive("0SD.qxp3", archive);
        InstallContext ctx = context();
        ctx.inflateThreads = threads;
        ctx.inflateBudget = budget;
        ctx.stop = &stop;
        Outcome out;
        out.ok = PackageInstaller(ctx).LoadAddon(archivePath_);
        out.log = logLines();
        out.files = filesBelow(folders_.content);
        for (const std::string& file : out.files) {
            out.contents.push_back(content(file));
        }
        out.errors = reporter_.errors();
        return out;
    }

    // The manifest lines of an archive, as "Decompress" quotes them.
    std::vector<std::string> manifestOf(const std::string& archive) {
        const std::optional<std::int32_t> length = manifestLength(archive);
        EXPECT_TRUE(length);
        return decodeManifest(std::string_view(archive).substr(4, length.value_or(0)));
    }

    // The log of a package whose every entry installs as a plain file.
    std::vector<std::string> plainLog(const std::vector<std::string>& lines) {
        std::vector<std::string> log = {"", "Processing [" + folders_.staging + "/0SD.qxp3]"};
        for (const std::string& line : lines) {
            log.push_back("Decompress " + line);
            log.push_back("Installing [" + root_ + "/Content/" + line.substr(0, line.find('~')) + "]");
        }
        log.push_back("Installation Completed");
        log.push_back("");
        return log;
    }

    TmpfsMount fs_;
    std::string mountRefused_;
};

TEST_F(PooledInstallTest, OrderAndFailuresDoNotDependOnThePool) {
    std::string corrupt = zlibStream(std::string(3000, 'c'));
    corrupt[5] = static_cast<char>(corrupt[5] ^ 0x5A);
    const std::string good = zlibStream("good");
    const std::string n = std::to_string(good.size());
    // Many entries after the failing one, so that the pool has them
    // inflated before its turn.
    std::vector<ArchiveFile> afterTwin = {{"a.txt", "a"}, {"m _s CS .wav", "12345"}};
    for (int i = 0; i < 40; ++i) {
        afterTwin.push_back({"later/" + std::to_string(i) + ".txt", std::string(5000, 'l')});
    }
    std::vector<ArchiveFile> tiny;
    std::vector<std::string> tinyFiles;
    for (int i = 0; i < 10000; ++i) {
        tiny.push_back(
            {"Kit/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".wav", std::to_string(i)});
        tinyFiles.push_back(tiny.back().relativePath);
    }
    std::sort(tinyFiles.begin(), tinyFiles.end());
    const std::string tinyArchive = buildArchive(tiny);
    // Many entries after the one at which the stop comes, written ahead.
    std::vector<ArchiveFile> beforeStop;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s/%03d.txt", i);
        beforeStop.push_back({name, std::string(5000, static_cast<char>('a' + i % 26))});
    }
    const std::string stopArchive = buildArchive(beforeStop);
    // A first entry that takes long to inflate, so that a later one of the
    // same path is ready before it.
    const std::string slow = noise(400000, 39);
    const std::string content = root_ + "/Content";
    const std::string small = fs_.dir() + "/Content";
    const std::string one = std::to_string(zlibStream("a").size()); // a file of one byte

    struct Case {
        const char* name;
        std::string archive;
        bool ok;
        std::vector<std::string> files;         // every file left, sorted
        std::vector<std::string> tail;          // the last log lines, before "Installation Completed"
        std::vector<std::string> wholeLog = {}; // when set, the exact log
        bool smallDisk = false;
        std::string stopAt = {}; // the action at which the run is stopped
    };
    const std::vector<Case> cases = {
        {"a twin that fails ends the package: nothing after it is written",
         buildArchive(afterTwin),
         false,
         {"a.txt", "m _s CS .wav"},
         {"Installing [" + content + "/m _s CS .wav]", "Extracting m _s CS .wav...",
          "Installation Error: Stream read error @CSTOCM [" + content + "/m _s CS .wav]"}},
        {"a corrupt stream fails the entry only",
         rawArchive("a~" + n + "\nbad~" + std::to_string(corrupt.size()) + "\nc~" + n + "\nd~" + n,
                    good + corrupt + good + good),
         false,
         {"a", "c", "d"},
         {"Decompress bad~" + std::to_string(corrupt.size()), "Decompression error! data error",
          "Decompress c~" + n, "Installing [" + content + "/c]", "Decompress d~" + n,
          "Installing [" + content + "/d]", "Installation Failed: 1 entry did not decompress", ""}},
        // 32 MiB of zeros from a few tens of kB, on a disk of 8 MiB.
        {"a bomb is stopped by the disk guard",
         buildArchive(
             {{"first.txt", "1"}, {"Bomb/zeros.wav", std::string(32 * kMiB, '\0')}, {"after.txt", "a"}}),
         false,
         {"first.txt"},
         {"Installation Error: Not enough disk space @Saving " + small + "/Bomb/zeros.wav"},
         {},
         true},
        {"an empty file",
         buildArchive({{"empty.wav", ""}, {"b.txt", "b"}}),
         true,
         {"b.txt", "empty.wav"},
         {}},
        {"a finder store entry takes no data",
         buildArchive({{"a.txt", "a"}, {"Sub/.DS_Store", ""}, {"b.txt", "b"}}),
         true,
         {"a.txt", "b.txt"},
         {"Decompress Sub/.DS_Store~0", "Skipped finder store file", "Decompress b.txt~" + one,
          "Installing [" + content + "/b.txt]", "Installation Completed", ""}},
        {"a twin right after its stereo file",
         buildArchive({{"s _s CS 1.wav", "abcdefgh"}, {"after.txt", "a"}}),
         true,
         {"after.txt", "s _c 1.wav", "s _s CS 1.wav"},
         {"Installing [" + content + "/s _s CS 1.wav]", "Extracting s _s CS 1.wav...",
          "Decompress after.txt~" + one, "Installing [" + content + "/after.txt]", "Installation Completed",
          ""}},
        {"ten thousand tiny entries", tinyArchive, true, tinyFiles, {}, plainLog(manifestOf(tinyArchive))},
        {"a stop ends the package: no file of a later entry stays",
         stopArchive,
         false,
         {"s/000.txt", "s/001.txt", "s/002.txt"},
         {"Installing [" + content + "/s/002.txt]",
          "Installation Error: Stopped because the manager is closing @Saving " + content + "/s/002.txt"},
         {},
         false,
         "Decompress " + manifestOf(stopArchive)[2]},
        // The second file at a path finds the first one there, which this
        // run did not vouch for: it is kept aside, whichever was ready first.
        {"two entries of one path",
         buildArchive({{"dup.wav", slow}, {"other.txt", "o"}, {"dup.wav", "second"}}),
         true,
         {"dup.wav", "dup.wav.korvane-save", "other.txt"},
         {"Decompress dup.wav~" + std::to_string(zlibStream("second").size()),
          "Kept [" + content + "/dup.wav] as [" + content + "/dup.wav.korvane-save]",
          "Installing [" + content + "/dup.wav]", "Installation Completed", ""}},
        {"an entry at the path of an earlier file's mono twin",
         buildArchive({{"x _s CS 1.wav", slow}, {"x _c 1.wav", "mine"}}),
         true,
         {"x _c 1.wav", "x _c 1.wav.korvane-save", "x _s CS 1.wav"},
         {"Kept [" + content + "/x _c 1.wav] as [" + content + "/x _c 1.wav.korvane-save]",
          "Installing [" + content + "/x _c 1.wav]", "Installation Completed", ""}},
    };
    struct Pool {
        unsigned threads;
        std::size_t budget;
    };
    const Pool pools[] = {{1, kInflateBudget}, {4, kInflateBudget}, {3, 1}};
    for (const Case& c : cases) {
        if (c.smallDisk && !mountRefused_.empty()) {
            std::printf("case \"%s\" skipped: %s\n", c.name, mountRefused_.c_str());
            continue;
        }
        std::optional<Outcome> first;
        for (const Pool& pool : pools) {
            folders_.content = c.smallDisk ? fs_.dir() + "/Content" : root_ + "/Content";
            const Outcome out = installWith(c.archive, pool.threads, pool.budget, c.stopAt);
            const std::string where = std::string(c.name) + ", " + std::to_string(pool.threads) + " threads";
            EXPECT_EQ(out.ok, c.ok) << where;
            EXPECT_EQ(out.files, c.files) << where;
            if (!c.wholeLog.empty()) {
                EXPECT_EQ(out.log, c.wholeLog) << where;
            }
            ASSERT_GE(out.log.size(), c.tail.size()) << where;
            EXPECT_THAT(std::vector<std::string>(out.log.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                                 out.log.end()),
                        ElementsAreArray(c.tail))
                << where;
            if (c.ok) {
                EXPECT_EQ(out.errors, "") << where;
            } else {
                EXPECT_FALSE(out.errors.empty()) << where;
            }
            if (!first) {
                first = out;
            } else {
                EXPECT_TRUE(out == *first) << where << ": differs from one thread";
            }
        }
    }
}

} // namespace
} // namespace km::test
