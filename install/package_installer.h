// Installs one package archive lying on disk into its destination folders.
#pragma once

#include "install/archive_reader.h"
#include "install/file_placement.h"
#include "install/install_context.h"
#include "install/standing_file.h"
#include "install/unplaced_entries.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace km {

class DiskSpaceGuard;
class EntryInflater;
struct StagedWrite;
class GuardedFile;
class NewFolders;
class PreviousInstall;
class TargetLayout;
class PathHashes;
struct EntryPlan;
struct Placement;

// The folder an archive's files go to, chosen from the archive's file name
// by its PackageKind. Nothing for a name of no folder.
std::optional<std::string> destinationFolder(const Folders& folders, std::string_view archiveName);
// An archive whose bundles are copied into the AAX system folder afterwards.
bool isAaxArchive(std::string_view archiveName);

// The service thread was told to stop (the program is closing) while a
// package was unpacked: the entries after the one in hand are not written.
class InstallStopped : public std::runtime_error {
public:
    InstallStopped() : std::runtime_error("Stopped because the manager is closing") {}
};

class PackageInstaller {
public:
    explicit PackageInstaller(InstallContext context);
    // True when every entry inflated and no installation error happened.
    // Never throws: failures are logged and reported through addError.
    bool LoadAddon(const std::string& archivePath);
    // LoadAddon of the staged archive of package `id` (stagedArchivePath),
    // named by the id rather than by a path cut back into a name. With
    // `previous` (what the recorded version installed), its files are
    // replaced, an update leaves its unchanged entries as they are and
    // removes the files of entries it no longer has; without it no file at
    // a product path is known to be the program's.
    bool installStaged(std::string_view id, PreviousInstall* previous = nullptr);

private:
    bool installArchive(const std::string& archivePath, const std::string& archiveName,
                        const std::string& packageId);
    void log(std::string_view text);
    // Returns how many entries failed to inflate; throws on an installation error.
    // Entries inflate ahead on a pool of threads; everything else (logging,
    // folders, writes, twins) happens here, one entry after the other in
    // manifest order.
    // Every entry's place: the paths the new version writes (`written`),
    // the entries an update leaves as they stand, and the layout for the
    // writers ahead.
    TargetLayout placeEntries(const std::string& destination, const std::string& archiveName,
                              const ArchiveReader& reader, bool update, EntryPlan& plan, PathHashes& written);
    std::size_t installEntries(const std::string& archivePath, const std::string& archiveName);
    // The refusals and folder steps of one inflated entry, then its write
    // and the steps after it.
    void writeFile(const std::string& destination, std::string_view relativePath,
                   const std::string& archiveName, std::string_view contents, DiskSpaceGuard& guard);
    // An entry inflated piece by piece into its file, with the same steps and
    // log lines as one inflated whole: a large one, or one that did not
    // inflate in memory. False when it did not inflate; throws on an
    // installation error. `copyAax` is set as for an entry inflated whole.
    bool streamEntry(const ArchiveReader& reader, const ArchiveReader::Extent& extent,
                     const std::optional<std::string>& destination, std::string_view relativePath,
                     const std::string& archiveName, EntryInflater& inflater, DiskSpaceGuard& guard,
                     bool& copyAax);
    // The steps of streamEntry: the entry's folders made and its file opened
    // when it has a place; once it inflated, the lines of its outcome and the
    // file kept.
    void openStreamTarget(const std::optional<Placement>& place, NewFolders& folders,
                          std::optional<GuardedFile>& file, DiskSpaceGuard& guard);
    void keepStreamed(const Placement& place, std::string_view relativePath, std::optional<GuardedFile>& file,
                      DiskSpaceGuard& guard, const NewBytes& bytes);
    // An entry written ahead on the pool: its lines, its rename into place
    // and the steps after it, in its turn. `contents`: its bytes when kept.
    void keepWritten(StagedWrite& staged, std::string_view relativePath,
                     std::optional<std::string_view> contents, DiskSpaceGuard& guard);
    // Permission and mono-twin steps after a file was written; `contents`
    // when its bytes are still in memory.
    void fileWritten(const Placement& place, std::optional<std::string_view> contents, DiskSpaceGuard& guard);
    // True when the file at the target holds `bytes` already: it is left as
    // it stands (its mode and twin seen to) and nothing is written. Otherwise
    // what stood there is the program's or was renamed aside.
    bool leftStanding(const Placement& place, const NewBytes& bytes, std::optional<std::string_view> contents,
                      DiskSpaceGuard& guard);
    // The mono twin of a stereo target made, unless the one standing there
    // holds its bytes already; one of the user's is kept aside first.
    void placeTwin(const Placement& place, std::optional<std::string_view> contents, DiskSpaceGuard& guard);
    void reportDecompressionError(const std::string& archiveName, const EntryInflater& inflater);
    void reportInstallationError(const std::string& archiveName, std::string_view message);
    // An entry that could not be placed: logged "Path Error [target]", and
    // named in the package's notice.
    void pathError(const std::string& target, std::string_view relativePath);
    // True, after its line, when the entry goes nowhere: outside its folder
    // (a path error, named in the notice) or refused by a rule.
    bool notPlaced(const Placement& place, std::string_view relativePath);
    void reportUnplaced(const std::string& packageId);

    InstallContext ctx_;
    UnplacedEntries unplaced_; // of the archive being installed
    PreviousInstall* previous_ = nullptr;
    std::optional<StandingFiles> standing_; // the package in hand
};

} // namespace km
