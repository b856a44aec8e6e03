// Shared pieces of the installer tests: a temporary home with every folder
// inside it, a reporter that records, the log read back as lines, and
// hand-made archive bytes.
#pragma once

#include "install/archive_writer.h"
#include "install/install_context.h"
#include "install/package_installer.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/text_codec.h"
#include "testkit/noise.h"
#include "testkit/privileged_runner_double.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km::test {

// The text handed in is kept instead of being shown, so a test can read back the last action, the
// errors and the notices. Errors pile up in one string and notices in a list, and nothing here
// clears either between two installs of the same test.
class RecordingReporter : public InstallReporter {
public:
    // onAction is given last_, the text after the cut by utf8Prefix with 255, so a callback sees
    // exactly what lastAction() would return at that moment. An empty onAction is skipped, because
    // calling an empty std::function throws.
    void setLastAction(std::string_view text) override {
        last_ = std::string(utf8Prefix(text, 255));
        if (onAction)
            onAction(last_);
    }
    std::string lastAction() const override { return last_; }
    // The line break goes before each line, not after it: adding "a" and then "b" gives
    // "\r\na\r\nb". An expected value in a test has to start with the break too.
    void addError(std::string_view line) override { errors_ += "\r\n" + std::string(line); }
    void addNotice(PackageNotice notice) override { notices_.push_back(std::move(notice)); }
    const std::string& errors() const { return errors_; }
    const std::vector<PackageNotice>& notices() const { return notices_; }
    // Called with every action as it is set.
    std::function<void(const std::string&)> onAction;

private:
    std::string last_;
    std::string errors_;
    std::vector<PackageNotice> notices_;
};

// The zlib stream of `data`.
inline std::string zlibStream(std::string_view data, int level = 6) {
    // compressBound is the most that compress2 can need for this input, so the call cannot run out
    // of room. size goes in as the room available and comes out as the bytes written, which is
    // what the resize below cuts to.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

// A stream with the preset-dictionary flag set, as zlib writes it.
inline std::string zlibStreamWithDictionary(std::string_view data) {
    // Zeroed so that zalloc, zfree and opaque are null, which makes zlib use its own allocator.
    // deflateInit reads these fields.
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 6), Z_OK);
    const std::string dictionary = "hello dictionary";
    // This has to come after deflateInit and before the first deflate call, since the dictionary's
    // checksum goes into the stream header. An inflater then stops with Z_NEED_DICT until it is
    // given the same dictionary.
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
    // Room for the whole stream in one go: a single deflate with Z_FINISH returns Z_STREAM_END
    // only if everything fits. The fixed 256 covers header and trailer when data is tiny or empty.
    std::string out(256 + data.size() * 2, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Little-endian length, manifest, data area: for malformed archives.
inline std::string rawArchive(std::string_view manifest, std::string_view data,
                              std::optional<std::int32_t> length = std::nullopt) {
    // A given length replaces the manifest's real size, so the two may disagree. Going through
    // uint32_t keeps the bits of a negative one and makes the shifts below well defined: -1 is
    // written as four FF bytes.
    const auto l = static_cast<std::uint32_t>(length.value_or(static_cast<std::int32_t>(manifest.size())));
    std::string out;
    // The lowest byte goes first, whatever the host's byte order: a length of 258 is written as 02
    // 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((l >> (8 * i)) & 0xFF);
    }
    out += manifest;
    out += data;
    return out;
}

// Returns the lines without their LF; a CR before it stays. Text after the last LF is not returned
// but fails the expectation: "a\nb" gives {"a"} and a failure, while an empty text gives no lines
// and passes.
inline std::vector<std::string> splitAtLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(text.substr(start, lf - start));
    }
    EXPECT_EQ(start, text.size()) << "log does not end with a line break";
    return lines;
}

class InstallTest : public TempFolderTest {
protected:
    InstallTest() : TempFolderTest("km-install") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        root_ = dir_;
        // The defaults come from the home folder first, then the content, applications and AAX
        // folders are pointed below root_, so assigning them earlier would be undone here.
        folders_ = Folders::forHome(root_ + "/home", root_ + "/home/Documents");
        folders_.content = folders_.home + "/Content";
        folders_.applications = root_ + "/Applications";
        folders_.aaxSystem = root_ + "/AAX";
        ASSERT_TRUE(makeDirs(folders_.staging));
        ASSERT_TRUE(makeDirs(folders_.aaxSystem));
        log_.open(root_ + "/log.txt");
    }
    // If an assertion in SetUp fails, the log was never opened, yet TearDown still runs; hence the
    // check. The log is closed before the base class tears down the folder its file lies in.
    void TearDown() override {
        if (log_.isOpen()) {
            log_.close();
        }
        TempFolderTest::TearDown();
    }

    InstallContext context() { return InstallContext{folders_, log_, reporter_, runner_}; }

    // Writes an archive file called `name` in the staging folder.
    std::string saveArchive(const std::string& name, std::string_view bytes) {
        const std::string path = folders_.staging + "/" + name;
        writeFileAtomic(path, bytes);
        return path;
    }

    std::vector<std::string> logLines() { return splitAtLf(readWholeFile(root_ + "/log.txt")); }

    std::string root_;
    Folders folders_;
    ActivityLog log_;
    RecordingReporter reporter_;
    platform::PrivilegedRunnerDouble runner_;
};

// Installs archives built in the test and looks at what they left.
class PackageInstallerTest : public InstallTest {
protected:
    // Saves `bytes` as the archive `name` and installs it.
    bool install(const std::string& name, std::string_view bytes) {
        archivePath_ = saveArchive(name, bytes);
        InstallContext ctx = context();
        // Read at each install, so a test that wants another threshold sets streamThreshold_
        // before calling install().
        ctx.streamThreshold = streamThreshold_;
        PackageInstaller installer(ctx);
        return installer.LoadAddon(archivePath_);
    }
    bool install(const std::string& name, const std::vector<ArchiveFile>& files, int level = 6) {
        return install(name, buildArchive(files, level));
    }

    std::string content(const std::string& relative) {
        return readWholeFile(folders_.content + "/" + relative);
    }

    // Every regular file below `folder`, relative to it.
    std::vector<std::string> filesBelow(const std::string& folder) {
        std::vector<std::string> found;
        if (!dirExists(folder)) {
            return found;
        }
        // The iterator does not follow links to folders, and is_directory() does look through
        // them, so such a link is neither entered nor listed. The sort below is needed because the
        // iteration order is unspecified.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (!e.is_directory()) {
                found.push_back(e.path().lexically_relative(folder).generic_string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string archivePath_;
    std::size_t streamThreshold_ = kStreamThreshold;
};

} // namespace km::test
