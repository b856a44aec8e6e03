#include "install/inflate_pool.h"

#include <algorithm>
#include <malloc.h>
#include <sched.h>
#include <system_error>

namespace km {
namespace {

// The threads also write the entries, so that more than the cores keeps the
// cores busy while a write waits; beyond this the budget holds them up.
constexpr unsigned kMostThreads = 64;
// The smallest output buffer the inflater takes (see inflateWithin).
constexpr std::size_t kSmallestOutput = std::size_t{64} * 1024;
// Counted for every entry held, so that a long run of empty entries still
// counts against the budget.
constexpr std::size_t kEntryOverhead = 256;
constexpr std::size_t kEntriesPerThread = 4;
// Entries started ahead of the next one taken, at most: what an entry
// written ahead keeps until its turn (its paths, its writer) is small, but a
// long run of tiny entries would add up.
constexpr std::size_t kMostAhead = 4096;
// A taker that waits is woken once this many entries in a row are ready (or
// every entry started is): waking it costs more than it then has to do for
// one entry.
constexpr std::size_t kTakerBatch = 8;
// Smaller outputs are copied out of the inflater's own buffer (see
// EntryInflater::takeOutput) and are not worth keeping.
constexpr std::size_t kSmallestSpare = std::size_t{256} * 1024;

// glibc raises its mmap threshold each time a large block is freed; from
// then on blocks of that size come from the threads' arenas and stay with
// the process when freed, one set per thread. With the threshold fixed, the
// pool's buffers go back to the system when freed, so that what the budget
// counts is what the process holds.
constexpr int kMapThreshold = 1 << 20;
void fixMapThreshold() {
    static const bool fixed = ::mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 1;
    (void)fixed;
}

// What an entry written ahead keeps until its turn: its paths, the writer.
constexpr std::size_t kStagedOverhead = 1024;

std::size_t chargeFor(const InflatePool::Result& result) {
    return kEntryOverhead + (result.staged ? kStagedOverhead : 0) + (result.ok ? result.output.capacity : 0);
}

} // namespace

unsigned inflateThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = CPU_COUNT(&set);
    }
    if (cores <= 0) {
        cores = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp<unsigned>(static_cast<unsigned>(std::max(cores, 1)), 1, kMostThreads);
}

InflatePool::InflatePool(const ArchiveReader& reader, std::vector<ArchiveReader::Extent> jobs,
                         std::size_t entryLimit, std::size_t budget, unsigned threads, Finish finish)
    : reader_(reader), jobs_(std::move(jobs)), entryLimit_(std::max(entryLimit, kSmallestOutput)),
      budget_(budget), finish_(std::move(finish)) {
    fixMapThreshold();
    // A thread for every few entries at most: a package of a few entries
    // gains nothing from more, and each thread costs memory of its own.
    const std::size_t count = std::min<std::size_t>(
        std::max(threads, 1u), std::max<std::size_t>(jobs_.size() / kEntriesPerThread, 1));
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // fewer threads; take() inflates what none of them starts
        }
    }
}

InflatePool::~InflatePool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    roomFreed_.notify_all();
    aheadFreed_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

std::size_t InflatePool::firstTry(const ArchiveReader::Extent& extent) const {
    // Audio compresses poorly: twice the compressed size mostly holds it.
    const auto size = static_cast<std::size_t>(extent.size);
    return size + std::clamp(size * 2, kSmallestOutput, entryLimit_);
}

InflatePool::Result InflatePool::inflateOne(const ArchiveReader::Extent& extent, std::size_t& reserved,
                                            EntryInflater& inflater, std::vector<std::uint8_t>& compressed) {
    Result result;
    try {
        const auto size = static_cast<std::size_t>(extent.size);
        if (compressed.size() < size) {
            compressed.reserve(size); // exactly: the capacity is counted as held
            compressed.resize(size);
        }
        reader_.readAt(extent.offset, compressed.data(), size);
        const std::span<const std::uint8_t> input(compressed.data(), size);
        std::size_t room = reserved - size;
        EntryInflater::Attempt attempt = inflater.inflateInto(input, room);
        while (attempt == EntryInflater::Attempt::needsMore && room < entryLimit_) {
            // Four times the room each step, while the budget has it now:
            // waiting here could hold up entries before this one.
            const std::size_t more = std::min(room * 4, entryLimit_) - room;
            std::vector<EntryInflater::Output> dropped;
            {
                const std::lock_guard lock(mutex_);
                dropSpares(more, dropped);
                if (reserved_ + more > budget_ && reserved_ - spareBytes_ != reserved) {
                    break;
                }
                reserved_ += more;
                notePeak();
            }
            reserved += more;
            room += more;
            attempt = inflater.inflateInto(input, room);
        }
        result.ok = attempt == EntryInflater::Attempt::inflated;
        if (result.ok) {
            result.inflated = inflater.output().size();
            // A small output is copied out while the inflater keeps its
            // buffer: the copy needs room of its own, or the buffer goes.
            const std::size_t length = inflater.output().size();
            // With a Finish step the thread writes the bytes at once and
            // keeps its buffer: no copy, and no block of a thread's own heap
            // freed by another.
            bool copy = !finish_ && length < inflater.capacity() / 2;
            const std::size_t after = heldBy(inflater, compressed) + length + kEntryOverhead;
            if (copy && after > reserved) {
                const std::lock_guard lock(mutex_);
                copy = reserved_ + (after - reserved) <= budget_;
                if (copy) {
                    reserved_ += after - reserved;
                    reserved = after;
                    notePeak();
                }
            }
            result.output = inflater.takeOutput(copy);
        }
    } catch (...) {
        result.ok = false;
        result.error = std::current_exception();
    }
    return result;
}

