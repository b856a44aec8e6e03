// The installation record: installer/installed.dat in ini form, section
// "Packages" maps a package identifier to the installed version text.
#pragma once

#include <string>
#include <string_view>

namespace km {

inline constexpr const char* kRecordPackages = "Packages";
inline constexpr const char* kRecordGeneral = "General";
inline constexpr const char* kRecordLegacyKey = "CID";

// A package identifier that can be a key of the record and name a file in the
// staging folder: not empty; no "/", "\", "=", "[", "]", ";", line break or
// other control character; no blank at either end. Any other identifier
// would leave the staging folder, or be written as a line that reads back as
// another key, another section, a comment or a trimmed key.
bool isPlainPackageName(std::string_view dName);

// 0 not installed (empty), 2 exactly this version, 1 another version. The
// offered version is compared in the form the record stores it
// (iniValueForm): blanks at either end do not count.
int catalogueState(const std::string& recordedVersion, const std::string& offeredVersion);

} // namespace km
