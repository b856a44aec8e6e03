/*
 * Keeps notices behind a single mutex; the readers get vectors of their own, which stay valid
 * after later add() or clear() calls.
 */
#include "transfer/notice_list.h"

#include <utility>

namespace km {

void NoticeList::add(PackageNotice notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
}

void NoticeList::clear() {
    std::lock_guard lock(mutex_);
    notices_.clear();
}

std::vector<PackageNotice> NoticeList::all() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

// Matches are copied while the lock is held, and an unknown package gives an empty vector.
std::vector<PackageNotice> NoticeList::of(std::string_view packageId) const {
    std::lock_guard lock(mutex_);
    std::vector<PackageNotice> found;
    for (const PackageNotice& notice : notices_)
        if (notice.packageId == packageId)
            found.push_back(notice);
    return found;
}

} // namespace km
