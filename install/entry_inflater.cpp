/*
 * Inflates zlib streams by two routes that share one decoder object, one reusable buffer and one
 * error text. The whole-entry calls go through inflateFast, which lets libdeflate decode from the
 * start again with a larger buffer until the output fits or the limit is reached. When libdeflate
 * refuses the data, inflate() runs zlib over the same input for a second verdict or an error text.
 * The streaming route hands pieces to a sink, and inflateWithZlib is that route with a sink that
 * fills the buffer. Each new inflation resets length and error, so output must be read or taken
 * before it.
 */
#include "install/entry_inflater.h"

#include <algorithm>
#include <climits>
#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace km {
namespace {

constexpr std::size_t kMinimumOutput = std::size_t{64} * 1024;

// Ends the zlib stream on every way out, exceptions of the sink included.
struct ZlibInflate {
    z_stream stream{};
    // Must stay declared after `stream`: members are initialised in that order, and inflateInit
    // reads the allocator fields zeroed there.
    int init = inflateInit(&stream);
    ~ZlibInflate() {
        if (init == Z_OK) {
            inflateEnd(&stream);
        }
    }
};

} // namespace

EntryInflater::EntryInflater() : decompressor_(libdeflate_alloc_decompressor()) {
    if (decompressor_ == nullptr) {
        throw std::bad_alloc();
    }
}

EntryInflater::~EntryInflater() {
    libdeflate_free_decompressor(decompressor_);
}

bool EntryInflater::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return true;
    }
    // Uninitialised on purpose: the old contents are not needed, and pages
    // that are never written stay out of memory.
    buffer_.reset();
    // Zeroed before the allocation, so a failed one leaves no capacity claimed for a missing
    // buffer.
    capacity_ = 0;
    buffer_.reset(new (std::nothrow) std::uint8_t[capacity]);
    if (!buffer_) {
        return false;
    }
    capacity_ = capacity;
    return true;
}

// With a capacity of 65,536, an output of 10,000 bytes is copied and the buffer stays for the next
// entry; one of 32,768 bytes takes the buffer along.
EntryInflater::Output EntryInflater::takeOutput(bool copySmall) {
    Output out;
    if (copySmall && length_ < capacity_ / 2) {
        // Small entries mostly: the copy is cheaper than holding the rest.
        out.bytes.reset(new std::uint8_t[std::max<std::size_t>(length_, 1)]);
        std::copy_n(buffer_.get(), length_, out.bytes.get());
        out.capacity = length_;
    } else {
        out.bytes = std::move(buffer_);
        out.capacity = capacity_;
        capacity_ = 0;
    }
    out.size = length_;
    length_ = 0;
    return out;
}

void EntryInflater::recycle(Output spare) {
    if (spare.capacity > capacity_) {
        buffer_ = std::move(spare.bytes);
        capacity_ = spare.capacity;
        // The old length described the replaced buffer; output() must not show that many bytes of
        // this one.
        length_ = 0;
    }
}

bool EntryInflater::inflate(std::span<const std::uint8_t> compressed) {
    // A refusal with error_ set means memory ran out, and zlib is then not tried; bad data leaves
    // error_ empty.
    if (inflateFast(compressed, compressed.size() * 2, SIZE_MAX) == Fast::inflated) {
        return true;
    }
    // The fast decoder gives no reason; zlib's own run names the failure.
    return error_.empty() && inflateWithZlib(compressed);
}

bool EntryInflater::inflateWithin(std::span<const std::uint8_t> compressed, std::size_t limit) {
    return inflateFast(compressed, compressed.size() * 2, std::max(limit, kMinimumOutput)) == Fast::inflated;
}

EntryInflater::Attempt EntryInflater::inflateInto(std::span<const std::uint8_t> compressed,
                                                  std::size_t capacity) {
    // First size and limit are equal, so a failed try at that size ends the loop. A held buffer of
    // at least three quarters of it is tried before growing.
    capacity = std::max(capacity, kMinimumOutput);
    switch (inflateFast(compressed, capacity, capacity)) {
    case Fast::inflated:
        return Attempt::inflated;
    case Fast::tooLarge:
        return Attempt::needsMore;
    case Fast::refused:
        break;
    }
    return Attempt::refused;
}

