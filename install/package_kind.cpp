#include "install/package_kind.h"

#include "local/archive_names.h"
#include "local/text_rules.h"

namespace km {
namespace {

PackageFolder folderByFirstCharacter(std::string_view id) {
    switch (id.empty() ? '\0' : id.front()) {
    case '0':
    case '4':
        return PackageFolder::Content;
    case '1':
        return PackageFolder::Components;
    case '2':
        return PackageFolder::Vst;
    case '3':
        return PackageFolder::Applications;
    default:
        return PackageFolder::None;
    }
}

} // namespace

PackageKind kindOf(std::string_view id) {
    std::string_view stem = id;
    const bool archiveName =
        stem.size() >= kArchiveExtension.size() &&
        equalsIgnoringCase(stem.substr(stem.size() - kArchiveExtension.size()), kArchiveExtension);
    if (archiveName)
        stem.remove_suffix(kArchiveExtension.size());
    PackageKind kind;
    kind.aax = id.find("AAX") != std::string_view::npos;
    kind.folder = kind.aax ? PackageFolder::Staging : folderByFirstCharacter(id);
    kind.reference = id.starts_with("00");
    kind.soundPackage = equalsIgnoringCase(stem, "0SD");
    return kind;
}

} // namespace km
