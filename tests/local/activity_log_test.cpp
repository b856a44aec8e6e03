/*
 * Drives one log object through open, write and close, and reads the file back to check what
 * reached the disk. The tests cover reopening, bad UTF-8, calls made in the wrong state, and a
 * close that races with several writers. The path comes from the fixture, inside a temporary
 * folder, and a write while the log is not open must throw IoError.
 */
#include "local/activity_log.h"
#include "local/file_io.h"
#include "testkit/temp_folder.h"
#include "testkit/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace km {
namespace {

class ActivityLogTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        path_ = dir_ + "/log.txt";
    }

    std::string path_;
};

TEST_F(ActivityLogTest, EachRunStartsAfreshAndLinesAreOnDiskWhenWriteReturns) {
    ActivityLog log;
    log.open(path_);
    log.write("first run");
    log.close();

    log.open(path_);
    log.write("[QUENDAL-KM 1.1.7]");
    // Readable by anyone as soon as the call returns, before close.
    EXPECT_EQ(readWholeFile(path_), "[QUENDAL-KM 1.1.7]\n");
    log.write("");
    log.write("Grüße, Ωmega");
    log.write("two\nlines");
    log.close();

    // The literal is split after \x9F because the next letter, e, is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(readWholeFile(path_), "[QUENDAL-KM 1.1.7]\n\nGr\xC3\xBC\xC3\x9F"
                                    "e, \xCE\xA9mega\ntwo\nlines\n");
}

TEST_F(ActivityLogTest, TheFileIsValidUtf8WhateverTheLinesHold) {
    ActivityLog log;
    log.open(path_);
    // 0xE9 opens a three-byte sequence that '.' cannot continue, so that one byte is replaced and
    // the '.' stays.
    log.write("Decompress Caf\xE9.txt~12");     // a Latin-1 letter
    log.write("Installing [/x/\xC3\xA9\xC3]");  // a sequence cut short
    log.write("\xED\xA0\x80 \xF0\x9F\x8E\xB5"); // an encoded surrogate, then a valid character
    log.close();
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(readWholeFile(path_), "Decompress Caf" + r + ".txt~12\nInstalling [/x/\xC3\xA9" + r + "]\n" +
                                        r + r + r + " \xF0\x9F\x8E\xB5\n");
}

TEST_F(ActivityLogTest, WritesFailWhenOpenFailedOrAfterClose) {
    ActivityLog log;
    log.open(dir_ + "/missing/folder/log.txt"); // silent
    EXPECT_FALSE(log.isOpen());
    EXPECT_THROW(log.write("x"), IoError);

    log.open(path_);
    log.write("kept");
    log.close();
    EXPECT_THROW(log.write("late"), IoError);
    EXPECT_THROW(log.close(), IoError);
    EXPECT_EQ(readWholeFile(path_), "kept\n");
}

TEST_F(ActivityLogTest, LinesStayWholeWhenTheLogClosesDuringWrites) {
    ActivityLog log;
    log.open(path_);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::atomic<int> written{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string line(300, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i) {
                try {
                    log.write(line);
                    ++written;
                } catch (const IoError&) {
                    ++failures;
                }
            }
        });
    }
    // Closed while the writers are under way: some lines in, most to come.
    const bool started = test::waitFor(
        std::chrono::seconds(10), [&] { return written.load() >= 100; }, std::chrono::milliseconds(0));
    log.close();
    // Not an ASSERT: returning here would destroy threads that are still joinable, which ends the
    // whole process.
    EXPECT_TRUE(started) << "the writers did not start within 10 s";
    for (auto& th : threads) {
        th.join();
    }

    std::string text = readWholeFile(path_);
    ASSERT_FALSE(text.empty());
    // The loop below relies on this newline: without it find would give npos, and end + 1 would
    // wrap to 0, back to the first line.
    ASSERT_EQ(text.back(), '\n');
    std::size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), 300u) << "torn line " << lines;
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line " << lines;
        start = end + 1;
        ++lines;
    }
    // Each of the 8000 writes must either leave one whole line or throw: 2500 lines on disk need
    // 5500 failures.
    EXPECT_EQ(lines + failures.load(), kThreads * 2000);
}

} // namespace
} // namespace km
