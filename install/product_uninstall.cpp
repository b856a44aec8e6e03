#include "install/product_uninstall.h"

#include "install/aax_copy.h"
#include "install/content_cleanup.h"
#include "local/file_io.h"

#include <exception>

namespace km {

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             const std::function<void()>& removeAax) {
    // The record and the staged archives tell which content files are ours;
    // both go before the content folder is cleaned.
    const ContentFiles contentFiles = productContentFiles(folders);

    // The data folder holds the record and the log; the key goes with them.
    removeTree(folders.data);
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

    removeTree(folders.applications + "/korvane.app");
    removeTree(folders.staging);
    return cleanContentFolder(folders, contentFiles);
}

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             platform::PrivilegedRunner& privileged) {
    return uninstallProduct(folders, keys, [&] { DeleteAAX(folders, privileged); });
}

} // namespace km
