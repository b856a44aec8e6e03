// The download table: one entry per package that the catalogue offers.
// The front end (the window or the command line) fills the text fields before
// a run (the command word hands them over); the status codes are atomics
// because the front end reads them while the service thread writes them.
#pragma once

#include "local/install_record.h"
#include "local/release_list.h"

#include <array>
#include <atomic>
#include <cstdint>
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

// A package row's choice: the selected index of its choice list, which
// iState holds once the list has its first selection.
enum RowChoice : int {
    kChoiceInstall = 0, // INSTALL, UPDATE or RE-INSTALL
    kChoiceSkip = 1,    // SKIP or UP-TO-DATE
};

struct TqdDownload {
    std::atomic<bool> InUse{false};
    std::string URL;
    // CatalogueState while the connect fills the entry, then the RowChoice.
    std::atomic<int> iState{kNotInstalled};
    std::atomic<int> dState{kPending}; // DownloadState
    std::string dName;
    std::string Version;
    std::string ProductName;
    std::atomic<bool> Installed{false};
    // An archive of a portable download folder: its SHA-256 (lower-case hex),
    // its size in bytes and whether a service vouched for it. Written by the
    // front end before a run that installs from the folder, by the run before
    // the final dState of one that downloads into it.
    std::string ArchiveSha256;
    std::int64_t ArchiveSize = -1;
    bool ArchiveVouched = false;
    // What the maker's signed release list gives for the offered version's
    // archive; not required when the build pins no key. Set with the entry.
    ReleaseProof Release;
    // Set by the front end before a run: the run fails the entry with this
    // line and touches nothing of it (e.g. an older version than the installed one).
    std::string Refusal;

    // InUse false, Installed false, iState kNotInstalled, dState kPending.
    void reset() {
        InUse = false;
        Installed = false;
        iState = kNotInstalled;
        dState = kPending;
    }
};

// iState read as what it holds at that point: the CatalogueState while the
// connect fills the entry and builds its row, the RowChoice from the row's
// first selection on. The two enums share values (kOtherVersionInstalled ==
// kChoiceSkip), so every reader names which one it means.
inline CatalogueState catalogueStateOf(const TqdDownload& row) {
    return static_cast<CatalogueState>(row.iState.load());
}
inline RowChoice choiceOf(const TqdDownload& row) {
    return static_cast<RowChoice>(row.iState.load());
}

using DownloadTable = std::array<TqdDownload, kTableSize>;

} // namespace km
