// A small file system of known size for tests that fill a disk: a tmpfs
// mounted on a fresh folder under /tmp and unmounted afterwards. Mounting
// needs root (CI runs as root); elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace km::test {

class TmpfsMount {
public:
    TmpfsMount() = default;
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Mounts a tmpfs of `bytes` on `folder` (an existing folder the caller
    // keeps), or on a fresh folder under /tmp when none is named; the reason
    // when the system refuses.
    std::string mount(std::size_t bytes, const std::string& folder = {}) {
        if (folder.empty()) {
            char tmpl[] = "/tmp/km-tmpfs-XXXXXX";
            if (::mkdtemp(tmpl) == nullptr) {
                return std::string("cannot make a mount folder: ") + std::strerror(errno);
            }
            dir_ = tmpl;
            ownsDir_ = true;
        } else {
            dir_ = folder;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            unmount();
            return "cannot mount a tmpfs (needs root and mount rights): " + reason;
        }
        mounted_ = true;
        return {};
    }

    const std::string& dir() const { return dir_; }

private:
    void unmount() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
        if (ownsDir_) {
            ::rmdir(dir_.c_str());
            ownsDir_ = false;
        }
        dir_.clear();
    }

    std::string dir_;
    bool mounted_ = false;
    bool ownsDir_ = false;
};

// Mounts `fs` with `bytes` or skips the calling test with the reason.
#define KM_MOUNT_TMPFS_OR_SKIP(fs, ...)                                                                      \
    do {                                                                                                     \
        const std::string kmMountRefused = (fs).mount(__VA_ARGS__);                                          \
        if (!kmMountRefused.empty()) {                                                                       \
            GTEST_SKIP() << "Skipped: this test needs a small file system of its own; " << kmMountRefused;   \
        }                                                                                                    \
    } while (false)

} // namespace km::test
