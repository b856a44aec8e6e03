// Mono twins of stereo sample files: every second 2-byte unit left out.
#pragma once

#include "install/install_context.h"

#include <string>
#include <string_view>

namespace km {

// The first " _s" becomes " _c", then the first " CS" is removed, both
// searched over the whole path (Kick _s CS 01.wav -> Kick _c 01.wav).
std::string monoTwinPath(std::string_view stereoPath);

// The first 2 bytes of every 4-byte group. Throws StreamReadError for an
// empty input or one of 4k + 1 bytes (the last group has fewer than 2 bytes).
std::string monoSamples(std::string_view stereo);

// Writes the mono twin of the file at `stereoPath` unless a regular file (or a
// link to one) with the twin name already exists. `contents` are the stereo
// file's bytes, which the caller has just written there. Throws
// StreamReadError or FileError; no twin is left behind on failure.
void CStoCM(const InstallContext& ctx, const std::string& stereoPath, std::string_view contents);

} // namespace km
