// The body of one archive reply, sent piece by piece as the HTTP library asks
// for it, with the package's transfer faults: rate, cut, stall, corruption
// and the bytes of a long part.
#pragma once

#include "local/unique_fd.h"
#include "tools/download_service/catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class DataSink;
}

namespace km::service {

// One piece of a reply body: text made by the service (a multipart
// delimiter) or bytes of the archive file.
struct BodyPiece {
    uint64_t length = 0;
    uint64_t fileOffset = 0; // for archive bytes
    std::string text;        // when not empty, the piece's bytes
};

// One archive transfer: the open file and the pacing of its body, which is
// made of `pieces` in order.
class ArchiveStream {
public:
    ArchiveStream(UniqueFd fd, std::vector<BodyPiece> pieces, Faults faults,
                  const std::atomic<bool>& stopping)
        : fd_(std::move(fd)), pieces_(std::move(pieces)), faults_(std::move(faults)), stopping_(stopping) {
        for (const BodyPiece& piece : pieces_) {
            total_ += piece.length;
        }
    }
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    uint64_t total() const { return total_; }

    // Sends the next piece from `offset` of the body (at most `limit` bytes);
    // false ends the connection.
    bool sendFrom(uint64_t offset, uint64_t limit, httplib::DataSink& sink);

private:
    uint64_t chunkSize() const;
    void pace();

    UniqueFd fd_;
    std::vector<BodyPiece> pieces_;
    uint64_t total_ = 0;
    size_t current_ = 0;
    uint64_t pieceStart_ = 0;
    Faults faults_;
    const std::atomic<bool>& stopping_;
    std::vector<char> buffer_;
    uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point started_;
};

} // namespace km::service
