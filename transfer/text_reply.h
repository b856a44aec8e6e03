// The answer of a text fetch as a type: the service's reply, or the message
// of the error that left none. The seed's readers take the one text the
// service thread stores (dldResult), which is the reply or "ERROR: " + that
// message; text() gives it.
#pragma once

#include "transfer/error_line.h"

#include <string>
#include <utility>

namespace km {

class TextReply {
public:
    static TextReply of(std::string reply) { return TextReply(std::move(reply), false); }
    static TextReply failure(std::string message) { return TextReply(std::move(message), true); }

    bool failed() const { return failed_; }
    // The reply; empty after a failure.
    const std::string& reply() const { return failed_ ? empty() : text_; }
    // Why the fetch failed; empty for a reply.
    const std::string& error() const { return failed_ ? text_ : empty(); }
    // The text every reader of the seed takes: the reply, or "ERROR: " + the message.
    std::string text() const { return failed_ ? std::string(kErrorTextStart) + text_ : text_; }

private:
    TextReply(std::string text, bool failed) : text_(std::move(text)), failed_(failed) {}
    static const std::string& empty() {
        static const std::string none;
        return none;
    }

    std::string text_;
    bool failed_;
};

} // namespace km
