#include "install/product_uninstall.h"

#include "install/aax_copy.h"
#include "local/file_io.h"

#include <exception>
#include <filesystem>

namespace km {

bool contentFolderRemovable(const std::string& content, const std::string& home) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(content).lexically_normal();
    if (content.empty() || !path.is_absolute() || path == path.root_path())
        return false;
    if (path.has_filename() == false)
        path = path.parent_path();
    fs::path homePath = fs::path(home).lexically_normal();
    if (!homePath.has_filename())
        homePath = homePath.parent_path();
    fs::path rest = homePath.lexically_relative(path);
    // rest is "." for the home folder itself, "a/b" for one of its parents.
    return rest.empty() || *rest.begin() == "..";
}

void uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                      const std::function<void()>& removeAax) {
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
    if (contentFolderRemovable(folders.content, folders.home))
        removeTree(folders.content);
}

void uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                      platform::PrivilegedRunner& privileged) {
    uninstallProduct(folders, keys, [&] { DeleteAAX(folders, privileged); });
}

} // namespace km
