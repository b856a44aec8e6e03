// Mono twins of stereo sample files: every second 2-byte unit left out.
#pragma once

#include "install/install_context.h"
#include "local/disk_space.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

// The first " _s" becomes " _c", then the first " CS" is removed, both
// searched over the whole of `path` (Kick _s CS 01.wav -> Kick _c 01.wav).
// Given the path below the destination folder (see placeFile), so that the
// folders above it never take part.
std::string monoTwinPath(std::string_view path);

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

} // namespace km
