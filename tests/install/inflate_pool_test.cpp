// The pool hands entries back in order whatever order they finish in, keeps
// within its budget, and leaves to the caller what it cannot hold.
#include "install/inflate_pool.h"
#include "local/file_io.h"

#include "install_fixture.h"
#include "testkit/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

namespace km::test {
namespace {

using namespace std::chrono_literals;

class InflatePoolTest : public InstallTest {
protected:
    // An archive of `entries` (no manifest needed: the pool is given the
    // places of the entries) and those places.
    std::vector<ArchiveReader::Extent> saveEntries(const std::vector<std::string>& streams) {
        std::string bytes;
        std::vector<ArchiveReader::Extent> extents;
        for (const std::string& s : streams) {
            extents.push_back({bytes.size(), s.size()});
            bytes += s;
        }
        path_ = saveArchive("entries.bin", bytes);
        return extents;
    }
    std::string path_;
};

TEST_F(InflatePoolTest, EntriesComeBackInOrderWithinTheBudget) {
    std::vector<std::string> plain;
    std::vector<std::string> streams;
    for (int i = 0; i < 120; ++i) {
        // Sizes vary so that entries finish out of order.
        plain.push_back(
            std::string(static_cast<std::size_t>(i % 7) * 20000, static_cast<char>('a' + i % 26)) +
            std::to_string(i));
        streams.push_back(zlibStream(plain.back()));
    }
    const auto extents = saveEntries(streams);
    ArchiveReader reader(path_);
    struct Case {
        unsigned threads;
        std::size_t budget;
    };
    // A budget of one byte lets one entry in memory at a time; entries
    // that outgrow their first try then find no room while others wait
    // their turn, and are left to the caller.
    for (const Case c : {Case{1, kInflateBudget}, Case{4, kInflateBudget}, Case{4, 1}, Case{3, 300000}}) {
        InflatePool pool(reader, extents, kStreamThreshold, c.budget, c.threads);
        std::size_t whole = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const InflatePool::Result r = pool.take();
            if (r.ok) {
                ++whole;
                ASSERT_EQ(r.output.view(), plain[i]) << c.threads << " " << c.budget << " entry " << i;
            }
            EXPECT_FALSE(r.error);
            pool.release(r);
        }
        EXPECT_EQ(pool.inflatedCount(), plain.size());
        if (c.budget == kInflateBudget) {
            EXPECT_EQ(whole, plain.size()) << c.threads;
        }
        // Entries and the buffers the threads keep, counted together.
        if (c.budget > 1) {
            EXPECT_LE(pool.peakBytesInUse(), c.budget) << c.threads << " " << c.budget;
        }
    }
}

TEST_F(InflatePoolTest, LaterEntriesInflateWhileAnEarlierOneWaitsItsTurn) {
    std::string corrupt = zlibStream(std::string(5000, 'c'));
    corrupt[5] = static_cast<char>(corrupt[5] ^ 0x5A);
    const std::string big(200000, 'b'); // more than the first try of its compressed size
    const auto extents = saveEntries(
        {zlibStream("first"), corrupt, zlibStream("after 1"), zlibStream(big), zlibStream("after 3")});
    ArchiveReader reader(path_);
    InflatePool pool(reader, extents, kStreamThreshold, kInflateBudget, 2);
    const InflatePool::Result first = pool.take();
    EXPECT_EQ(first.output.view(), "first");
    pool.release(first);
    // Every later entry is inflated before the damaged one is taken.
    ASSERT_TRUE(waitFor(
        10s, [&] { return pool.inflatedCount() == extents.size(); }, 1ms))
        << pool.inflatedCount() << " of " << extents.size() << " inflated";
    const InflatePool::Result damaged = pool.take();
    EXPECT_FALSE(damaged.ok); // left to the streamed path, which names the error
    EXPECT_FALSE(damaged.error);
    pool.release(damaged);
    const char* rest[] = {"after 1", nullptr, "after 3"};
    for (const char* expected : rest) {
        const InflatePool::Result r = pool.take();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.output.view(), expected ? std::string(expected) : big);
        pool.release(r);
    }
}

TEST_F(InflatePoolTest, WhatDoesNotFitIsLeftToTheCaller) {
    // Bombs of 4 MiB each from a few kB, beyond their first try.
    const std::string bomb = zlibStream(std::string(4 << 20, '\0'));
    const auto extents = saveEntries({bomb, bomb, bomb});
    ArchiveReader reader(path_);
    enum Expect { all, none, some };
    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t budget;
        unsigned threads;
        Expect inflated;
    };
    const std::size_t mib = std::size_t{1} << 20;
    const Case cases[] = {
        {"room for all", 8 * mib, 64 * mib, 1, all},
        {"over the entry limit", 1 * mib, 64 * mib, 3, none},
        // Room for one whole limit at a time: later ones may be refused.
        {"over the budget", 8 * mib, 6 * mib, 3, some},
    };
    for (const Case& c : cases) {
        InflatePool pool(reader, extents, c.limit, c.budget, c.threads);
        for (std::size_t i = 0; i < extents.size(); ++i) {
            const InflatePool::Result r = pool.take();
            EXPECT_FALSE(r.error) << c.name;
            if (c.inflated != some) {
                EXPECT_EQ(r.ok, c.inflated == all) << c.name << " " << i;
            }
            if (r.ok) {
                EXPECT_EQ(r.output.view(), std::string(4 << 20, '\0')) << c.name;
            }
            pool.release(r);
        }
    }
}

