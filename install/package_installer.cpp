#include "install/package_installer.h"

#include "install/aax_copy.h"
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/file_placement.h"
#include "install/guarded_file.h"
#include "install/inflate_pool.h"
#include "install/mono_twin.h"
#include "local/file_io.h"
#include "local/path_text.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace km {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::optional<std::string> destinationFolder(const Folders& folders, std::string_view archiveName) {
    std::optional<std::string> folder;
    if (!archiveName.empty()) {
        switch (archiveName.front()) {
        case '0':
        case '4':
            folder = folders.content;
            break;
        case '1':
            folder = folders.components;
            break;
        case '2':
            folder = folders.vst;
            break;
        case '3':
            folder = folders.applications;
            break;
        default:
            break;
        }
    }
    if (isAaxArchive(archiveName)) {
        folder = folders.staging;
    }
    return folder;
}

bool isAaxArchive(std::string_view archiveName) {
    return contains(archiveName, "AAX");
}

PackageInstaller::PackageInstaller(InstallContext context) : ctx_(context) {}

void PackageInstaller::log(std::string_view text) {
    ctx_.log.write(text);
}

bool PackageInstaller::LoadAddon(const std::string& archivePath) {
    const std::string archiveName(afterLastSlash(archivePath));
    try {
        log("");
        log("Processing [" + archivePath + "]");
        const bool failed = installEntries(archivePath, archiveName);
        log("Installation Completed");
        log("");
        return !failed;
    } catch (const std::exception& e) {
        reportInstallationError(archiveName, e.what());
    } catch (...) {
        reportInstallationError(archiveName, "Unknown error");
    }
    return false;
}

void PackageInstaller::reportInstallationError(const std::string& archiveName, std::string_view message) {
    const std::string text =
        "Installation Error: " + std::string(message) + " @" + ctx_.reporter.lastAction();
    try {
        log(text);
    } catch (...) {
        // The error line still reaches the error list.
    }
    try {
        ctx_.reporter.addError("[" + archiveName + "] " + text);
    } catch (...) {
        // Nothing is left to report it to.
    }
}

namespace {

// Compressed bytes of a large entry read from the archive at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

std::string folderOf(const std::string& target) {
    return target.substr(0, target.rfind('/') + 1);
}

// Folders made for a streamed entry before it has inflated; removed again
// (innermost first, only while empty) when the entry fails, so a failed
// entry leaves no trace.
class NewFolders {
public:
    void make(const std::string& folder) {
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        while (!path.empty() && !dirExists(path)) {
            made_.push_back(path);
            path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        }
        makeDirs(folder);
    }
    void undo() {
        for (const std::string& path : made_) {
            ::rmdir(path.c_str());
        }
        made_.clear();
    }

private:
    std::vector<std::string> made_; // innermost first
};

// One manifest line and what its turn does: nothing (a finder store file),
// raise the error met while finding its bytes, take it inflated from the
// pool, or inflate it piece by piece into its file.
struct PlannedEntry {
    ManifestLine line;
    std::exception_ptr error;
    ArchiveReader::Extent extent;
    bool pooled = false;
};

// Finds every entry's bytes up to the first one that cannot be found (whose
// turn ends the package).
std::vector<PlannedEntry> planEntries(ArchiveReader& reader, const std::vector<std::string>& lines,
                                      std::size_t streamThreshold) {
    std::vector<PlannedEntry> plan;
    plan.reserve(lines.size());
    for (const std::string& line : lines) {
        PlannedEntry& entry = plan.emplace_back();
        entry.line = splitManifestLine(line);
        if (entry.line.finderStore) {
            continue;
        }
        try {
            const std::int32_t size = parseSizeText(entry.line.sizeText);
            entry.extent = reader.skipEntry(size); // refuses a size of zero or less
            entry.pooled = static_cast<std::size_t>(size) <= streamThreshold / 2;
        } catch (...) {
            entry.error = std::current_exception();
            break;
        }
    }
    return plan;
}

std::vector<ArchiveReader::Extent> pooledExtents(const std::vector<PlannedEntry>& plan) {
    std::vector<ArchiveReader::Extent> extents;
    for (const PlannedEntry& entry : plan) {
        if (entry.pooled) {
            extents.push_back(entry.extent);
        }
    }
    return extents;
}

// Gives an entry's bytes back to the pool on every way out.
class TakenEntry {
public:
    explicit TakenEntry(InflatePool& pool) : pool_(pool), result_(pool.take()) {}
    ~TakenEntry() { pool_.release(result_); }
    TakenEntry(const TakenEntry&) = delete;
    TakenEntry& operator=(const TakenEntry&) = delete;
    const InflatePool::Result& operator*() const { return result_; }
    const InflatePool::Result* operator->() const { return &result_; }

private:
    InflatePool& pool_;
    InflatePool::Result result_;
};

} // namespace

