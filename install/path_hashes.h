// A set of paths held as 64-bit hashes, 8 bytes a path, for the sets of an
// install that hold one path per entry of a library of 100,000 files. It
// may say that it holds a path it was never given (two paths of one hash,
// about one in 2^64 for a pair): use it only where a wrong yes keeps a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace km {

class PathHashes {
public:
    static std::uint64_t hashOf(std::string_view path);

    void reserve(std::size_t paths) { hashes_.reserve(paths); }
    void add(std::string_view path) { addHash(hashOf(path)); }
    void addHash(std::uint64_t hash);
    // Sorts what was added: mayHold() may then be asked from several threads.
    void finish() const;
    bool mayHold(std::string_view path) const;
    bool empty() const { return hashes_.empty(); }

private:
    mutable std::vector<std::uint64_t> hashes_;
    mutable bool sorted_ = true;
};

} // namespace km