void InflatePool::finish(std::size_t job, Result& result, EntryInflater& inflater) const {
    if (!finish_ || !result.ok || finish_(job, result))
        return;
    inflater.recycle(std::move(result.output));
    result.output = {};
}

void InflatePool::work() {
    std::size_t held = 0; // this thread's buffers between entries, part of reserved_
    try {
        EntryInflater inflater;
        std::vector<std::uint8_t> compressed; // reused between entries
        for (;;) {
            std::size_t index = 0;
            std::size_t reserved = 0;
            EntryInflater::Output spare;
            std::vector<EntryInflater::Output> dropped;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (stopping_ || nextJob_ == jobs_.size()) {
                        reserved_ -= held;
                        held = 0;
                        return;
                    }
                    // Spares count as room: they are given up when it is
                    // needed. The thread's own buffers serve the entry.
                    const std::size_t busy = reserved_ - spareBytes_;
                    const std::size_t need = firstTry(jobs_[nextJob_]);
                    if (nextJob_ >= nextTake_ + kMostAhead || aheadBytes_ >= kMostAheadBytes) {
                        // Far enough ahead: the thread waits for the taker,
                        // keeping its buffers for its next entry.
                        ++aheadWaiting_;
                        aheadFreed_.wait(lock);
                        --aheadWaiting_;
                        continue;
                    }
                    if (busy == held || busy + (need > held ? need - held : 0) <= budget_) {
                        break;
                    }
                    if (held > 0) {
                        // Waiting, the thread gives its buffers up for others.
                        inflater.releaseBuffer();
                        std::vector<std::uint8_t>().swap(compressed);
                        reserved_ -= held;
                        held = 0;
                        roomFreed_.notify_all();
                        continue;
                    }
                    roomFreed_.wait(lock);
                }
                results_.emplace_back(); // before the count: a throw leaves the job to others
                done_.push_back(0);
                index = nextJob_++;
                reserved = std::max(firstTry(jobs_[index]), held);
                reserved_ -= held; // from here on part of the entry's reservation
                held = 0;
                spare = spareFor(jobs_[index], reserved, dropped);
                notePeak();
            }
            dropped.clear();
            if (spare.bytes) {
                inflater.recycle(std::move(spare));
            }
            Result result = inflateOne(jobs_[index], reserved, inflater, compressed);
            finish(index, result, inflater);
            bool wakeTaker = false;
            {
                const std::lock_guard lock(mutex_);
                result.charge = chargeFor(result);
                held = heldBy(inflater, compressed);
                reserved_ = reserved_ - reserved + result.charge + held;
                notePeak();
                aheadBytes_ += result.inflated;
                results_[index - firstSlot_] = std::move(result);
                done_[index - firstSlot_] = 1;
                ++inflated_;
                wakeTaker = takerWaiting_ && takerMayGo();
            }
            if (wakeTaker)
                entryDone_.notify_one();
            roomFreed_.notify_all();
        }
    } catch (...) {
        // Only the inflater's own allocation can fail here: the entries this
        // thread would have taken are left to the others or to take().
        const std::lock_guard lock(mutex_);
        reserved_ -= held;
    }
}

