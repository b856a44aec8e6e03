/*
 * Takes the reply to a range request apart and hands its consumer archive bytes along with their
 * position. begin() chooses the state: Whole for a 200, Single for one range, Head for a multipart
 * body, in which write() then alternates between Head and Data until the closing delimiter leads
 * to Done. startPart() admits a part only if it lies within a range asked for and the remaining
 * budget of parts and bytes. finish() belongs after the last write(), as only it notices a body
 * cut short.
 */
#include "transfer/range_reply.h"

#include "local/text_rules.h"
#include "transfer/partial_download.h"

#include <algorithm>
#include <iterator>

namespace km {

namespace {

constexpr std::size_t kMaxPartHead = std::size_t{8} * 1024;

// The boundary parameter of a multipart Content-Type, quotes removed.
std::string boundaryOf(std::string_view contentType) {
    const std::string lowered = asciiLowerCase(contentType);
    const std::size_t at = lowered.find("boundary=");
    if (at == std::string::npos)
        return {};
    // The position comes from the lowered copy, but the value is cut from the original, because
    // the case of a boundary matters. 9 is the length of "boundary=".
    std::string_view value = contentType.substr(at + 9);
    if (value.starts_with('"')) {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('"')));
    }
    value = value.substr(0, value.find_first_of("; \t"));
    return std::string(value);
}

} // namespace

RangeReplySink::RangeReplySink(RangeConsumer& consumer, std::int64_t archiveSize,
                               std::vector<ByteRange> asked)
    : consumer_(consumer), archiveSize_(archiveSize), asked_(std::move(asked)), partsLeft_(asked_.size()) {
    for (const ByteRange& range : asked_)
        bytesLeft_ += range.length();
}

void RangeReplySink::startPart(const std::string& contentRange) {
    const std::string_view value = trimmedOws(contentRange);
    const std::optional<ContentRange> range = parseContentRange(value);
    // A length of "*" is parsed as -1 and so fails here as well.
    if (!range || range->length != archiveSize_)
        throw DeltaFailure("the service answered with the range \"" + contentRange + "\"");
    const ByteRange part{range->first, range->last};
    // The last range asked that starts at or before the part must hold it.
    const auto after =
        std::upper_bound(asked_.begin(), asked_.end(), part.first,
                         [](std::int64_t first, const ByteRange& r) { return first < r.first; });
    if (after == asked_.begin() || std::prev(after)->last < part.last)
        throw DeltaFailure("the service answered with the range \"" + contentRange +
                           "\", which was not asked for");
    // A part may cover just a piece of its range, so the same piece sent again would pass the
    // search above; the two counters put an end to that.
    if (partsLeft_ == 0 || part.length() > bytesLeft_)
        throw DeltaFailure("the service sent more than the ranges asked for");
    --partsLeft_;
    bytesLeft_ -= part.length();
    left_ = part.length();
    consumer_.part(part);
}

void RangeReplySink::begin(const HttpReply& reply) {
    if (reply.code == 200) {
        // An unknown length is refused too, since a whole body is accepted only at the exact size
        // of the archive.
        if (reply.contentLength != archiveSize_)
            throw DeltaFailure("the service answered with " + std::to_string(reply.contentLength) +
                               " bytes instead of a range");
        state_ = State::Whole;
        consumer_.whole(reply);
        return;
    }
    if (reply.code != 206)
        throw DeltaFailure(reply.statusLine + " to a range request");
    if (startsWithIgnoringCase(reply.contentType, "multipart/byteranges")) {
        const std::string boundary = boundaryOf(reply.contentType);
        if (boundary.empty())
            throw DeltaFailure("the service answered with multiple ranges but no boundary");
        delimiter_ = "--" + boundary;
        state_ = State::Head;
        return;
    }
    startPart(reply.headers.value("Content-Range"));
    state_ = State::Single;
}

// Gathers the delimiter line and the part's header lines; at their end the
// part begins, or the closing delimiter ends the body.
void RangeReplySink::takeHead(const char*& data, std::size_t& size) {
    // `before` separates what earlier chunks left in head_ from what this one adds. `data` and
    // `size` belong to write() and are moved past the bytes used here.
    const std::size_t before = head_.size();
    head_.append(data, std::min(size, kMaxPartHead));
    const std::size_t start = head_.find(delimiter_);
    // Searching for the delimiter anywhere skips a preamble and the line break that follows the
    // previous part's data. Two dashes right after it mark the end of the body.
    if (start != std::string::npos && head_.compare(start + delimiter_.size(), 2, "--") == 0) {
        state_ = State::Done;
        size = 0;
        return;
    }
    const std::size_t end = start == std::string::npos ? std::string::npos : head_.find("\r\n\r\n", start);
    // The delimiter or the blank line may be split between chunks, so an incomplete head stays in
    // head_ and the next call searches it again, up to the size limit.
    if (end == std::string::npos) {
        if (head_.size() >= kMaxPartHead)
            throw DeltaFailure("the service sent a part without a readable header");
        size -= head_.size() - before;
        data += head_.size() - before;
        return;
    }
    // Only this chunk's share counts: with 40 bytes held before and the blank line at offset 90,
    // 54 bytes are used and the rest is already part data.
    const std::size_t used = end + 4 - before;
    data += used;
    size -= used;
    std::string contentRange;
    // `at` stands on the line break before each header line, so the delimiter line itself is
    // skipped. The last line ends at `end`, which stops the loop.
    std::size_t at = head_.find("\r\n", start);
    while (at != std::string::npos && at < end) {
        const std::size_t next = head_.find("\r\n", at + 2);
        const std::string_view line = std::string_view(head_).substr(at + 2, next - at - 2);
        if (startsWithIgnoringCase(line, "content-range:")) {
            contentRange = trimmedOws(line.substr(14));
        }
        at = next;
    }
    head_.clear();
    // Without a Content-Range line the string is empty, and startPart() refuses the part.
    startPart(contentRange);
    state_ = State::Data;
}

void RangeReplySink::write(const char* data, std::size_t size) {
    // One chunk can hold the end of a part, the next head and the start of its data, so the loop
    // goes on until the chunk is used up.
    while (size > 0) {
        switch (state_) {
        case State::Whole:
            consumer_.wholeData(data, size);
            return;
        case State::Done:
            // The epilogue is passed over, but a service cannot keep the
            // request going with it.
            epilogue_ += size;
            if (epilogue_ > kMaxPartHead)
                throw DeltaFailure("the service sent more than the ranges asked for");
            return;
        case State::Head:
            takeHead(data, size);
            break;
        case State::Single:
        case State::Data: {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(size)));
            // Reached only in Single: Data switches to Head as soon as a part is full, and a
            // parsed range holds at least one byte.
            if (n == 0)
                throw DeltaFailure("the service sent more bytes than its range holds");
            consumer_.data(data, n);
            left_ -= static_cast<std::int64_t>(n);
            data += n;
            size -= n;
            if (left_ == 0 && state_ == State::Data)
                state_ = State::Head;
            break;
        }
        }
    }
}

void RangeReplySink::finish() const {
    if (state_ == State::Whole)
        return;
    // A multipart body must have shown its closing delimiter. Ranges the service left out are no
    // error here: partsLeft_ is not looked at.
    if ((state_ == State::Single && left_ != 0) || (state_ != State::Single && state_ != State::Done))
        throw DeltaFailure("the service's reply ended inside a range");
}

} // namespace km
