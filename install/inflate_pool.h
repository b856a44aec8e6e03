// Inflates the small entries of a package archive ahead of their turn, on a
// fixed pool of threads, and hands them back strictly in manifest order, at
// most a few thousand entries ahead of the one handed out last.
// Entries in memory (inflating or waiting for their turn) and the buffers
// each thread keeps between entries (the compressed bytes, the inflater's
// output) stay within a byte budget: an entry starts only when its first try
// fits, a thread that must wait gives its buffers up, and an entry that
// needs more than its first try and finds no room is left to the caller's
// streamed path.
#pragma once

#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/staged_write.h"
#include "local/disk_space.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace km {

// Threads for inflating (and writing): the cores this process may run on.
unsigned inflateThreadCount();

class InflatePool {
public:
    struct Result {
        bool ok = false; // inflated whole into `output`; else the entry goes streamed
        EntryInflater::Output output;
        std::exception_ptr error;            // reading the archive failed
        std::size_t charge = 0;              // bytes held against the budget until release
        std::size_t inflated = 0;            // its inflated size, counted as ahead until taken
        std::unique_ptr<StagedWrite> staged; // set by the Finish step: written ahead
    };

    // Inflated bytes of the entries done and not taken, at most (give or
    // take the entries in flight): files written ahead stay within what the
    // disk guard lets them claim ahead (half its room), with room to spare.
    static constexpr std::size_t kMostAheadBytes = DiskSpaceGuard::kAheadRoom / 4;

    // Run on the thread that inflated the entry, `job` its index in `jobs`,
    // before it is handed out: it may write the entry ahead. False when the
    // inflated bytes are no longer needed: the thread then keeps the buffer
    // for its next entry.
    using Finish = std::function<bool(std::size_t job, Result& result)>;

    // `jobs`: where each entry's compressed bytes lie, in manifest order.
    // An entry is kept in memory up to `entryLimit` inflated bytes.
    InflatePool(const ArchiveReader& reader, std::vector<ArchiveReader::Extent> jobs, std::size_t entryLimit,
                std::size_t budget, unsigned threads, Finish finish = {});
    ~InflatePool(); // stops the threads; entries not taken are dropped
    InflatePool(const InflatePool&) = delete;
    InflatePool& operator=(const InflatePool&) = delete;

    // The next entry in order, waiting for it. Every call must be matched by
    // release() of its result once its bytes are no longer needed.
    Result take();
    void release(const Result& result);
    // Like release, but a large output buffer is kept (still counted against
    // the budget) for a later entry to inflate into: a fresh buffer would
    // cost a page fault for every page it is written to.
    void release(Result& result);

    // Entries inflated so far (taken or not).
    std::size_t inflatedCount() const;
    // The bytes counted against the budget now, and the most so far.
    std::size_t bytesInUse() const;
    std::size_t peakBytesInUse() const;
    // Entries inflated into a buffer that an earlier entry gave back.
    std::size_t recycledCount() const;

private:
    void work();
    Result inflateOne(const ArchiveReader::Extent& extent, std::size_t& reserved, EntryInflater& inflater,
                      std::vector<std::uint8_t>& compressed);
    // The Finish step of entry `job`, its bytes back to `inflater` when done with.
    void finish(std::size_t job, Result& result, EntryInflater& inflater) const;
    // Under the lock: a spare buffer fit for the entry's first try, or none;
    // `reserved` then covers it. Spares beyond the budget go to `dropped`.
    EntryInflater::Output spareFor(const ArchiveReader::Extent& extent, std::size_t& reserved,
                                   std::vector<EntryInflater::Output>& dropped);
    // Under the lock: gives up spares until `more` bytes fit the budget.
    void dropSpares(std::size_t more, std::vector<EntryInflater::Output>& dropped);
    std::size_t firstTry(const ArchiveReader::Extent& extent) const;
    // Under the lock: the entry the taker waits for is done, and so are the
    // next few or every one started.
    bool takerMayGo() const;
    // Under the lock: threads wait far ahead, and the taker has come
    // halfway to them, so that they are woken together, not per entry.
    bool aheadDrained() const;
    // Under the lock: after reserved_ grew.
    void notePeak() { peak_ = std::max(peak_, reserved_); }
    // The buffers a thread keeps between entries.
    static std::size_t heldBy(const EntryInflater& inflater, const std::vector<std::uint8_t>& compressed) {
        return inflater.capacity() + compressed.capacity();
    }

    const ArchiveReader& reader_;
    const std::vector<ArchiveReader::Extent> jobs_;
    const std::size_t entryLimit_;
    const std::size_t budget_;
    const Finish finish_;

    mutable std::mutex mutex_;
    std::condition_variable roomFreed_;  // workers wait for budget
    std::condition_variable aheadFreed_; // workers far ahead wait for the taker
    std::condition_variable entryDone_;  // the taker waits for its entry
    // The slots of the entries started and not taken, in order: entry
    // firstSlot_ first. Only entries in flight take memory.
    std::deque<Result> results_;
    std::deque<char> done_;
    std::size_t firstSlot_ = 0;
    std::size_t nextJob_ = 0;    // the next entry a worker starts
    std::size_t nextTake_ = 0;   // the next entry handed out
    std::size_t reserved_ = 0;   // bytes held by entries started and not released, and by threads
    std::size_t aheadBytes_ = 0; // inflated bytes of the entries done and not taken
    unsigned aheadWaiting_ = 0;  // threads waiting on aheadFreed_
    bool takerWaiting_ = false;  // take() waits on entryDone_
    std::size_t peak_ = 0;
    std::size_t inflated_ = 0;
    std::vector<EntryInflater::Output> spares_; // buffers given back, at most one per thread
    std::size_t spareBytes_ = 0;                // their capacity, part of reserved_
    std::size_t recycled_ = 0;
    bool stopping_ = false;
    EntryInflater takerInflater_; // for entries take() inflates itself
    std::vector<std::uint8_t> takerCompressed_;
    std::size_t takerHeld_ = 0;        // their buffers, part of reserved_
    std::vector<std::thread> threads_; // last: started once the rest is ready
};

} // namespace km
