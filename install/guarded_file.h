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

class GuardedFile {
public:
    // `guard`: shared by the files written to one file system, so that it is
    // asked by bytes written rather than once per file.
    GuardedFile(const std::string& target, DiskSpaceGuard& guard) : file_(target), guard_(guard) {}

    void write(std::string_view bytes) {
        guard_.claim(bytes.size());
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

private:
    AtomicFileWriter file_;
    DiskSpaceGuard& guard_;
};

} // namespace km
