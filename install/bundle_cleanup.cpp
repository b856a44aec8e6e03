/*
 * Finds what can be removed from installed plug-in and application bundles and words the line
 * about what stays. The caller's or the product's file lists are narrowed to one bundle by path
 * prefix. cleanBundle removes at once, while the AAX functions only describe the removal in a
 * plan, from which the kept line is later made.
 */
#include "install/bundle_cleanup.h"

#include "local/file_io.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace km {
namespace {

namespace fs = std::filesystem;

// The added "/" keeps a neighbour out: "/p/B.vst" matches "/p/B.vst/x" but not "/p/B.vst2/x". The
// folder itself does not match.
std::vector<std::string> inside(const std::vector<std::string>& paths, const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& path : paths)
        if (path.starts_with(folder + "/"))
            found.push_back(path);
    return found;
}

bool isEmptyFolder(const std::string& path) {
    std::error_code ec;
    // A folder that cannot be opened also yields the end iterator, so the error code tells it from
    // an empty one.
    return isFolderNoFollow(path) && fs::directory_iterator(path, ec) == fs::directory_iterator() && !ec;
}

// The folders from each file's up to `bundle`, deepest first, `bundle` last.
std::vector<std::string> foldersToEmpty(const std::string& bundle, const std::vector<std::string>& files) {
    std::set<std::string> folders;
    for (const std::string& file : files)
        for (fs::path folder = fs::path(file).parent_path(); folder.string().size() > bundle.size();
             folder = folder.parent_path())
            folders.insert(folder.string());
    std::vector<std::string> order(folders.begin(), folders.end());
    // A parent's path is shorter than its child's, so sorting by length puts children first: for
    // bundle "/p/B" and file "/p/B/C/D/f" the order is "/p/B/C/D", "/p/B/C", "/p/B". A folder can
    // be removed only once those in it are gone.
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    order.push_back(bundle);
    return order;
}

} // namespace

std::vector<std::string> pluginBundles(const Folders& folders) {
    return {folders.components + "/blendQ6.component", folders.components + "/Korvane.component",
            folders.vst + "/blendQ6.vst", folders.vst + "/Korvane.vst"};
}

std::string applicationBundle(const Folders& folders) {
    return folders.applications + "/korvane.app";
}

std::string cleanBundle(const std::string& bundle, const ContentFiles& found, const std::string& home) {
    // A link in the bundle's place leads elsewhere: nothing there is removed.
    if (isFolderNoFollow(bundle)) {
        removeFilesAndEmptiedFolders(bundle, inside(found.files, bundle));
        removeIfEmpty(bundle);
    }
    // Changed files are counted but not handed to the removal above.
    return keptLineFor(bundle, inside(found.changed, bundle).size(), found.unknownPackages, home);
}

AaxBundlePlan planAaxBundleRemoval(const Folders& folders) {
    AaxBundlePlan plan;
    const std::string bundle = productAaxBundle(folders);
    // A link in the bundle's place leads elsewhere: nothing there is removed.
    if (!isFolderNoFollow(bundle))
        return plan;
    const ContentFiles found = productFilesIn(folders, folders.staging, folders.aaxSystem);
    plan.removal.files = inside(found.files, bundle);
    plan.changed = inside(found.changed, bundle);
    plan.unknownPackages = found.unknownPackages;
    plan.removal.folders = foldersToEmpty(bundle, plan.removal.files);
    // A bundle that holds only files missing from the removal list needs no removal, while one
    // already empty does, to clear the folder itself. The folder list names the bundle either way,
    // so it does not answer this.
    plan.needed = !plan.removal.files.empty() || isEmptyFolder(bundle);
    return plan;
}

std::string aaxBundleKeptLine(const Folders& folders, const AaxBundlePlan& plan) {
    return keptLineFor(productAaxBundle(folders), plan.changed.size(), plan.unknownPackages, folders.home);
}

} // namespace km
