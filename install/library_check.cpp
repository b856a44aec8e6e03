/*
 * Decides whether files on disk still hold what a staged archive's entries installed, and writes
 * damaged ones again. A walk over the manifest pairs each entry with its target path, its twin
 * path and the Adler-32 of its zlib trailer; a file is summed piece by piece and compared with
 * that trailer first, and the entry is inflated only when they disagree. The package check adds
 * repair and reporting, while the check of a copied library applies the same sums to two trees. A
 * cancel request leaves the read loop as an exception and must pass through both.
 */
#include "install/library_check.h"

#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/file_placement.h"
#include "install/guarded_file.h"
#include "install/mono_twin.h"
#include "install/package_installer.h"
#include "install/safe_paths.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <cerrno>
#include <fcntl.h>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// Callers of sumOfFile pass a bare pointer, so a buffer handed to it must hold at least this many
// bytes (1 MiB).
constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// The smallest zlib stream: header, an empty block, trailer.
constexpr std::uint64_t kSmallestStream = 8;

using ExpectedFile = InstalledFile;

// Adler-32 and size of a file read once; nothing when it is missing or no
// regular file.
std::optional<FileSum> sumOfFile(const std::string& path, const std::function<void(std::uint64_t)>& read,
                                 const std::function<bool()>& cancelled, std::uint8_t* buffer) {
    std::uint64_t size = 0;
    UniqueFd fd;
    try {
        // Only a failure to open becomes an empty result; a read that fails further down throws,
        // so it is not mistaken for a missing file.
        fd = openRegularFile(path, path, size);
    } catch (const FileError&) {
        return std::nullopt;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSum sum;
    for (;;) {
        if (cancelled && cancelled())
            throw CheckCancelled();
        const ssize_t got = readFull(fd.get(), reinterpret_cast<char*>(buffer), kReadPiece);
        if (got < 0)
            throw FileError("Cannot read file", path, errno);
        if (got == 0)
            break;
        sum.adler = libdeflate_adler32(sum.adler, buffer, static_cast<std::size_t>(got));
        sum.size += static_cast<std::uint64_t>(got);
        if (read)
            read(static_cast<std::uint64_t>(got));
    }
    return sum;
}

// Inflates an entry piece by piece into `sink`. Throws std::runtime_error
// with "Decompression error! " + zlib's text.
void inflateEntry(ArchiveReader& reader, const ArchiveReader::Extent& extent, const InflateSink& sink) {
    // Each call of the source overwrites this buffer, so a span it returned holds good only until
    // the next call.
    std::vector<std::uint8_t> piece(kReadPiece);
    std::uint64_t at = 0;
    EntryInflater inflater;
    const bool ok = inflater.inflateStream(
        [&]() -> std::span<const std::uint8_t> {
            // The extent bounds the read, not the archive's end: an entry of 1 MiB and 10 bytes
            // gives a full piece, then 10 bytes, then an empty span for the end of input.
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), extent.size - at));
            if (count == 0)
                return {};
            reader.readAt(extent.offset + at, piece.data(), count);
            at += count;
            return {piece.data(), count};
        },
        sink);
    // The sink may have received bytes before the failure shows; the throw keeps callers from
    // using a partial sum or committing a partial file.
    if (!ok)
        throw std::runtime_error(inflater.errorLine());
}

FileSum sumOfEntry(ArchiveReader& reader, const ArchiveReader::Extent& extent) {
    FileSum sum;
    inflateEntry(reader, extent, [&sum](std::span<const std::uint8_t> bytes) {
        sum.adler = libdeflate_adler32(sum.adler, bytes.data(), bytes.size());
        sum.size += bytes.size();
    });
    return sum;
}

// Repairs write only where no link below the destination leads elsewhere.
void refuseLinkOnTheWay(const ExpectedFile& file, const std::string& path) {
    if (const std::optional<std::string> link = linkOnTheWay(file.destination, path))
        throw std::runtime_error("it lies behind the link [" + *link + "]");
}

