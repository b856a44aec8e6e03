// The sink of one package archive's GET. The bytes go to a file in the
// staging folder and through the archive's digest. A download that can be
// resumed later (the reply names the archive's length and a validator) is
// written under its partial name from its first byte, so that a transfer cut
// short, a Cancel or the program's end leave it ready for the next run.
#pragma once

#include "local/disk_space.h"
#include "transfer/archive_digest.h"
#include "transfer/download_file.h"
#include "transfer/http_client.h"
#include "transfer/partial_download.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace km {

// A downloaded archive smaller than this is no package archive ("Invalid
// download"), and an update of a smaller one is no delta.
inline constexpr std::int64_t kSmallestArchive = 800;

// The staging folder has no room for the body a reply announced; the
// refusal is already reported.
class NoRoomForDownload : public std::runtime_error {
public:
    NoRoomForDownload() : std::runtime_error(kNotEnoughDiskSpace) {}
};

class PackageDownload : public ByteSink {
public:
    struct Notes {
        std::function<void(std::int64_t have)> resumed; // a 206 continues the bytes at hand
        std::function<void()> checksumHeaderIgnored;    // the first unreadable Repr-Digest
        // Whether the staging folder can take `bytes` more; false ends the
        // transfer with NoRoomForDownload before anything is written.
        std::function<bool(std::int64_t bytes)> room;
    };

    // `have` > 0: the request asks for the rest of the partial archive, which
    // is opened to append; otherwise a fresh file in `stagingFolder`.
    // `keepsPartial`: a download cut short may stay for a later resume.
    // Throws FileError.
    PackageDownload(const std::string& stagingFolder, PartialDownload& partial, std::int64_t have,
                    std::string version, bool keepsPartial, ArchiveDigest& digest, Notes notes);

    // A reply whose Repr-Digest names another SHA-256 than the availability
    // check did throws HttpError: the archive is then vouched for by neither.
    // A 206 must cover exactly the bytes after the partial archive, up to the
    // archive's last byte, and announce that many; anything else throws
    // HttpError and the partial is dropped.
    void begin(const HttpReply& reply) override;
    // Throws HttpError for bytes past the end a 206 announced.
    void write(const char* data, std::size_t size) override;
    // After the body: a 206 that brought fewer bytes than it announced
    // throws HttpError, and the partial is dropped.
    void finish();

    // Bytes of the archive on disk, the resumed part included.
    std::int64_t size() const { return file_->size(); }
    // The SHA-256 of those bytes, read back from the file. Throws FileError.
    Sha256Digest hashOnDisk();

    // After a transfer error: what arrived stays as the partial archive when
    // it can be resumed; otherwise it is removed.
    void abandon();
    // Removes the file and the partial bookkeeping.
    void discard();
    // Renames the file to the archive path; the partial bookkeeping goes.
    void saveAs(const std::string& archivePath);
    // The bytes, for a body too small to be an archive.
    std::string readAll() { return file_->readAll(); }

private:
    PartialDownload& partial_;
    std::int64_t have_;
    std::string version_;
    bool keepsPartial_;
    ArchiveDigest& digest_;
    Notes notes_;
    std::optional<DownloadFile> file_;
    bool hashing_ = false;
    bool rangeRejected_ = false;
    std::int64_t end_ = -1; // the archive's length a 206 announced; -1 for a 200
    std::string range_;     // status line and Content-Range of that 206, for errors
};

} // namespace km
