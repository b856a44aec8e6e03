// The entries of one package that could not be placed (refused for a ".."
// component, or whose folder could not be made because a file is in the
// way), gathered for the one notice that tells the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class UnplacedEntries {
public:
    // Names beyond these are only counted.
    static constexpr std::size_t kNamesShown = 5;

    void add(std::string_view entryName);
    bool empty() const { return count_ == 0; }
    // "2 entries of 0SD could not be placed: "../x", "Sounds/kick.wav"", the
    // names escaped and cut short, at most kNamesShown of them ("and 3 more").
    std::string notice(std::string_view packageId) const;

private:
    std::size_t count_ = 0;
    std::vector<std::string> names_;
};

} // namespace km
