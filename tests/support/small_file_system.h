// A small file system of a size the test chooses: a tmpfs mounted on a
// folder for the object's lifetime. Mounting needs root; where the system
// refuses, mounted() is false and refusal() says why, for a GTEST_SKIP.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace km::test {

class SmallFileSystem {
public:
    // `size` as the tmpfs option takes it: "1m", "64g".
    SmallFileSystem(std::string folder, const std::string& size) : folder_(std::move(folder)) {
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            refusal_ = "cannot mount a tmpfs on " + folder_ + " (" + std::strerror(errno) +
                       "); the test needs root with the right to mount";
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string refusal_;
};

} // namespace km::test
