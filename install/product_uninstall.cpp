#include "install/product_uninstall.h"

#include "install/bundle_cleanup.h"
#include "install/content_cleanup.h"
#include "install/staging_names.h"

#include <exception>
#include <set>
#include <vector>

namespace km {

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             const std::function<void(const AaxRemoval&)>& removeAax) {
    // The record and the staged archives tell which files are ours; both go
    // before the bundles, the content and the staging folder are cleaned.
    const ContentFiles contentFiles = productContentFiles(folders);
    const ContentFiles stagingFiles = productStagingFiles(folders);
    const std::set<std::string> stagingIds = stagingPackageIds(folders);
    const ContentFiles componentFiles = productFilesIn(folders, folders.components);
    const ContentFiles vstFiles = productFilesIn(folders, folders.vst);
    const ContentFiles applicationFiles = productFilesIn(folders, folders.applications);
    const AaxBundlePlan aax = planAaxBundleRemoval(folders);

    try {
        keys.remove();
    } catch (const std::exception&) {
        // A store that cannot be reached keeps its entry; the uninstall goes on.
    }
    std::vector<std::string> kept;
    for (const std::string& bundle : pluginBundles(folders))
        kept.push_back(cleanBundle(bundle, bundle.starts_with(folders.vst + "/") ? vstFiles : componentFiles,
                                   folders.home));

    if (aax.needed)
        removeAax(aax.removal);
    kept.push_back(aaxBundleKeptLine(folders, aax));

    // The record, sllink.txt and the staged archives stay until the step
    // that can fail has succeeded: the next Uninstall needs them to find
    // the product's files.
    kept.push_back(cleanDataFolder(folders));
    kept.push_back(cleanBundle(applicationBundle(folders), applicationFiles, folders.home));
    kept.push_back(cleanStagingFolder(folders, stagingFiles, stagingIds));
    kept.push_back(cleanContentFolder(folders, contentFiles));
    std::string lines;
    for (const std::string& line : kept)
        if (!line.empty())
            lines += (lines.empty() ? "" : "\n") + line;
    return lines;
}

std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             platform::PrivilegedRunner& privileged, ActivityLog& log) {
    return uninstallProduct(folders, keys,
                            [&](const AaxRemoval& removal) { DeleteAAX(folders, privileged, removal, log); });
}

} // namespace km
