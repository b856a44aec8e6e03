// An entry written on a pool thread ahead of its turn: where it goes, and
// either the reason it is not written or its file under a temporary name,
// closed, waiting for its turn to be renamed into place.
#pragma once

#include "install/file_placement.h"
#include "install/guarded_file.h"

#include <cstdint>
#include <exception>
#include <optional>

namespace km {

struct StagedWrite {
    Placement place;
    bool pathError = false;          // its folder could not be made
    std::optional<GuardedFile> file; // written and closed, not committed
    std::uint64_t size = 0;          // of the bytes written
    std::uint32_t adler = 1;         // their Adler-32, to tell whether a file in the way holds them
    std::exception_ptr error;        // the write failed: raised in its turn
};

} // namespace km
