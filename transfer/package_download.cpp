/*
 * Takes in the body of one archive reply and decides what becomes of its bytes. begin() judges the
 * headers and either continues the partial file or starts from zero, write() appends and hashes,
 * and finish() notices a 206 that came up short. rangeRejected_ carries a bad verdict from these
 * three to abandon(), which then deletes instead of keeping. The info file is written before the
 * data file takes its partial name and goes when the data is deleted or renamed to the archive.
 */
#include "transfer/package_download.h"

#include "local/escaped_text.h"
#include "transfer/archive_request.h"

#include <unistd.h>

namespace km {

PackageDownload::PackageDownload(const std::string& stagingFolder, PartialDownload& partial,
                                 std::int64_t have, std::string version, bool keepsPartial,
                                 ArchiveDigest& digest, Notes notes)
    : partial_(partial), have_(have), version_(std::move(version)), keepsPartial_(keepsPartial),
      digest_(digest), notes_(std::move(notes)) {
    // The partial file is opened here, but whether its bytes count is known only in begin(), since
    // the server may still answer with the whole body.
    if (have_ > 0)
        file_.emplace(DownloadFile::Continue{}, partial_.dataPath());
    else
        file_.emplace(stagingFolder);
}

void PackageDownload::begin(const HttpReply& reply) {
    // Bytes a server encoded on its own are no archive, and no part of one.
    if (const std::optional<std::string> refusal = encodedArchiveRefusal(reply))
        throw HttpError(*refusal);
    const ArchiveDigest::Header header = digest_.take(reply.headers);
    if (header == ArchiveDigest::Header::Ignored && notes_.checksumHeaderIgnored)
        notes_.checksumHeaderIgnored();
    if (header == ArchiveDigest::Header::Conflicting) {
        rangeRejected_ = true; // nothing of this body is kept
        throw HttpError("the Repr-Digest of the download differs from that of its availability check");
    }
    hashing_ = digest_.hashes();

    if (reply.code == 206) {
        const std::string value = reply.headers.value("Content-Range");
        const std::optional<ContentRange> range = parseContentRange(value);
        const std::optional<RemoteArchive>& recorded = partial_.recorded();
        // Kept in a member because write() and finish() quote it in their errors too.
        range_ =
            escapedExcerpt(reply.statusLine, 120) + ": Content-Range \"" + escapedExcerpt(value, 120) + "\"";
        // The server's part must continue ours: otherwise the next run starts over.
        rangeRejected_ = true;
        if (have_ <= 0 || !range || range->first != have_ ||
            (range->length >= 0 && recorded && range->length != recorded->length))
            throw HttpError(range_ + " does not continue at byte " + std::to_string(have_));
        end_ = range->length >= 0 ? range->length : recorded ? recorded->length : -1;
        if (range->last + 1 != end_)
            throw HttpError(range_ + " does not reach the archive's last byte");
        const std::int64_t count = range->last - range->first + 1;
        if (reply.contentLength >= 0 && reply.contentLength != count)
            throw HttpError(range_ + " announces " + std::to_string(count) + " bytes, Content-Length " +
                            std::to_string(reply.contentLength));
        // Cleared before the room check, so that a full disk does not cost the partial archive.
        rangeRejected_ = false;
        if (notes_.room && !notes_.room(count))
            throw NoRoomForDownload();
        // The digest must see the resumed bytes before write() adds the first new ones.
        if (hashing_)
            digest_.updateFromFile(partial_.dataPath(), have_);
        if (notes_.resumed)
            notes_.resumed(have_);
        return;
    }

    // The whole body: what was at hand is of no use any more.
    if (have_ > 0) {
        file_->restart();
        have_ = 0;
    }
    digest_.restart();
    if (notes_.room && reply.contentLength >= 0 && !notes_.room(reply.contentLength))
        throw NoRoomForDownload();
    const RemoteArchive remote = RemoteArchive::of(reply);
    if (keepsPartial_ && remote.identifiable()) {
        partial_.record(version_, remote);
        // recorded() is empty when record() declined to keep this download; the file then stays
        // under its temporary name.
        if (partial_.recorded() && file_->path() != partial_.dataPath())
            file_->moveTo(partial_.dataPath());
    } else {
        partial_.removeInfo();
    }
}

void PackageDownload::write(const char* data, std::size_t size) {
    // file_->size() includes the resumed part, as end_ does. With end_ 2000 and 1900 bytes on
    // disk, a chunk of 101 is refused whole, before any of it is written.
    if (end_ >= 0 && static_cast<std::int64_t>(size) > end_ - file_->size()) {
        rangeRejected_ = true;
        throw HttpError(range_ + " is followed by more bytes than it covers");
    }
    file_->write(data, size);
    if (hashing_)
        digest_.update(data, size);
}

void PackageDownload::finish() {
    if (end_ >= 0 && file_->size() != end_) {
        rangeRejected_ = true;
        throw HttpError(range_ + " ended after " + std::to_string(file_->size() - have_) + " bytes");
    }
}

void PackageDownload::abandon() {
    if (!file_)
        return;
    const std::optional<RemoteArchive>& recorded = partial_.recorded();
    const std::int64_t size = file_->size();
    // A file that already has the full length is not kept, because resumable() accepts only sizes
    // below it. keep() comes last, so it runs only when all else allows a resume.
    if (!rangeRejected_ && recorded && file_->path() == partial_.dataPath() && size > 0 &&
        size < recorded->length && file_->keep())
        return;
    discard();
}

void PackageDownload::discard() {
    if (!file_)
        return;
    // The path is copied first, as reset() destroys the object that knows it.
    const std::string path = file_->path();
    file_.reset();
    ::unlink(path.c_str());
    if (path == partial_.dataPath())
        partial_.remove();
    else
        partial_.removeInfo();
}

Sha256Digest PackageDownload::hashOnDisk() {
    // The hash is read through the path, so buffered bytes must reach the file first.
    file_->flush();
    return sha256OfFile(file_->path());
}

void PackageDownload::saveAs(const std::string& archivePath) {
    file_->keepAs(archivePath);
    partial_.removeInfo();
}

} // namespace km