TEST_F(InflatePoolTest, LargeOutputsGivenBackAreInflatedIntoAgain) {
    // Entries of 400 kB that compress to about three quarters, as sound
    // does: each output fills most of its buffer, so the buffer leaves the
    // inflater with it and comes back on release.
    std::mt19937 random(24);
    std::vector<std::string> plain;
    std::vector<std::string> streams;
    for (int i = 0; i < 16; ++i) {
        std::string bytes(400000, '\0');
        for (std::size_t at = 0; at < bytes.size() * 3 / 4; ++at) {
            bytes[at] = static_cast<char>(random() & 0xFF);
        }
        plain.push_back(bytes);
        streams.push_back(zlibStream(bytes));
    }
    const auto extents = saveEntries(streams);
    ArchiveReader reader(path_);
    struct Case {
        const char* name;
        unsigned threads;
        std::size_t budget;
        bool giveBack; // release with a result the pool may take the buffer from
    };
    // The budgets hold back the start of later entries until earlier ones
    // are released, and each entry is taken only once the pool's threads
    // have inflated it: later entries then start where a given-back buffer
    // waits, whichever thread runs first. (An entry that take() has to
    // inflate itself never uses a spare.)
    const Case cases[] = {
        // One byte: one entry in memory at a time.
        {"one thread", 1, 1, true},
        {"three threads", 3, 1, true},
        // Room for two entries: spares make way for entries to start.
        {"a tight budget", 3, 2 * 1024 * 1024, true},
        {"released as const", 2, 1, false},
    };
    for (const Case& c : cases) {
        InflatePool pool(reader, extents, kStreamThreshold, c.budget, c.threads);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Entries start in order, and all before i are released: i is
            // started once more than i are inflated.
            ASSERT_TRUE(waitFor(
                10s, [&] { return pool.inflatedCount() > i; }, 1ms))
                << c.name << " entry " << i;
            InflatePool::Result r = pool.take();
            ASSERT_TRUE(r.ok) << c.name << " entry " << i;
            ASSERT_EQ(r.output.view(), plain[i]) << c.name << " entry " << i;
            if (c.giveBack) {
                pool.release(r);
            } else {
                pool.release(std::as_const(r));
            }
        }
        if (c.giveBack) {
            EXPECT_GT(pool.recycledCount(), 0u) << c.name;
        } else {
            EXPECT_EQ(pool.recycledCount(), 0u) << c.name;
        }
    }
}

// Entries written ahead (the Finish step drops their bytes) stop at a bound
// of inflated bytes, not only of entries: beyond what the disk guard lets
// files be written ahead, each would be kept in memory for its turn.
TEST_F(InflatePoolTest, EntriesAheadStopAtTheirBytes) {
    constexpr std::size_t kEntryBytes = std::size_t{4} << 20;
    constexpr unsigned kThreads = 4;
    const std::vector<std::string> streams(48, zlibStream(std::string(kEntryBytes, '\0')));
    const auto extents = saveEntries(streams);
    ArchiveReader reader(path_);
    std::atomic<std::size_t> written{0};
    InflatePool pool(reader, extents, kStreamThreshold, kInflateBudget, kThreads,
                     [&written](std::size_t, InflatePool::Result&) {
                         ++written;
                         return false;
                     });
    const std::size_t mostAhead = InflatePool::kMostAheadBytes / kEntryBytes;
    ASSERT_TRUE(waitFor(
        10s, [&] { return pool.inflatedCount() >= mostAhead; }, 1ms));
    // The threads stop there, give or take the entries they had started.
    EXPECT_FALSE(waitFor(
        300ms, [&] { return pool.inflatedCount() > mostAhead + kThreads; }, 1ms))
        << pool.inflatedCount() << " entries inflated ahead";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const InflatePool::Result r = pool.take();
        EXPECT_TRUE(r.ok) << i;
        pool.release(r);
    }
    EXPECT_EQ(written.load(), streams.size());
}

TEST_F(InflatePoolTest, ReadErrorsComeWithTheirEntry) {
    auto extents = saveEntries({zlibStream("one"), zlibStream("two")});
    extents.push_back({extents.back().offset, 1000}); // past the end of the file
    extents.push_back(extents[0]);
    ArchiveReader reader(path_);
    InflatePool pool(reader, extents, kStreamThreshold, kInflateBudget, 2);
    for (int i = 0; i < 4; ++i) {
        const InflatePool::Result r = pool.take();
        EXPECT_EQ(static_cast<bool>(r.error), i == 2) << i;
        if (r.error) {
            EXPECT_THROW(std::rethrow_exception(r.error), StreamReadError);
        }
        pool.release(r);
    }
}

TEST_F(InflatePoolTest, DroppedUntakenWithoutWaiting) {
    std::vector<std::string> streams(2000, zlibStream(std::string(3000, 'x')));
    const auto extents = saveEntries(streams);
    ArchiveReader reader(path_);
    auto* pool = new InflatePool(reader, extents, kStreamThreshold, 100000, 4);
    const InflatePool::Result r = pool->take();
    EXPECT_TRUE(r.ok);
    pool->release(r);
    // The destructor stops threads waiting for room and ones still working;
    // one that waited for the entries nobody takes would never return.
    std::atomic<bool> destroyed{false};
    std::thread dropper([pool, &destroyed] {
        delete pool;
        destroyed = true;
    });
    if (!waitFor(
            10s, [&] { return destroyed.load(); }, 1ms)) {
        // The pool and its threads stay as they are: the test fails, and
        // the process ends them.
        dropper.detach();
        FAIL() << "the pool's destructor did not return within 10 s";
    }
    dropper.join();
}

} // namespace
} // namespace km::test
