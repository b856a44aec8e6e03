// The kept part of an archive whose download ended early: its bytes under
// archive path + ".partial" and, beside them in archive path +
// ".partial.info", what tells whether the remote file is still the same one
// (the package version, the archive's length and its validator). The archive
// path itself never holds a partial archive.
#pragma once

#include "transfer/download_table.h"
#include "transfer/http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace km {

// What a reply says about the remote archive.
struct RemoteArchive {
    std::int64_t length = -1; // of the whole archive; -1 when unknown
    std::string etag;
    std::string lastModified;
    bool acceptsRanges = false;

    // From the reply to a HEAD or to a GET answered with the whole body.
    static RemoteArchive of(const HttpReply& reply);

    // The validator an If-Range can carry: a strong ETag, else Last-Modified.
    std::string validator() const;
    // Enough is known to resume a download of it later.
    bool identifiable() const { return length > 0 && !validator().empty(); }
    bool sameAs(const RemoteArchive& other) const {
        return length == other.length && validator() == other.validator();
    }
};

// "bytes <first>-<last>/<length>" of a 206 reply; nothing when malformed.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t length = -1; // -1 for "*"
};
std::optional<ContentRange> parseContentRange(std::string_view value);

class PartialDownload {
public:
    explicit PartialDownload(const std::string& archivePath);

    const std::string& dataPath() const { return dataPath_; }
    const std::string& infoPath() const { return infoPath_; }

    // The bytes at hand for resuming the download of `version`, given what
    // the availability check showed of the remote archive; 0 when there is
    // nothing to resume. A partial archive of another version, of another
    // remote file, or of a server that takes no ranges is deleted here.
    std::int64_t resumable(const std::string& version, const RemoteArchive& remote);

    // Writes the info file for a download of `version` about to be kept as
    // it arrives. Throws FileError.
    void record(const std::string& version, const RemoteArchive& remote);
    const std::optional<RemoteArchive>& recorded() const { return recorded_; }

    // The request header lines that ask for the rest after `have` bytes.
    std::vector<std::string> rangeHeaders(std::int64_t have) const;

    void removeInfo();
    void remove(); // data and info; failures are ignored

private:
    std::string dataPath_;
    std::string infoPath_;
    std::optional<RemoteArchive> recorded_;
};

// Removes from the staging folder every partial archive that no entry in
// use of `table` can resume: of a package no longer offered, of another
// version, without its info file, or not a regular file. With
// `downloadsToo`, also the temporary files of downloads that never ended;
// only while no download runs.
void dropUnusablePartials(const std::string& stagingFolder, const DownloadTable& table, bool downloadsToo);

} // namespace km
