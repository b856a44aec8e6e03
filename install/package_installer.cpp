#include "install/package_installer.h"

#include "install/aax_copy.h"
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/file_placement.h"
#include "install/guarded_file.h"
#include "install/mono_twin.h"
#include "local/file_io.h"
#include "local/path_text.h"

#include <algorithm>
#include <exception>
#include <future>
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

} // namespace

// The next entry read and inflated ahead of its turn; an error is kept and
// raised only when the entry's turn comes, so steps stay in manifest order.
struct PackageInstaller::InflatedEntry {
    bool done = false;
    bool ok = false; // inflated whole: the bytes are in the inflater's buffer
    // A large entry, inflated later by streamEntry: its compressed bytes in
    // the reader's buffer, or still in the archive.
    std::span<const std::uint8_t> compressed;
    std::optional<ArchiveReader::Extent> inArchive;
    std::exception_ptr error;
};

PackageInstaller::InflatedEntry PackageInstaller::inflateEntry(ArchiveReader& reader,
                                                               const ManifestLine& entry,
                                                               EntryInflater& inflater) const {
    InflatedEntry result;
    result.done = true;
    try {
        const std::int32_t size = parseSizeText(entry.sizeText);
        // A size of zero or less is refused by skipEntry as by takeEntry.
        if (size <= 0 || static_cast<std::size_t>(size) > ctx_.streamThreshold / 2) {
            result.inArchive = reader.skipEntry(size);
            return result;
        }
        result.compressed = reader.takeEntry(size);
        result.ok = inflater.inflateWithin(result.compressed, ctx_.streamThreshold);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

struct PackageInstaller::PendingFile {
    std::string target;
    std::string_view contents; // in the output buffer of one of the two inflaters
    std::future<void> written;
};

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
        // Two buffers: one being written while the other takes the next entry.
        EntryInflater inflaters[2];
        int current = 0;
        std::optional<PendingFile> pending; // after the buffers: its thread ends first

        for (const std::string& line : lines) {
            const ManifestLine entry = splitManifestLine(line);
            InflatedEntry next;
            if (pending && !entry.finderStore) {
                next = inflateEntry(reader, entry, inflaters[current]);
            }
            finishFile(pending);

            ctx_.reporter.setLastAction("Decompress " + line);
            log(ctx_.reporter.lastAction());
            if (entry.finderStore) {
                log("Skipped finder store file");
                continue;
            }
            if (!next.done) {
                next = inflateEntry(reader, entry, inflaters[current]);
            }
            if (next.error) {
                std::rethrow_exception(next.error);
            }
            EntryInflater& inflater = inflaters[current];
            if (!next.ok) {
                if (!streamEntry(reader, next, destination, entry.relativePath, archiveName, inflater,
                                 copyAax)) {
                    failed = true;
                }
                continue;
            }
            if (!destination) {
                continue;
            }
            copyAax = copyAax || aaxArchive;
            if (startFile(*destination, entry.relativePath, archiveName, inflater, pending)) {
                current ^= 1;
            }
        }
        finishFile(pending);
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

bool PackageInstaller::startFile(const std::string& destination, const std::string& relativePath,
                                 const std::string& archiveName, EntryInflater& inflater,
                                 std::optional<PendingFile>& pending) {
    const Placement place = placeFile(destination, relativePath, archiveName);
    if (!place.refusal.empty()) {
        log(place.refusal);
        return false;
    }
    const std::string& target = place.target;
    log("Installing [" + target + "]");

    const std::string folder = folderOf(target);
    if (!dirExists(folder)) {
        makeDirs(folder);
    }
    if (!dirExists(folder)) {
        log("Path Error [" + target + "]");
        return false;
    }
    ctx_.reporter.setLastAction("Saving " + target);
    const std::string_view contents = inflater.output();
    try {
        std::future<void> written =
            std::async(std::launch::async, [target, contents] { writeGuarded(target, contents); });
        pending = PendingFile{target, contents, std::move(written)};
        return true;
    } catch (const std::system_error&) {
        // No thread to spare: write it here.
    }
    writeGuarded(target, contents);
    fileWritten(target, contents);
    return false;
}

void PackageInstaller::finishFile(std::optional<PendingFile>& pending) {
    if (!pending) {
        return;
    }
    PendingFile file = std::move(*pending);
    pending.reset();
    file.written.get(); // raises the write's error
    fileWritten(file.target, file.contents);
}

bool PackageInstaller::streamEntry(ArchiveReader& reader, const InflatedEntry& entry,
                                   const std::optional<std::string>& destination,
                                   const std::string& relativePath, const std::string& archiveName,
                                   EntryInflater& inflater, bool& copyAax) {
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
            file.emplace(place->target);
            ctx_.reporter.setLastAction("Saving " + place->target);
        }
    }

    std::unique_ptr<std::uint8_t[]> piece;
    std::uint64_t offset = 0;
    bool given = false;
    const InflateSource source = [&]() -> std::span<const std::uint8_t> {
        if (!entry.inArchive) {
            // Compressed bytes already read whole: they are the one piece.
            const bool first = !given;
            given = true;
            return first ? entry.compressed : std::span<const std::uint8_t>();
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(entry.inArchive->size - offset, kReadPiece));
        if (!piece) {
            piece.reset(new std::uint8_t[kReadPiece]);
        }
        reader.readAt(entry.inArchive->offset + offset, piece.get(), count);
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
    fileWritten(place->target, std::nullopt);
    return true;
}

void PackageInstaller::fileWritten(const std::string& target, std::optional<std::string_view> contents) {
    if (isBundleExecutable(target)) {
        // The result is not checked: a mode that does not take is no failure.
        ::chmod(target.c_str(), 0755);
        log("Adjusted permissions");
    }
    if (isStereoSample(target)) {
        CStoCM(ctx_, target, contents);
    }
}

} // namespace km
