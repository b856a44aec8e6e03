#include "transfer/shared_text.h"

namespace km {

std::string_view cutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void SharedText::set(std::string_view text) {
    std::string value(limit_ ? cutUtf8(text, limit_) : text);
    std::lock_guard lock(mutex_);
    text_ = std::move(value);
}

void SharedText::append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
    if (limit_)
        text_.resize(cutUtf8(text_, limit_).size());
}

std::string SharedText::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

bool SharedText::empty() const {
    std::lock_guard lock(mutex_);
    return text_.empty();
}

} // namespace km
