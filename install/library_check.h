// Checks the installed files of recorded packages against their staged
// archives, and restores damaged ones from the archive entry alone. Each
// entry's zlib stream ends in the Adler-32 of its content, so a file is
// checked by reading it once; only a file that fails is compared with the
// inflated entry, to tell a wrong size from wrong content.
#pragma once

#include "install/archive_reader.h"
#include "install/install_context.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

enum class FileProblem { missing, wrongSize, wrongContent, missingTwin };

struct ProblemReport {
    std::string path;
    FileProblem problem = FileProblem::missing;
    std::uint64_t size = 0;         // wrongSize: the file's size
    std::uint64_t expectedSize = 0; // wrongSize: the size the archive gives
    bool repaired = false;
    std::string repairError; // why the repair failed
};

struct PackageReport {
    enum class Outcome {
        checked,        // files compared: see problems
        noArchive,      // no staged archive
        otherVersion,   // the staged archive is another version than the record's
        unknownVersion, // the staged archive has no version note
        unreadable,     // the archive could not be read: see error
    };
    std::string id;
    std::string version;
    Outcome outcome = Outcome::checked;
    std::string stagedVersion;
    std::string error;
    std::size_t files = 0;
    std::vector<ProblemReport> problems;
};

struct CheckHooks {
    // Bytes of the package's files read so far, and in all.
    std::function<void(std::uint64_t bytes, std::uint64_t total)> progress;
    std::function<void(const ProblemReport&)> problem; // as each one is found (and repaired)
    std::function<bool()> cancelled;                   // heard between pieces
};

// Thrown when the cancel request was heard.
class CheckCancelled : public std::runtime_error {
public:
    CheckCancelled() : std::runtime_error("Cancelled") {}
};

// Checks one recorded package; with `repair` each missing or damaged file is
// written again from its archive entry (temporary file and rename) and
// missing mono twins are made again. Throws CheckCancelled.
PackageReport checkPackage(const InstallContext& ctx, const std::string& id, const std::string& version,
                           bool repair, const CheckHooks& hooks);

// A file that an archive entry became, as the installer places it.
struct InstalledFile {
    std::string destination; // the folder the archive installs to
    std::string target;
    std::string twin;        // the mono twin's path, or empty
    std::uint32_t adler = 0; // the entry's zlib trailer
    ArchiveReader::Extent extent;
};

// The files the entries of package `id`'s archive became; a target written
// twice counts with its last entry. Throws what reading the archive throws.
std::vector<InstalledFile> installedFiles(ArchiveReader& reader, const Folders& folders, std::string_view id);
// The same walk, one file per entry in manifest order (a target written twice
// comes twice), with the walk at that entry: `entries` walks `reader`'s manifest.
void forEachInstalledFile(ArchiveReader& reader, ArchiveEntries entries, const Folders& folders,
                          std::string_view id,
                          const std::function<void(InstalledFile&&, const ArchiveEntries&)>& take);

// The file at `file.target` still holds what the entry installed (the test
// that the check uses). False for a missing file or any other kind of file.
bool stillAsInstalled(ArchiveReader& reader, const InstalledFile& file);
// The twin at `file.twin` still holds what was made from the entry.
bool twinStillAsMade(ArchiveReader& reader, const InstalledFile& file);

// Adler-32 and size of a file's bytes.
struct FileSum {
    std::uint32_t adler = 1;
    std::uint64_t size = 0;
};
// The sum of the regular file at `path`, read once; nothing when it is
// missing or no regular file. Throws FileError when it cannot be read.
std::optional<FileSum> sumOfRegularFile(const std::string& path);
// A file of `sum` holds what the entry installed: the tests of
// stillAsInstalled and twinStillAsMade on a sum already taken.
bool sumIsInstalled(ArchiveReader& reader, const InstalledFile& file, const FileSum& sum);
bool sumIsTwinMade(ArchiveReader& reader, const InstalledFile& file, const FileSum& sum);

// For a copied library: every file of the recorded content packages below
// `from` has a copy below `to` whose Adler-32 is the archive's, or else the
// original's (damage older than the copy is not the copy's fault). Throws
// std::runtime_error naming the first copy that differs.
void checkCopiedLibrary(const Folders& folders, const std::string& from, const std::string& to,
                        const std::function<bool()>& cancelled);

} // namespace km
