// The archives kept in the staging folder, and which version each one is.
// The version note beside an archive lets the library check tell an archive
// of the installed version from one a later, failed install left there.
#pragma once

#include "local/folders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km {

// id + ".qxp3": the archive's file name, which the installer's lines name.
std::string stagedArchiveName(std::string_view id);
// staging folder + "/" + stagedArchiveName(id)
std::string stagedArchivePath(const Folders& folders, std::string_view id);
// The archive's path + ".version": a text list of one line, the version.
std::string stagedVersionPath(const std::string& archivePath);

// The version noted for the archive; nothing when no note exists (archives
// staged before notes were kept), it cannot be read, or it was written for
// an archive of another size (one whose rename a crash prevented).
std::optional<std::string> readStagedVersion(const std::string& archivePath);
// Removes the note. Silent when there is none.
void forgetStagedVersion(const std::string& archivePath);
// Writes the note for an archive of `size` bytes about to be renamed into
// place (temporary file and rename): written first, a note is never missing
// beside a staged archive. Throws FileError.
void noteStagedVersion(const std::string& archivePath, const std::string& version, std::uint64_t size);

} // namespace km
