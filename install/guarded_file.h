// The installer's file writes: piece by piece under a temporary name beside
// the target, stopped with NotEnoughDiskSpace before a piece would bring the
// target's file system below its reserve. A file stopped or abandoned leaves
// nothing behind; commit() puts it under its name.
#pragma once

#include "local/disk_space.h"
#include "local/file_io.h"

#include <string>
#include <string_view>

namespace km {

// A file written ahead of its turn found no room to spare: it is left to
// its turn.
struct NoRoomAhead {};

class GuardedFile {
public:
    // `guard`: shared by the files written to one file system, so that it is
    // asked by bytes written rather than once per file. `ahead`: written
    // before the files before it are; its writes throw NoRoomAhead where
    // they would take room those need (DiskSpaceGuard::claimAhead).
    GuardedFile(const std::string& target, DiskSpaceGuard& guard, bool ahead = false)
        : file_(target, 0666, ahead ? AtomicFileWriter::Unnamed::first : AtomicFileWriter::Unnamed::no),
          guard_(guard), ahead_(ahead) {}
    ~GuardedFile() {
        if (ahead_)
            guard_.aheadDone(aheadBytes_);
    }
    GuardedFile(const GuardedFile&) = delete;
    GuardedFile& operator=(const GuardedFile&) = delete;

    void write(std::string_view bytes) {
        if (!ahead_)
            guard_.claim(bytes.size());
        else if (guard_.claimAhead(bytes.size()))
            aheadBytes_ += bytes.size();
        else
            throw NoRoomAhead{};
        try {
            file_.write(bytes);
        } catch (...) {
            guard_.landed(bytes.size());
            throw;
        }
        guard_.landed(bytes.size());
    }
    // Frees the descriptor of a file that waits for its commit.
    void close() { file_.close(); }
    void commit() { file_.commit(); }
    std::optional<FileId> commitIfFree() { return file_.commitIfFree(); }

private:
    AtomicFileWriter file_;
    DiskSpaceGuard& guard_;
    const bool ahead_;
    std::uint64_t aheadBytes_ = 0; // claimed ahead, counted until the file ends
};

} // namespace km
