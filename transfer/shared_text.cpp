/*
 * Guards the text with a mutex and cuts writes to the limit.
 */
#include "transfer/shared_text.h"

#include "local/text_codec.h"

namespace km {

void SharedText::set(std::string_view text) {
    // Copied and cut before locking, so the lock covers only the move.
    std::string value(limit_ ? utf8Prefix(text, limit_) : text);
    std::lock_guard lock(mutex_);
    text_ = std::move(value);
}

void SharedText::append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
    // The joined text is cut: at limit 5, "abc" plus "def" leaves "abcde".
    if (limit_)
        text_.resize(utf8Prefix(text_, limit_).size());
}

std::string SharedText::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// Another thread may change the answer right after it returns.
bool SharedText::empty() const {
    std::lock_guard lock(mutex_);
    return text_.empty();
}

} // namespace km
