#include "install/product_uninstall.h"

#include "install/aax_copy.h"
#include "install/content_cleanup.h"
#include "local/file_io.h"

#include <exception>
#include <vector>

namespace km {

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             const std::function<void()>& removeAax) {
    // The record and the staged archives tell which content files are ours;
    // both go before the content folder is cleaned.
    const ContentFiles contentFiles = productContentFiles(folders);
    const ContentFiles stagingFiles = productStagingFiles(folders);

    try {
        keys.remove();
    } catch (const std::exception&) {
        // A store that cannot be reached keeps its entry; the uninstall goes on.
    }
    for (const auto& bundle :
         {folders.components + "/blendQ6.component", folders.components + "/Korvane.component",
          folders.vst + "/blendQ6.vst", folders.vst + "/Korvane.vst"})
        removeTree(bundle);

    removeAax();

    // The record, sllink.txt and the staged archives stay until the step
    // that can fail has succeeded: the next Uninstall needs them to find
    // the product's files.
    std::vector<std::string> kept{cleanDataFolder(folders)};
    removeTree(folders.applications + "/korvane.app");
    kept.push_back(cleanStagingFolder(folders, stagingFiles));
    kept.push_back(cleanContentFolder(folders, contentFiles));
    std::string lines;
    for (const std::string& line : kept)
        if (!line.empty())
            lines += (lines.empty() ? "" : "\n") + line;
    return lines;
}

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             platform::PrivilegedRunner& privileged) {
    return uninstallProduct(folders, keys, [&] { DeleteAAX(folders, privileged); });
}

} // namespace km