// `limit` must be at least kMinimumOutput, or the clamp has crossed bounds. With no buffer held,
// 100,000 compressed bytes and a limit of 500,000 give tries at 200,000, 400,000 and 500,000, then
// tooLarge.
EntryInflater::Fast EntryInflater::inflateFast(std::span<const std::uint8_t> compressed, std::size_t first,
                                               std::size_t limit) {
    length_ = 0;
    error_.clear();
    // Audio compresses poorly, so twice the input is usually enough at once.
    std::size_t want = std::clamp(first, kMinimumOutput, limit);
    // A buffer at hand of nearly that size (or more) is tried as it is: a
    // fresh one costs a page fault for every page written to it.
    if (capacity_ >= want - want / 4) {
        want = capacity_;
    }
    for (;;) {
        if (!reserve(want)) {
            error_ = zError(Z_MEM_ERROR);
            return Fast::refused;
        }
        std::size_t inUsed = 0;
        // Passing this pointer lets libdeflate accept output shorter than the buffer; with null it
        // demands an exact fill.
        std::size_t outUsed = 0;
        const libdeflate_result result = libdeflate_zlib_decompress_ex(
            decompressor_, compressed.data(), compressed.size(), buffer_.get(), capacity_, &inUsed, &outUsed);
        if (result == LIBDEFLATE_SUCCESS) {
            length_ = outUsed;
            return Fast::inflated;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) {
            return Fast::refused;
        }
        if (capacity_ >= limit) {
            return Fast::tooLarge;
        }
        // A wrapped product would be a smaller size, which reserve() grants without growing, and
        // the loop would not end.
        if (capacity_ > SIZE_MAX / 2) {
            error_ = zError(Z_MEM_ERROR);
            return Fast::refused;
        }
        want = std::min(capacity_ * 2, limit);
    }
}

bool EntryInflater::inflateWithZlib(std::span<const std::uint8_t> compressed) {
    bool given = false;
    const InflateSource once = [&] {
        const bool first = !given;
        given = true;
        return first ? compressed : std::span<const std::uint8_t>();
    };
    std::size_t outOffset = 0;
    const InflateSink append = [&](std::span<const std::uint8_t> piece) {
        // outOffset never exceeds capacity_, so the subtraction cannot wrap as a sum could.
        if (piece.size() > capacity_ - outOffset) {
            // Keep what is already inflated while growing.
            std::size_t grown = std::max(capacity_, kMinimumOutput);
            while (grown - outOffset < piece.size()) {
                if (grown > SIZE_MAX / 2) {
                    throw std::bad_alloc();
                }
                grown *= 2;
            }
            std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
            std::copy_n(buffer_.get(), outOffset, bigger.get());
            buffer_ = std::move(bigger);
            capacity_ = grown;
        }
        std::copy(piece.begin(), piece.end(), buffer_.get() + outOffset);
        outOffset += piece.size();
    };
    try {
        if (!inflateStream(once, append)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        error_ = zError(Z_MEM_ERROR);
        return false;
    }
    // Set only on success; after a failure output() is empty, since inflateStream zeroed the
    // length.
    length_ = outOffset;
    return true;
}

bool EntryInflater::inflateStream(const InflateSource& next, const InflateSink& sink) {
    length_ = 0;
    error_.clear();
    ZlibInflate z;
    if (z.init != Z_OK) {
        error_ = zError(z.init);
        return false;
    }
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[kStreamPiece]);
    if (!out) {
        error_ = zError(Z_MEM_ERROR);
        return false;
    }
    std::span<const std::uint8_t> input;
    bool inputEnded = false;
    for (;;) {
        if (input.empty() && !inputEnded) {
            input = next();
            inputEnded = input.empty();
        }
        // avail_in is an unsigned int, so a longer piece is fed in several rounds.
        const std::size_t inChunk = std::min<std::size_t>(input.size(), UINT_MAX);
        z.stream.next_in = const_cast<Bytef*>(input.data());
        z.stream.avail_in = static_cast<uInt>(inChunk);
        z.stream.next_out = out.get();
        z.stream.avail_out = static_cast<uInt>(kStreamPiece);
        const int code = ::inflate(&z.stream, Z_NO_FLUSH);
        // Drops only what zlib consumed: of 1,000 bytes offered with 200 left over, 800 go.
        input = input.subspan(inChunk - z.stream.avail_in);
        const std::size_t produced = kStreamPiece - z.stream.avail_out;
        if (produced > 0) {
            // Comes before the code is checked, because the last bytes can arrive together with
            // Z_STREAM_END.
            sink({out.get(), produced});
        }
        if (code == Z_STREAM_END) {
            return true;
        }
        // No progress for want of input is only an error once the input has
        // ended: then the stream stopped early ("buffer error").
        if (code == Z_OK || (code == Z_BUF_ERROR && !inputEnded)) {
            continue;
        }
        error_ = zError(code);
        return false;
    }
}

} // namespace km
