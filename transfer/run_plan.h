// What the next install run does with the chosen entries: download and
// install them (the usual run), only download them into a portable
// folder, or install them from such a folder without any request. The front
// end sets it before it writes the run's command word, like the table's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace km {

struct RunPlan {
    enum class Mode { DownloadAndInstall, DownloadOnly, InstallFromFolder };
    Mode mode = Mode::DownloadAndInstall;
    // DownloadOnly: where the archives go; InstallFromFolder: where they come from.
    std::string folder;
    // DownloadOnly: archives of this many bytes or more do not fit the
    // folder's file system; negative when it has no such limit.
    std::int64_t fileSizeLimit = -1;
    // DownloadOnly: told on the service thread around each archive's rename
    // into the folder: `placing` before it, when the entry's ArchiveSha256,
    // ArchiveSize and ArchiveVouched describe the new archive, and `placed`
    // after it. Either may throw FileError: the package then fails.
    std::function<void(int index)> placing;
    std::function<void(int index)> placed;
};

} // namespace km
