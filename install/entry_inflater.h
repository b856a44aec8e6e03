// Inflates one archive entry (a zlib stream) into a buffer that is reused
// from entry to entry. Bytes after the end of the stream are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct libdeflate_decompressor;

namespace km {

class EntryInflater {
public:
    EntryInflater();
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    // True on success; output() then holds the inflated bytes. On failure
    // error() holds zlib's text for the failing code ("data error",
    // "buffer error", "need dictionary", ...).
    bool inflate(std::span<const std::uint8_t> compressed);

    std::string_view output() const { return {reinterpret_cast<const char*>(buffer_.get()), length_}; }
    const std::string& error() const { return error_; }

    // Frees the output buffer when it holds more than `limit` bytes, so a
    // large entry's pages do not stay in memory for the small ones after it.
    void releaseIfLarger(std::size_t limit);

private:
    bool reserve(std::size_t capacity);
    bool inflateWithZlib(std::span<const std::uint8_t> compressed);

    libdeflate_decompressor* decompressor_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::string error_;
};

} // namespace km
