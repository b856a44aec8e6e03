// A text written by one thread and read by another: every access copies under
// a small mutex, so a reader never sees a string being changed.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace km {

class SharedText {
public:
    // limit: 0 for none; otherwise texts are cut to at most `limit`
    // characters (code points), never inside a character.
    explicit SharedText(std::size_t limit = 0) : limit_(limit) {}

    void set(std::string_view text);
    void append(std::string_view text);
    void clear() { set({}); }
    std::string get() const;
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::size_t limit_;
};

} // namespace km
