// The installation record: installer/installed.dat in ini form, section
// "Packages" maps a package identifier to the installed version text.
#pragma once

#include <string>

namespace km {

inline constexpr const char* kRecordPackages = "Packages";
inline constexpr const char* kRecordGeneral = "General";
inline constexpr const char* kRecordLegacyKey = "CID";

// 0 not installed (empty), 2 exactly this version, 1 another version.
int catalogueState(const std::string& recordedVersion, const std::string& offeredVersion);

} // namespace km
