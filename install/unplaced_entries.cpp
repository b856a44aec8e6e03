/*
 * Counts a package's unplaced entries and keeps only the first few names, escaped and shortened as
 * they arrive, so memory stays small however many fail.
 */
#include "install/unplaced_entries.h"

#include "local/escaped_text.h"

namespace km {

namespace {

constexpr std::size_t kNameExcerpt = 100;

} // namespace

void UnplacedEntries::add(std::string_view entryName) {
    ++count_;
    if (names_.size() < kNamesShown)
        names_.push_back(escapedExcerpt(entryName, kNameExcerpt));
}

std::string UnplacedEntries::notice(std::string_view packageId) const {
    std::string text = std::to_string(count_) + (count_ == 1 ? " entry of " : " entries of ") +
                       escapedExcerpt(packageId, kNameExcerpt) + " could not be placed: ";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += "\"" + names_[i] + "\"";
    }
    // With 8 entries added, 5 names are listed and "and 3 more" follows.
    if (count_ > names_.size())
        text += " and " + std::to_string(count_ - names_.size()) + " more";
    return text;
}

} // namespace km
