// The packages that the fault soak offers, and every version of their files,
// made from the soak's seed alone.
#pragma once

#include "install/archive_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace km::test::soak {

// Where a package's files go: the content folder or a plug-in folder.
enum class Place { content, components, vst };

struct SoakPackage {
    std::string id;
    std::string name;
    Place place;
    std::vector<std::pair<std::string, std::size_t>> files; // path, size
};

std::vector<SoakPackage> soakPackages();

// The files of `package` (the `index`th) in its version `generation`: each
// version changes about a third of the files, and always at least one.
std::vector<ArchiveFile> versionFiles(std::uint64_t seed, std::size_t index, const SoakPackage& package,
                                      int generation);

// The version text the service offers for `generation`.
std::string versionText(int generation);

} // namespace km::test::soak
