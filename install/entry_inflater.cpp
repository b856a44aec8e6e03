#include "install/entry_inflater.h"

#include <algorithm>
#include <climits>
#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace km {
namespace {

constexpr std::size_t kMinimumOutput = 64 * 1024;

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
    capacity_ = 0;
    buffer_.reset(new (std::nothrow) std::uint8_t[capacity]);
    if (!buffer_) {
        return false;
    }
    capacity_ = capacity;
    return true;
}

void EntryInflater::releaseIfLarger(std::size_t limit) {
    if (capacity_ > limit) {
        buffer_.reset();
        capacity_ = 0;
        length_ = 0;
    }
}

bool EntryInflater::inflate(std::span<const std::uint8_t> compressed) {
    length_ = 0;
    error_.clear();
    // Audio compresses poorly, so twice the input is usually enough at once.
    std::size_t want = std::max(kMinimumOutput, compressed.size() * 2);
    for (;;) {
        if (!reserve(want)) {
            error_ = zError(Z_MEM_ERROR);
            return false;
        }
        std::size_t inUsed = 0;
        std::size_t outUsed = 0;
        const libdeflate_result result = libdeflate_zlib_decompress_ex(
            decompressor_, compressed.data(), compressed.size(), buffer_.get(), capacity_, &inUsed, &outUsed);
        if (result == LIBDEFLATE_SUCCESS) {
            length_ = outUsed;
            return true;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) {
            break;
        }
        if (capacity_ > SIZE_MAX / 2) {
            error_ = zError(Z_MEM_ERROR);
            return false;
        }
        want = capacity_ * 2;
    }
    // libdeflate gives no reason; zlib's own run names the failure.
    return inflateWithZlib(compressed);
}

bool EntryInflater::inflateWithZlib(std::span<const std::uint8_t> compressed) {
    z_stream stream{};
    int code = inflateInit(&stream);
    if (code != Z_OK) {
        error_ = zError(code);
        return false;
    }
    if (!reserve(kMinimumOutput)) {
        inflateEnd(&stream);
        error_ = zError(Z_MEM_ERROR);
        return false;
    }
    std::size_t inOffset = 0;
    std::size_t outOffset = 0;
    for (;;) {
        if (outOffset == capacity_) {
            // Keep what is already inflated while growing.
            const std::size_t grown = capacity_ * 2;
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
            if (!bigger || grown < capacity_) {
                code = Z_MEM_ERROR;
                break;
            }
            std::copy_n(buffer_.get(), outOffset, bigger.get());
            buffer_ = std::move(bigger);
            capacity_ = grown;
        }
        const std::size_t inChunk = std::min<std::size_t>(compressed.size() - inOffset, UINT_MAX);
        const std::size_t outChunk = std::min<std::size_t>(capacity_ - outOffset, UINT_MAX);
        stream.next_in = const_cast<Bytef*>(compressed.data() + inOffset);
        stream.avail_in = static_cast<uInt>(inChunk);
        stream.next_out = buffer_.get() + outOffset;
        stream.avail_out = static_cast<uInt>(outChunk);
        code = ::inflate(&stream, Z_NO_FLUSH);
        inOffset += inChunk - stream.avail_in;
        outOffset += outChunk - stream.avail_out;
        if (code == Z_STREAM_END) {
            break;
        }
        if (code != Z_OK) {
            // Z_BUF_ERROR here means the input ended before the stream did.
            break;
        }
    }
    inflateEnd(&stream);
    if (code == Z_STREAM_END) {
        length_ = outOffset;
        return true;
    }
    error_ = zError(code);
    return false;
}

} // namespace km