void restoreFile(ArchiveReader& reader, const ExpectedFile& file) {
    // The link test comes before makeDirs, which could otherwise create folders behind the link.
    refuseLinkOnTheWay(file, file.target);
    makeDirs(file.target.substr(0, file.target.rfind('/') + 1));
    DiskSpaceGuard guard(file.target.substr(0, file.target.rfind('/') + 1));
    GuardedFile out(file.target, guard);
    inflateEntry(reader, file.extent, [&out](std::span<const std::uint8_t> bytes) {
        out.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    });
    // Reached only once the whole entry has inflated; an error before this line leaves the commit
    // undone.
    out.commit();
    if (isBundleExecutable(file.target))
        ::chmod(file.target.c_str(), 0755);
}

std::uint64_t sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
               ? static_cast<std::uint64_t>(info.st_size)
               : 0;
}

// The file's problem, or nothing when it is intact.
std::optional<ProblemReport> examine(ArchiveReader& reader, const ExpectedFile& file, const CheckHooks& hooks,
                                     std::uint64_t& bytes, std::uint64_t total, std::uint8_t* buffer) {
    // `bytes` runs on across all files of the package. The total was measured beforehand, so a
    // file that grows meanwhile can push `bytes` past it.
    const std::optional<FileSum> sum = sumOfFile(
        file.target,
        [&](std::uint64_t read) {
            bytes += read;
            if (hooks.progress)
                hooks.progress(bytes, total);
        },
        hooks.cancelled, buffer);
    if (!sum)
        return ProblemReport{file.target, FileProblem::missing, 0, 0, false, {}};
    // The usual way out: a matching trailer settles the file without inflating anything.
    if (sum->adler == file.adler)
        return std::nullopt;
    // The trailer may not be the entry's last bytes; the inflated entry decides.
    const FileSum expected = sumOfEntry(reader, file.extent);
    // Size is compared first, so wrongContent means that the length is right and the bytes are
    // not.
    if (expected.size != sum->size)
        return ProblemReport{file.target, FileProblem::wrongSize, sum->size, expected.size, false, {}};
    if (expected.adler != sum->adler)
        return ProblemReport{file.target, FileProblem::wrongContent, 0, 0, false, {}};
    return std::nullopt;
}

// Runs a repair; its failure is kept in the report.
template <typename Repair> void repairInto(ProblemReport& report, Repair&& repair) {
    // Without this catch a single failed repair would reach checkPackage's handler, which marks
    // the archive unreadable and ends the loop over the remaining files.
    try {
        repair();
        report.repaired = true;
    } catch (const std::exception& error) {
        report.repairError = error.what();
    }
}

// Adler-32 and length of the twin made from the entry's contents; nothing
// when no twin can be made of them.
std::optional<FileSum> twinSumOfEntry(ArchiveReader& reader, const ArchiveReader::Extent& extent) {
    FileSum twin;
    MonoPairs pairs;
    std::vector<std::uint8_t> kept;
    inflateEntry(reader, extent, [&](std::span<const std::uint8_t> bytes) {
        // The most that keep may write here is half the piece plus one byte: 4 for a piece of 7, 5
        // for one of 8.
        kept.resize(bytes.size() / 2 + 1);
        const std::size_t count = pairs.keep(bytes, kept.data());
        twin.adler = libdeflate_adler32(twin.adler, kept.data(), count);
        twin.size += count;
    });
    if (!twinCanBeMade(pairs.taken()))
        return std::nullopt;
    return twin;
}

} // namespace

