// An entry too large to inflate whole, written while it inflates.
#include "install/package_installer.h"

#include "install/entry_inflater.h"
#include "install/file_placement.h"
#include "install/guarded_file.h"
#include "install/new_folders.h"
#include "local/file_io.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <span>

namespace km {
namespace {

// Compressed bytes of a large entry read from the archive at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// The entry's compressed bytes read from the archive a piece at a time and
// inflated into `file` (or nowhere without one); their `length` and `adler`
// tell whether a file at the target holds them already. False when they do
// not inflate.
bool inflateFromArchive(const ArchiveReader& reader, const ArchiveReader::Extent& extent,
                        EntryInflater& inflater, std::optional<GuardedFile>& file, std::uint64_t& length,
                        std::uint32_t& adler) {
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
    const InflateSink sink = [&](std::span<const std::uint8_t> bytes) {
        length += bytes.size();
        adler = libdeflate_adler32(adler, bytes.data(), bytes.size());
        if (file) {
            file->write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
    };
    return inflater.inflateStream(source, sink);
}

} // namespace

void PackageInstaller::openStreamTarget(const std::optional<Placement>& place, NewFolders& folders,
                                        std::optional<GuardedFile>& file, DiskSpaceGuard& guard) {
    if (place && place->refusal.empty()) {
        folders.make(folderOf(place->target));
        if (dirExists(folderOf(place->target))) {
            file.emplace(place->target, guard);
            ctx_.reporter.setLastAction("Saving " + place->target);
        }
    }
}

void PackageInstaller::keepStreamed(const Placement& place, std::string_view relativePath,
                                    std::optional<GuardedFile>& file, DiskSpaceGuard& guard,
                                    const NewBytes& bytes) {
    if (notPlaced(place, relativePath))
        return;
    if (file && leftStanding(place, bytes, std::nullopt, guard)) {
        file.reset();
        return;
    }
    log("Installing [" + place.target + "]");
    if (!file) {
        pathError(place.target, relativePath);
        return;
    }
    file->commit();
    fileWritten(place, std::nullopt, guard);
}

bool PackageInstaller::streamEntry(const ArchiveReader& reader, const ArchiveReader::Extent& extent,
                                   const std::optional<std::string>& destination,
                                   std::string_view relativePath, const std::string& archiveName,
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
    openStreamTarget(place, folders, file, guard);

    bool inflated = false;
    std::uint64_t length = 0;
    std::uint32_t adler = 1;
    try {
        inflated = inflateFromArchive(reader, extent, inflater, file, length, adler);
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
    keepStreamed(*place, relativePath, file, guard, {length, [adler] { return adler; }});
    return true;
}

} // namespace km
