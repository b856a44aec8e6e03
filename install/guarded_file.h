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
    explicit GuardedFile(const std::string& target) : file_(target), guard_(file_.tempPath()) {}

    void write(std::string_view bytes) {
        guard_.claim(bytes.size());
        file_.write(bytes);
    }
    void commit() { file_.commit(); }

private:
    AtomicFileWriter file_;
    DiskSpaceGuard guard_;
};

// The whole of `bytes` as the file `target`, under the same guard.
inline void writeGuarded(const std::string& target, std::string_view bytes) {
    GuardedFile file(target);
    file.write(bytes);
    file.commit();
}

} // namespace km
