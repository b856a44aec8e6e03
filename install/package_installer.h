// Installs one package archive lying on disk into its destination folders.
#pragma once

#include "install/install_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

class ArchiveReader;
class EntryInflater;
struct ManifestLine;

// The folder an archive's files go to, chosen from the archive's file name
// (first character 0/4 content, 1 Components, 2 VST, 3 Applications; "AAX"
// anywhere wins: staging). Nothing for any other name.
std::optional<std::string> destinationFolder(const Folders& folders, std::string_view archiveName);
// An archive whose bundles are copied into the AAX system folder afterwards.
bool isAaxArchive(std::string_view archiveName);

class PackageInstaller {
public:
    explicit PackageInstaller(InstallContext context);
    // True when every entry inflated and no installation error happened.
    // Never throws: failures are logged and reported through addError.
    bool LoadAddon(const std::string& archivePath);

private:
    void log(std::string_view text);
    // Returns true when an entry failed to inflate; throws on an installation error.
    bool installEntries(const std::string& archivePath, const std::string& archiveName);
    struct PendingFile;
    struct InflatedEntry;
    // Reads one entry and inflates it whole when it is small; a large one is
    // only located, for streamEntry. An error is kept in the result.
    InflatedEntry inflateEntry(ArchiveReader& reader, const ManifestLine& entry,
                               EntryInflater& inflater) const;
    // The refusals and folder steps of one inflated entry, then its write:
    // handed to a helper thread (true: the inflater's buffer is in use until
    // finishFile) or done at once (false).
    bool startFile(const std::string& destination, const std::string& relativePath,
                   const std::string& archiveName, EntryInflater& inflater,
                   std::optional<PendingFile>& pending);
    // Waits for a pending write (raising its error), then fileWritten.
    void finishFile(std::optional<PendingFile>& pending);
    // A large entry inflated piece by piece into its file, with the same
    // steps and log lines as a small one. False when it did not inflate;
    // throws on an installation error. `copyAax` is set as for a small entry.
    bool streamEntry(ArchiveReader& reader, const InflatedEntry& entry,
                     const std::optional<std::string>& destination, const std::string& relativePath,
                     const std::string& archiveName, EntryInflater& inflater, bool& copyAax);
    // Permission and mono-twin steps after a file was written; `contents`
    // when its bytes are still in memory.
    void fileWritten(const std::string& target, std::optional<std::string_view> contents);
    void reportDecompressionError(const std::string& archiveName, const EntryInflater& inflater);
    void reportInstallationError(const std::string& archiveName, std::string_view message);

    InstallContext ctx_;
};

} // namespace km
