// The notices of the install run in progress: written by the service
// thread, read by the front ends. Every access copies under a small mutex.
#pragma once

#include "install/package_notice.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class NoticeList {
public:
    void add(PackageNotice notice);
    void clear();
    std::vector<PackageNotice> all() const;
    // The notices of one package (identifiers compared exactly), in the order they came.
    std::vector<PackageNotice> of(std::string_view packageId) const;

private:
    mutable std::mutex mutex_;
    std::vector<PackageNotice> notices_;
};

} // namespace km