EntryInflater::Output InflatePool::spareFor(const ArchiveReader::Extent& extent, std::size_t& reserved,
                                            std::vector<EntryInflater::Output>& dropped) {
    // The smallest spare of at least three quarters of the first try: the
    // try then takes the spare's size, and reserved_ holds its bytes already.
    const std::size_t room = reserved - static_cast<std::size_t>(extent.size);
    auto fit = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (it->capacity >= room - room / 4 && (fit == spares_.end() || it->capacity < fit->capacity)) {
            fit = it;
        }
    }
    EntryInflater::Output spare;
    if (fit != spares_.end()) {
        spare = std::move(*fit);
        spares_.erase(fit);
        spareBytes_ -= spare.capacity;
        reserved = static_cast<std::size_t>(extent.size) + spare.capacity;
        reserved_ += reserved - spare.capacity;
        ++recycled_;
    } else {
        reserved_ += reserved;
    }
    dropSpares(0, dropped);
    return spare;
}

void InflatePool::dropSpares(std::size_t more, std::vector<EntryInflater::Output>& dropped) {
    while (reserved_ + more > budget_ && !spares_.empty()) {
        spareBytes_ -= spares_.back().capacity;
        reserved_ -= spares_.back().capacity;
        dropped.push_back(std::move(spares_.back()));
        spares_.pop_back();
    }
}

bool InflatePool::takerMayGo() const {
    std::size_t run = 0;
    while (run < done_.size() && run < kTakerBatch && done_[run])
        ++run;
    return run > 0 && (run == kTakerBatch || run == done_.size());
}

bool InflatePool::aheadDrained() const {
    return aheadWaiting_ > 0 && nextJob_ < nextTake_ + kMostAhead / 2 && aheadBytes_ < kMostAheadBytes / 2;
}

InflatePool::Result InflatePool::take() {
    std::unique_lock lock(mutex_);
    const std::size_t index = nextTake_++;
    // Started entries have their slots from firstSlot_ on; this one is the first.
    if (nextJob_ > index && !done_.front()) {
        takerWaiting_ = true;
        entryDone_.wait(lock, [&] { return takerMayGo(); });
        takerWaiting_ = false;
    }
    if (nextJob_ > index) {
        Result result = std::move(results_.front());
        results_.pop_front();
        done_.pop_front();
        ++firstSlot_;
        aheadBytes_ -= result.inflated;
        const bool wake = aheadDrained();
        lock.unlock();
        if (wake)
            aheadFreed_.notify_all();
        return result;
    }
    // Not started: no thread is free for it (or none is left), and the
    // caller would only wait, so it inflates the entry itself.
    nextJob_ = index + 1;
    firstSlot_ = index + 1;
    if (aheadDrained())
        aheadFreed_.notify_all();
    std::size_t reserved = std::max(firstTry(jobs_[index]), takerHeld_);
    reserved_ = reserved_ - takerHeld_ + reserved;
    takerHeld_ = 0;
    notePeak();
    lock.unlock();
    Result result = inflateOne(jobs_[index], reserved, takerInflater_, takerCompressed_);
    finish(index, result, takerInflater_);
    lock.lock();
    result.charge = chargeFor(result);
    takerHeld_ = heldBy(takerInflater_, takerCompressed_);
    reserved_ = reserved_ - reserved + result.charge + takerHeld_;
    notePeak();
    ++inflated_;
    return result;
}

void InflatePool::release(const Result& result) {
    {
        const std::lock_guard lock(mutex_);
        reserved_ -= result.charge;
    }
    roomFreed_.notify_all();
}

void InflatePool::release(Result& result) {
    std::vector<EntryInflater::Output> dropped;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t capacity = result.ok ? result.output.capacity : 0;
        if (capacity >= kSmallestSpare && !threads_.empty()) {
            // At most one spare per thread: the smallest makes way.
            auto smallest =
                std::min_element(spares_.begin(), spares_.end(),
                                 [](const auto& a, const auto& b) { return a.capacity < b.capacity; });
            if (spares_.size() >= threads_.size() && smallest->capacity < capacity) {
                spareBytes_ -= smallest->capacity;
                reserved_ -= smallest->capacity;
                dropped.push_back(std::move(*smallest));
                spares_.erase(smallest);
            }
        }
        if (capacity >= kSmallestSpare && spares_.size() < threads_.size()) {
            reserved_ -= result.charge - capacity;
            spareBytes_ += capacity;
            spares_.push_back(std::move(result.output));
            result.output = {};
        } else {
            reserved_ -= result.charge;
        }
        result.charge = 0;
    }
    roomFreed_.notify_all();
}

std::size_t InflatePool::inflatedCount() const {
    const std::lock_guard lock(mutex_);
    return inflated_;
}

std::size_t InflatePool::bytesInUse() const {
    const std::lock_guard lock(mutex_);
    return reserved_;
}

std::size_t InflatePool::peakBytesInUse() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t InflatePool::recycledCount() const {
    const std::lock_guard lock(mutex_);
    return recycled_;
}

} // namespace km
