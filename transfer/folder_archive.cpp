/*
 * Copies an archive piece by piece and hashes the very bytes it writes, so what reaches the target
 * is what was checked. A wrong size, a cancel or a wrong hash returns before commit(), the step
 * that puts the copy in place.
 */
#include "transfer/folder_archive.h"

#include "install/archive_sha256.h"
#include "local/file_io.h"
#include "local/offline_catalogue.h"
#include "local/unique_fd.h"

#include <vector>

namespace km {

namespace {
constexpr std::size_t kPiece = std::size_t{1} << 20;
}

FolderArchiveCopy copyCheckedArchive(const std::string& source, const std::string& target,
                                     std::int64_t expectedSize, const std::string& expectedSha256Hex,
                                     const std::atomic<bool>& cancel,
                                     const std::function<void(std::int64_t copied)>& copied,
                                     const std::function<void()>& beforeRename) {
    std::uint64_t size = 0;
    const UniqueFd in = openRegularFile(source, source, size);
    // The negative test comes first because the cast would turn -1 into the largest unsigned
    // value.
    if (expectedSize < 0 || size != static_cast<std::uint64_t>(expectedSize))
        return FolderArchiveCopy::SizeMismatch;
    AtomicFileWriter out(target);
    Sha256 hash;
    std::vector<char> piece(kPiece);
    std::int64_t total = 0;
    for (;;) {
        // Looked at before each read, so a cancel waits for at most one piece of 1 MiB.
        if (cancel)
            return FolderArchiveCopy::Cancelled;
        const std::size_t got = readPiece(in, piece.data(), piece.size(), source);
        if (got == 0)
            break;
        hash.update(piece.data(), got);
        out.write({piece.data(), got});
        total += static_cast<std::int64_t>(got);
        if (copied)
            copied(total);
    }
    const Sha256Digest digest = hash.finish();
    if (hexText(digest.data(), digest.size()) != expectedSha256Hex)
        return FolderArchiveCopy::Mismatch;
    // An exception from this callback skips commit().
    if (beforeRename)
        beforeRename();
    out.commit();
    return FolderArchiveCopy::Copied;
}

} // namespace km
