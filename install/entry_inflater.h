// Inflates one archive entry (a zlib stream). Small entries go whole into a
// buffer that is reused from entry to entry (a fast decoder); large ones are
// inflated piece by piece with zlib's streaming inflate, so memory does not
// grow with the entry. Bytes after the end of the stream are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct libdeflate_decompressor;

namespace km {

// The compressed input in pieces, in order; an empty piece ends it.
using InflateSource = std::function<std::span<const std::uint8_t>()>;
// Takes the inflated bytes piece by piece; it may throw to stop the inflation.
using InflateSink = std::function<void(std::span<const std::uint8_t>)>;

class EntryInflater {
public:
    EntryInflater();
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    // The whole entry into output(), whatever its size. True on success; on
    // failure error() holds zlib's text for the failing code ("data error",
    // "buffer error", "need dictionary", ...).
    bool inflate(std::span<const std::uint8_t> compressed);

    // The whole entry into output() when it inflates to at most `limit` bytes
    // and the fast decoder takes it; the buffer never grows beyond `limit`
    // (a limit below 64 KiB counts as 64 KiB).
    // False otherwise, with no error: the entry then goes to inflateStream,
    // which inflates it or names the failure.
    bool inflateWithin(std::span<const std::uint8_t> compressed, std::size_t limit);

    // One try of the fast decoder with an output buffer of `capacity` bytes
    // (at least 64 KiB): whether the entry fitted, needs more room, or was
    // refused (for inflateStream to name the failure).
    enum class Attempt { inflated, needsMore, refused };
    Attempt inflateInto(std::span<const std::uint8_t> compressed, std::size_t capacity);

    // zlib's streaming inflate from `next` into `sink`, in pieces of at most
    // kStreamPiece bytes. True on success, else error() holds zlib's text; an
    // exception of `next` or `sink` passes through.
    bool inflateStream(const InflateSource& next, const InflateSink& sink);

    static constexpr std::size_t kStreamPiece = std::size_t{1} << 20;

    std::string_view output() const { return {reinterpret_cast<const char*>(buffer_.get()), length_}; }
    // Hands the output over, for keeping it past the next entry: the
    // inflater starts its next entry with a new buffer. A buffer much larger
    // than its contents is first cut to size.
    struct Output {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;     // the inflated length
        std::size_t capacity = 0; // the bytes held
        std::string_view view() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
    };
    // `copySmall` false: the buffer goes with the output whatever its size.
    Output takeOutput(bool copySmall = true);
    // Takes a buffer handed out before for the next entries, when it is
    // larger than the one at hand; otherwise it is freed.
    void recycle(Output spare);
    const std::string& error() const { return error_; }
    // "Decompression error! " + error(): how the installer and the tools say it.
    std::string errorLine() const { return "Decompression error! " + error_; }
    // The bytes of the output buffer it keeps between entries.
    std::size_t capacity() const { return capacity_; }
    // Frees that buffer; the next entry allocates one again.
    void releaseBuffer() {
        buffer_.reset();
        capacity_ = 0;
        length_ = 0;
    }

private:
    enum class Fast { inflated, tooLarge, refused };
    Fast inflateFast(std::span<const std::uint8_t> compressed, std::size_t first, std::size_t limit);
    bool reserve(std::size_t capacity);
    bool inflateWithZlib(std::span<const std::uint8_t> compressed);

    libdeflate_decompressor* decompressor_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::string error_;
};

} // namespace km
