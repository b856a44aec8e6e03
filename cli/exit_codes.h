// What the command line's exit status says.
#pragma once

namespace km::cli {

inline constexpr int kExitOk = 0;     // every package asked for installed or up to date
inline constexpr int kExitFailed = 1; // some package failed
inline constexpr int kExitUsage = 2;  // usage or configuration error, or another manager runs
// Service unavailable, newer manager, login refused, or the package list
// (manifest, references, package base URL, descriptions) not fetched.
inline constexpr int kExitService = 3;
// Cancelled by a signal: 128 + its number (130 for Ctrl+C).
inline constexpr int kExitSignalBase = 128;

} // namespace km::cli
