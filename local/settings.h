// The manager's build-time settings. They are fixed when the program is built
// (CMake cache variables KM_*); this is the one place that reads them.
#pragma once

#include <string>

namespace km::settings {

// The version given to project() in the top CMakeLists.txt; also the packages'.
extern const char kProgramVersion[];

std::string serverBase();   // ends in "/"
std::string publicFolder(); // 32 letters and digits
std::string clientPrefix(); // exactly 4 characters
std::string newVersionPage();
std::string makerName();
std::string makerWeb();
// The minisign public keys of the maker's release list, separated by ";";
// empty when the build pins none.
std::string releaseKeys();

} // namespace km::settings
