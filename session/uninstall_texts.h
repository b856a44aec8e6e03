// The texts of Uninstall that the window and the command line both show.
#pragma once

#include <string>
#include <string_view>

namespace km {

// After the product was removed; what was kept follows on lines of its own.
inline constexpr const char* kUninstalledMessage = "Korvane has been uninstalled.";

// The question before Uninstall, its paragraphs apart by an empty line; the
// window's box ends its lines with CR LF, a terminal with LF.
inline std::string uninstallQuestion(std::string_view lineEnd) {
    const std::string gap = std::string(lineEnd) + std::string(lineEnd);
    return "This will remove all Korvane files from your computer." + gap +
           "You should do this only if you are sure you DO NOT want to use Korvane on this computer "
           "anymore." +
           gap + "Are you sure you want to continue?";
}

} // namespace km
