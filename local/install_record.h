// The installation record: installer/installed.dat in ini form, section
// "Packages" maps a package identifier to the installed version text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// What the record says about an offered package: the first value of a
// download table entry's iState, and what its row's choices start from.
enum CatalogueState : int {
    kNotInstalled = 0,
    kOtherVersionInstalled = 1,
    kThisVersionInstalled = 2,
};

// The CatalogueState of a package offered in `offeredVersion`, the record
// holding `recordedVersion` (empty: not installed). The offered version is
// compared in the form the record stores it (iniValueForm): blanks at either
// end do not count.
int catalogueState(const std::string& recordedVersion, const std::string& offeredVersion);

struct RecordedPackage {
    std::string id;
    std::string version; // in the form the record stores it (iniValueForm)
};

// Whether a package recorded with an empty version counts: the library check
// needs a version to compare its staged archive with and skips them; the
// uninstall's content list keeps every package the record names.
enum class EmptyVersions { Skip, Keep };

// The packages of the installation record at `recordPath`, in file order, a
// name that occurs twice once. A missing record names none; throws FileError
// when it exists but cannot be read.
std::vector<RecordedPackage> recordedPackages(const std::string& recordPath, EmptyVersions empty);

} // namespace km
