// The body of a reply to a range request, taken apart: a 206 with one
// Content-Range, a 206 multipart/byteranges (RFC 9110, section 14.6) whose
// parts are read as they stream in, or a 200 that carries the whole archive.
// Every part must belong to the archive of the expected size and lie within
// one of the ranges asked for; a reply holds at most as many parts and as
// many bytes as were asked for, in any order. So whatever a service sends,
// what a reply can hand on stays within what the request asked.
#pragma once

#include "transfer/delta_plan.h"
#include "transfer/http_client.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace km {

// A reply that cannot serve the update; the message says why.
class DeltaFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RangeConsumer {
public:
    virtual ~RangeConsumer() = default;
    virtual void part(const ByteRange& range) = 0; // its bytes follow
    virtual void data(const char* bytes, std::size_t size) = 0;
    virtual void whole(const HttpReply& reply) = 0; // a 200: the body is the archive
    virtual void wholeData(const char* bytes, std::size_t size) = 0;
};

class RangeReplySink : public ByteSink {
public:
    // `asked`: the ranges of the request, ascending and disjoint.
    RangeReplySink(RangeConsumer& consumer, std::int64_t archiveSize, std::vector<ByteRange> asked);

    void begin(const HttpReply& reply) override; // throws DeltaFailure
    void write(const char* data, std::size_t size) override;
    // After the request returned: throws DeltaFailure when a part was cut short.
    void finish() const;

    bool wasWhole() const { return state_ == State::Whole; }

private:
    enum class State { Head, Data, Single, Done, Whole };
    void startPart(const std::string& contentRange);
    void takeHead(const char*& data, std::size_t& size);

    RangeConsumer& consumer_;
    std::int64_t archiveSize_;
    std::vector<ByteRange> asked_;
    std::int64_t bytesLeft_ = 0; // of all ranges asked, not yet sent
    std::size_t partsLeft_ = 0;  // parts the reply may still hold
    std::size_t epilogue_ = 0;   // bytes after the closing delimiter
    State state_ = State::Head;
    std::string delimiter_; // "--" + boundary
    std::string head_;      // delimiter and header lines of the next part
    std::int64_t left_ = 0; // bytes of the current part still to come
};

} // namespace km
