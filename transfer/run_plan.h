// What the next install run does with the chosen entries: download and
// install them (the window's run), only download them into a portable
// folder, or install them from such a folder without any request. The front
// end sets it before it writes the run's command word, like the table's texts.
#pragma once

#include <cstdint>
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
};

} // namespace km