void forEachInstalledFile(ArchiveReader& reader, ArchiveEntries entries, const Folders& folders,
                          std::string_view id,
                          const std::function<void(InstalledFile&&, const ArchiveEntries&)>& take) {
    const std::string archiveName = stagedArchiveName(id);
    const std::optional<std::string> destination = destinationFolder(folders, archiveName);
    while (entries.next()) {
        // Skipped are Finder store files, all entries of an archive without a destination, and
        // those too short for a zlib stream: 2 bytes of header, 2 for an empty block and 4 of
        // trailer make 8.
        const ArchiveEntry& entry = entries.entry();
        if (entry.parts.finderStore || !destination || entry.size < kSmallestStream)
            continue;
        Placement place = placeFile(*destination, entry.parts.relativePath, archiveName);
        // A refused entry has no place on disk; passed on, it would be reported as a missing file.
        if (!place.refusal.empty())
            continue;
        // Filled by position: destination, target and twin are all strings, so reordering
        // InstalledFile's fields would still compile and swap the paths.
        take({*destination,
              std::move(place.target),
              std::move(place.twin),
              reader.trailerOf(entry),
              {entry.offset, entry.size}},
             entries);
    }
}

std::vector<InstalledFile> installedFiles(ArchiveReader& reader, const Folders& folders,
                                          std::string_view id) {
    std::vector<InstalledFile> files;
    // Holds indexes, which stay valid while the vector grows. For entries A, B, A the third
    // replaces the first in place: two files, A with its last entry's trailer and extent, then B.
    std::map<std::string, std::size_t> byTarget;
    forEachInstalledFile(reader, reader.entries(), folders, id,
                         [&](InstalledFile&& file, const ArchiveEntries&) {
                             const auto [it, added] = byTarget.emplace(file.target, files.size());
                             if (added)
                                 files.push_back(std::move(file));
                             else
                                 files[it->second] = std::move(file);
                         });
    return files;
}

bool stillAsInstalled(ArchiveReader& reader, const InstalledFile& file) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadPiece]);
    std::uint64_t bytes = 0;
    // With empty hooks nothing is reported and nothing can cancel; the total of 0 is not looked
    // at.
    const std::optional<ProblemReport> problem = examine(reader, file, {}, bytes, 0, buffer.get());
    return !problem && fileExists(file.target);
}

bool twinStillAsMade(ArchiveReader& reader, const InstalledFile& file) {
    if (file.twin.empty())
        return false;
    const std::optional<FileSum> twin = sumOfRegularFile(file.twin);
    return twin && sumIsTwinMade(reader, file, *twin);
}

std::optional<FileSum> sumOfRegularFile(const std::string& path) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadPiece]);
    return sumOfFile(path, {}, {}, buffer.get());
}

bool sumIsInstalled(ArchiveReader& reader, const InstalledFile& file, const FileSum& sum) {
    if (sum.adler == file.adler)
        return true;
    // The trailer may not be the entry's last bytes; the inflated entry decides.
    const FileSum expected = sumOfEntry(reader, file.extent);
    return expected.size == sum.size && expected.adler == sum.adler;
}

bool sumIsTwinMade(ArchiveReader& reader, const InstalledFile& file, const FileSum& sum) {
    if (file.twin.empty())
        return false;
    // A twin has no trailer to compare with, so the whole entry is inflated here.
    const std::optional<FileSum> expected = twinSumOfEntry(reader, file.extent);
    return expected && expected->size == sum.size && expected->adler == sum.adler;
}

