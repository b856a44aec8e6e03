// An entry written on a pool thread ahead of its turn: where it goes, and
// either the reason it is not written, or its file. The file is renamed into
// place at once when nothing stands at its target (the rename replaces
// nothing); otherwise it waits, closed, under a temporary name for its turn,
// when what stands there is looked at. A file placed ahead whose turn never
// comes (an error or a stop before it) is taken back, so that no file of a
// later entry stays.
#pragma once

#include "install/file_placement.h"
#include "install/guarded_file.h"

#include <cstdint>
#include <exception>
#include <optional>

namespace km {

struct StagedWrite {
    StagedWrite() = default;
    ~StagedWrite(); // takes back a file placed ahead and never confirmed
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    // After the file went into place: remembers which file it is.
    void placedAhead(FileId placed) {
        placed_ = true;
        placedAs_ = placed;
    }
    bool isPlacedAhead() const { return placed_; }
    // Its turn came: the file stays.
    void confirm() { confirmed_ = true; }

    Placement place;
    bool pathError = false;          // its folder could not be made
    std::optional<GuardedFile> file; // written and closed; committed when placed ahead
    std::uint64_t size = 0;          // of the bytes written
    std::uint32_t adler = 1;         // their Adler-32, when a file stood in the way
    std::exception_ptr error;        // the write failed: raised in its turn

private:
    bool placed_ = false;
    bool confirmed_ = false;
    FileId placedAs_;
};

} // namespace km
