// The manager's build-time settings. They are fixed when the program is built
// (CMake cache variables KM_*); this is the one place that reads them.
#pragma once

#include <string>

namespace km::settings {

inline constexpr const char* kProgramVersion = "1.1.7";

std::string serverBase();   // ends in "/"
std::string publicFolder(); // 32 letters and digits
std::string clientPrefix(); // exactly 4 characters
std::string newVersionPage();
std::string makerName();
std::string makerWeb();

} // namespace km::settings