PackageReport checkPackage(const InstallContext& ctx, const std::string& id, const std::string& version,
                           bool repair, const CheckHooks& hooks) {
    PackageReport report;
    report.id = id;
    report.version = version;
    const std::string archivePath = stagedArchivePath(ctx.folders, id);
    if (!isPlainPackageName(id) || !fileExists(archivePath)) {
        report.outcome = PackageReport::Outcome::noArchive;
        return report;
    }
    const std::optional<std::string> staged = readStagedVersion(archivePath);
    if (!staged) {
        report.outcome = PackageReport::Outcome::unknownVersion;
        return report;
    }
    // Compared with another version's archive, files that merely changed between the versions
    // would count as damaged.
    if (*staged != version) {
        report.outcome = PackageReport::Outcome::otherVersion;
        report.stagedVersion = *staged;
        return report;
    }
    try {
        ArchiveReader reader(archivePath);
        // An archive that holds no package vouches for no file: "0 files, all intact" would be a lie.
        requirePackageArchive(reader.entries(), stagedArchiveName(id));
        const std::vector<ExpectedFile> files = installedFiles(reader, ctx.folders, id);
        report.files = files.size();
        // All files share one destination, since the walk works it out once per archive; the first
        // one's stands for all. The sweep runs with or without `repair`.
        if (!files.empty()) {
            std::vector<std::string> targets;
            targets.reserve(files.size());
            for (const ExpectedFile& file : files)
                targets.push_back(file.target);
            sweepTempFiles(files.front().destination, targets);
        }
        std::uint64_t total = 0;
        for (const ExpectedFile& file : files)
            total += sizeOf(file.target);
        std::uint64_t bytes = 0;
        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadPiece]);
        for (const ExpectedFile& file : files) {
            // The order matters: repair first, so that the hook sees its outcome, and the move
            // into the report last, since it empties `problem`.
            if (std::optional<ProblemReport> problem =
                    examine(reader, file, hooks, bytes, total, buffer.get())) {
                if (repair)
                    repairInto(*problem, [&] { restoreFile(reader, file); });
                if (hooks.problem)
                    hooks.problem(*problem);
                report.problems.push_back(std::move(*problem));
            }
            // Looked at after the target's repair, so a file restored just now gets its twin in
            // the same run. A twin is not asked for while its target is absent.
            if (file.twin.empty() || !fileExists(file.target) || fileExists(file.twin))
                continue;
            ProblemReport problem{file.twin, FileProblem::missingTwin, 0, 0, false, {}};
            if (repair)
                repairInto(problem, [&] {
                    refuseLinkOnTheWay(file, file.twin);
                    CStoCM(ctx, file.target, file.twin);
                });
            if (hooks.problem)
                hooks.problem(problem);
            report.problems.push_back(std::move(problem));
        }
    } catch (const CheckCancelled&) {
        // CheckCancelled is a std::runtime_error, so this handler has to stand before the general
        // one, which would turn a cancel into an unreadable archive.
        throw;
    } catch (const std::exception& error) {
        // Problems found before the error stay in the report.
        report.outcome = PackageReport::Outcome::unreadable;
        report.error = error.what();
    }
    return report;
}

void checkCopiedLibrary(const Folders& folders, const std::string& from, const std::string& to,
                        const std::function<bool()>& cancelled) {
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadPiece]);
    for (const auto& [id, version] : recordedPackages(folders.installRecordPath(), EmptyVersions::Skip)) {
        const std::string archivePath = stagedArchivePath(folders, id);
        if (!isPlainPackageName(id) || !fileExists(archivePath))
            continue;
        if (const std::optional<std::string> staged = readStagedVersion(archivePath);
            !staged || *staged != version)
            continue;
        // Declared outside the try: only errors from reading the archive are swallowed, while a
        // difference or a cancel from the loop below must reach the caller.
        std::vector<ExpectedFile> files;
        try {
            ArchiveReader reader(archivePath);
            files = installedFiles(reader, folders, id);
        } catch (const std::exception&) {
            continue; // an archive that cannot vouch for anything
        }
        for (const ExpectedFile& file : files) {
            // The added slash keeps /a/lib from matching /a/lib2/x, and `from` itself must not end
            // in one. With `to` as /b/lib, /a/lib/x.wav becomes /b/lib/x.wav.
            if (!file.target.starts_with(from + "/"))
                continue;
            const std::string copy = to + file.target.substr(from.size());
            const std::optional<FileSum> copied = sumOfFile(copy, {}, cancelled, buffer.get());
            if (copied && copied->adler == file.adler)
                continue;
            const std::optional<FileSum> original = sumOfFile(file.target, {}, cancelled, buffer.get());
            // Gone on both sides: the copy lost nothing.
            if (!original && !copied)
                continue;
            // A file missing on one side counts as a difference; two equal files pass even when
            // both differ from the archive.
            if (!original || !copied || original->adler != copied->adler || original->size != copied->size)
                throw std::runtime_error("The copy [" + copy + "] differs from the original [" + file.target +
                                         "].");
        }
    }
}

} // namespace km
