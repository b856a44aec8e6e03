// The download table: one entry per package that the catalogue offers.
// The window fills the text fields before a run (the command word hands them
// over); the status codes are atomics because the timer reads them while the
// service thread writes them.
#pragma once

#include <array>
#include <atomic>
#include <string>

namespace km {

inline constexpr int kTableSize = 201;

enum DownloadState : int {
    kPending = 0,
    kDownloading = 1,
    kCompleted = 2,
    kSkipped = 3,
    kInstalling = 4,
    kFailed = 5,
};

struct TqdDownload {
    std::atomic<bool> InUse{false};
    std::string URL;
    std::atomic<int> iState{0}; // catalogue state, then the choice index
    std::atomic<int> dState{0}; // DownloadState
    std::string dName;
    std::string Version;
    std::string ProductName;
    std::atomic<bool> Installed{false};

    // InUse false, Installed false, iState 0, dState 0.
    void reset() {
        InUse = false;
        Installed = false;
        iState = 0;
        dState = kPending;
    }
};

using DownloadTable = std::array<TqdDownload, kTableSize>;

} // namespace km
