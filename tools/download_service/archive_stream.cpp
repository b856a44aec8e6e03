/*
 * Sends a reply body in chunks, one per call, and acts out the transfer faults on the way. Each
 * call finds the piece holding the offset, fills the shared buffer from text or from the file,
 * writes it and then waits if a rate is set. The position in the pieces only moves forward, so
 * offsets must not go back. The running byte count and the start time together drive the pacing.
 */
#include "tools/download_service/archive_stream.h"

#include "tools/download_service/service_reply.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace km::service {
namespace {

constexpr size_t kChunk = 1 << 20;

} // namespace

bool ArchiveStream::sendFrom(uint64_t offset, uint64_t limit, httplib::DataSink& sink) {
    // The cut is tested before the stall, so when both name the same offset the connection closes
    // at once.
    if (stopping_ || (faults_.cutAfter && offset >= *faults_.cutAfter)) {
        return false;
    }
    if (faults_.stallAfter && offset >= *faults_.stallAfter) {
        // Tests wait for this line instead of guessing when the silence began.
        logLine("silent after " + std::to_string(offset) + " bytes\n");
        holdSilence(stopping_);
        return false;
    }
    // The body is sent in order: the piece that holds `offset` is at or after the last one.
    while (current_ < pieces_.size() && offset >= pieceStart_ + pieces_[current_].length) {
        pieceStart_ += pieces_[current_].length;
        ++current_;
    }
    if (current_ >= pieces_.size() || offset < pieceStart_) {
        return false;
    }
    const BodyPiece& piece = pieces_[current_];
    const uint64_t within = offset - pieceStart_;
    uint64_t n = std::min<uint64_t>({limit, piece.length - within, chunkSize()});
    // Chunks end exactly at a fault's offset; the checks above keep the subtraction from wrapping.
    // With cut=1500000 the calls send 1048576 and 451424 bytes, and the third returns false.
    for (const std::optional<uint64_t>& end : {faults_.cutAfter, faults_.stallAfter}) {
        if (end) {
            n = std::min<uint64_t>(n, *end - offset);
        }
    }
    if (buffer_.empty()) {
        buffer_.resize(chunkSize());
        started_ = std::chrono::steady_clock::now();
    }
    ssize_t got = 0;
    if (!piece.text.empty()) {
        std::memcpy(buffer_.data(), piece.text.data() + within, n);
        got = static_cast<ssize_t>(n);
    } else {
        const uint64_t at = piece.fileOffset + within;
        got = ::pread(fd_.get(), buffer_.data(), n, static_cast<off_t>(at));
        // Past the end of the file pread gives 0, which would end the connection below, so zeros
        // fill the rest.
        if (faults_.longPart && got >= 0 && static_cast<uint64_t>(got) < n) {
            // The bytes a long206 fault adds after the archive's end.
            std::fill(buffer_.begin() + got, buffer_.begin() + static_cast<std::ptrdiff_t>(n), '\0');
            got = static_cast<ssize_t>(n);
        }
        // Compares archive offsets, not body offsets: corrupt=5000 with a read of 2000 bytes at
        // 4000 flips a bit in buffer_[1000].
        if (got > 0 && faults_.corruptAt && *faults_.corruptAt >= at &&
            *faults_.corruptAt < at + static_cast<uint64_t>(got)) {
            buffer_[*faults_.corruptAt - at] ^= 0x01;
        }
    }
    if (got <= 0 || !sink.write(buffer_.data(), static_cast<size_t>(got))) {
        return false;
    }
    sent_ += static_cast<uint64_t>(got);
    streamSent(sent_);
    pace();
    return true;
}

// The lower bound keeps progress possible: rate=10 gives 10 / 20 = 0, raised to 1 byte.
uint64_t ArchiveStream::chunkSize() const {
    // About twenty pieces a second when the bandwidth is limited.
    return faults_.rate ? std::clamp<uint64_t>(faults_.rate / 20, 1, kChunk) : kChunk;
}

void ArchiveStream::pace() {
    if (!faults_.rate) {
        return;
    }
    // The due time comes from the total sent, so slow writes count towards the wait: 5000 bytes at
    // rate=100000 are due 50 ms after the start.
    auto due = started_ + std::chrono::microseconds(sent_ * 1000000 / faults_.rate);
    // Sleeps last at most 100 ms so that a stop is noticed soon.
    while (!stopping_ && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(100)));
    }
}

} // namespace km::service