bool PackageInstaller::installEntries(const std::string& archivePath, const std::string& archiveName) {
    ctx_.reporter.setLastAction("Initialize");
    bool failed = false;
    bool copyAax = false;
    {
        ArchiveReader reader(archivePath);
        ctx_.reporter.setLastAction("Check manifest");
        const std::vector<std::string> lines = reader.readManifest();
        reader.requireEntryBytes(lines);
        const std::optional<std::string> destination = destinationFolder(ctx_.folders, archiveName);
        const bool aaxArchive = isAaxArchive(archiveName);
        const std::vector<PlannedEntry> plan = planEntries(reader, lines, ctx_.streamThreshold);
        // One guard for the package: the file system is asked by bytes
        // written, not once per file.
        DiskSpaceGuard guard(destination.value_or(std::string()));
        EntryInflater streaming; // entries inflated piece by piece, in turn
        InflatePool pool(reader, pooledExtents(plan), ctx_.streamThreshold, ctx_.inflateBudget,
                         ctx_.inflateThreads > 0 ? ctx_.inflateThreads : inflateThreadCount());

        for (std::size_t i = 0; i < plan.size(); ++i) {
            const PlannedEntry& entry = plan[i];
            ctx_.reporter.setLastAction("Decompress " + lines[i]);
            log(ctx_.reporter.lastAction());
            if (entry.line.finderStore) {
                log("Skipped finder store file");
                continue;
            }
            if (entry.error) {
                std::rethrow_exception(entry.error);
            }
            if (entry.pooled) {
                const TakenEntry taken(pool);
                if (taken->error) {
                    std::rethrow_exception(taken->error);
                }
                if (taken->ok) {
                    if (destination) {
                        copyAax = copyAax || aaxArchive;
                        writeFile(*destination, entry.line.relativePath, archiveName, taken->output.view(),
                                  guard);
                    }
                    continue;
                }
            }
            if (!streamEntry(reader, entry.extent, destination, entry.line.relativePath, archiveName,
                             streaming, guard, copyAax)) {
                failed = true;
            }
        }
    }
    if (copyAax) {
        log("Copying AAX to system folder...");
        CopyAAX1(ctx_.folders, ctx_.privileged);
        log("...Done");
    }
    return failed;
}

void PackageInstaller::reportDecompressionError(const std::string& archiveName,
                                                const EntryInflater& inflater) {
    const std::string message = "Decompression error! " + inflater.error();
    log(message);
    ctx_.reporter.addError("[" + archiveName + "] " + message);
}

void PackageInstaller::writeFile(const std::string& destination, const std::string& relativePath,
                                 const std::string& archiveName, std::string_view contents,
                                 DiskSpaceGuard& guard) {
    const Placement place = placeFile(destination, relativePath, archiveName);
    if (!place.refusal.empty()) {
        log(place.refusal);
        return;
    }
    const std::string& target = place.target;
    log("Installing [" + target + "]");

    const std::string folder = folderOf(target);
    if (!dirExists(folder)) {
        makeDirs(folder);
    }
    if (!dirExists(folder)) {
        log("Path Error [" + target + "]");
        return;
    }
    ctx_.reporter.setLastAction("Saving " + target);
    GuardedFile file(target, guard);
    file.write(contents);
    file.commit();
    fileWritten(target, contents, guard);
}

bool PackageInstaller::streamEntry(const ArchiveReader& reader, const ArchiveReader::Extent& extent,
                                   const std::optional<std::string>& destination,
                                   const std::string& relativePath, const std::string& archiveName,
                                   EntryInflater& inflater, DiskSpaceGuard& guard, bool& copyAax) {
    // The bytes are written while they inflate, so where they go is settled
    // first; what is logged about it waits for the outcome, as for a small
    // entry. A refused entry or one without a place is inflated all the same.
    std::optional<Placement> place;
    if (destination) {
        place = placeFile(*destination, relativePath, archiveName);
    }
    const std::string decompressing = ctx_.reporter.lastAction();
    NewFolders folders;
    std::optional<GuardedFile> file;
    if (place && place->refusal.empty()) {
        folders.make(folderOf(place->target));
        if (dirExists(folderOf(place->target))) {
            file.emplace(place->target, guard);
            ctx_.reporter.setLastAction("Saving " + place->target);
        }
    }

    std::unique_ptr<std::uint8_t[]> piece;
    std::uint64_t offset = 0;
    const InflateSource source = [&]() -> std::span<const std::uint8_t> {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(extent.size - offset, kReadPiece));
        if (!piece) {
            piece.reset(new std::uint8_t[kReadPiece]);
        }
        reader.readAt(extent.offset + offset, piece.get(), count);
        offset += count;
        return {piece.get(), count};
    };
    const InflateSink sink = [&file](std::span<const std::uint8_t> bytes) {
        if (file) {
            file->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
    };
    bool inflated = false;
    try {
        inflated = inflater.inflateStream(source, sink);
    } catch (...) {
        file.reset();
        folders.undo();
        throw;
    }
    if (!inflated) {
        file.reset();
        folders.undo();
        ctx_.reporter.setLastAction(decompressing);
        reportDecompressionError(archiveName, inflater);
        return false;
    }
    if (!destination) {
        return true;
    }
    copyAax = copyAax || isAaxArchive(archiveName);
    if (!place->refusal.empty()) {
        log(place->refusal);
        return true;
    }
    log("Installing [" + place->target + "]");
    if (!file) {
        log("Path Error [" + place->target + "]");
        return true;
    }
    file->commit();
    fileWritten(place->target, std::nullopt, guard);
    return true;
}

void PackageInstaller::fileWritten(const std::string& target, std::optional<std::string_view> contents,
                                   DiskSpaceGuard& guard) {
    if (isBundleExecutable(target)) {
        // The result is not checked: a mode that does not take is no failure.
        ::chmod(target.c_str(), 0755);
        log("Adjusted permissions");
    }
    if (isStereoSample(target)) {
        CStoCM(ctx_, target, contents, &guard);
    }
}

} // namespace km
