// What a package is, read from its identifier: every rule that looks at the
// identifier's text to decide how a package is fetched or where it goes.
#pragma once

#include <string_view>

namespace km {

// The folder a package's files go to, by the identifier's first character.
enum class PackageFolder {
    None,         // any other first character: the files are inflated but not written
    Content,      // "0" or "4"
    Components,   // "1": the Audio Unit plug-ins
    Vst,          // "2"
    Applications, // "3"
    Staging,      // "AAX" anywhere, whatever the first character
};

struct PackageKind {
    PackageFolder folder = PackageFolder::None;
    // "AAX" anywhere: unpacked into the staging folder, then copied into the
    // AAX system folder with administrator rights.
    bool aax = false;
    // Begins with "00": fetched through its reference address, without an
    // availability check and with redirects followed.
    bool reference = false;
    // "0SD" in any letter case: the sound package, the only one whose sound
    // profile is installed.
    bool soundPackage = false;
};

// The kind of the package `id`. An archive's file name (id + ".qxp3") gives
// the same kind as its id.
PackageKind kindOf(std::string_view id);

} // namespace km
