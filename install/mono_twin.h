// Mono twins of stereo sample files: every second 2-byte unit left out.
#pragma once

#include "install/install_context.h"
#include "local/disk_space.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace km {

// The first " _s" becomes " _c", then the first " CS" is removed, both
// searched over the whole of `path` (Kick _s CS 01.wav -> Kick _c 01.wav).
// Given the path below the destination folder (see placeFile), so that the
// folders above it never take part.
std::string monoTwinPath(std::string_view path);

// A twin is made of a stereo file of `stereoLength` bytes: it is not empty,
// and its last 4-byte group holds a whole first pair or none at all.
bool twinCanBeMade(std::uint64_t stereoLength);

// The first 2 bytes of every 4-byte group of stereo bytes handed in pieces
// of any length, one after the other.
class MonoPairs {
public:
    // The bytes of `piece` that the twin keeps, into `out`; returns their
    // count: at most piece.size() / 2 + 1, and no more than half (rounded
    // up) when the piece starts a group.
    std::size_t keep(std::span<const std::uint8_t> piece, std::uint8_t* out);
    // Stereo bytes handed in so far.
    std::uint64_t taken() const { return taken_; }

private:
    std::uint64_t taken_ = 0;
};

// The length of the twin of `stereoLength` bytes (one that twinCanBeMade).
std::uint64_t monoTwinLength(std::uint64_t stereoLength);
// The Adler-32 of the twin of the stereo bytes `contents`, or without them
// of the stereo file at `stereoPath` read piece by piece. Throws FileError.
std::uint32_t monoTwinAdler(std::optional<std::string_view> contents, const std::string& stereoPath);

// The first 2 bytes of every 4-byte group. Throws StreamReadError for an
// empty input or one of 4k + 1 bytes (the last group has fewer than 2 bytes).
std::string monoSamples(std::string_view stereo);

// Writes the mono twin of the file at `stereoPath` to `twinPath` unless a
// regular file (or a link to one) with that name already exists. `contents` are the stereo file's bytes when
// the caller still holds them (it has just written them there); without them the file is read back piece by
// piece, so memory stays flat for any size. The twin is written piece by piece under the disk-space guard
// (`guard`, or one of its own). Throws StreamReadError, NotEnoughDiskSpace or FileError; no twin is left
// behind on failure.
void CStoCM(const InstallContext& ctx, const std::string& stereoPath, const std::string& twinPath,
            std::optional<std::string_view> contents = std::nullopt, DiskSpaceGuard* guard = nullptr);
// CStoCM without the test for an existing twin: the new twin is renamed over
// whatever stands at `twinPath`. For the installer, which has decided that.
void writeMonoTwin(const InstallContext& ctx, const std::string& stereoPath, const std::string& twinPath,
                   std::optional<std::string_view> contents = std::nullopt, DiskSpaceGuard* guard = nullptr);

} // namespace km
