// qxp3 release: the maker's release list of a catalogue folder of the
// reference download service, as releases.json wants it (one entry per
// package: identifier, version, SHA-256 and size of the archive served).
#pragma once

#include <string>

namespace km::tools {

// The list's JSON text. `expires` must be of the form 2027-02-01T00:00:00Z.
// Throws std::runtime_error (or CatalogueError, FileError) saying what is wrong.
std::string releaseListOfCatalogue(const std::string& catalogueFolder, const std::string& serial,
                                   const std::string& expires);

} // namespace km::tools
