// The plug-in bundles and the application in the uninstall: each file in a
// bundle is a product file like any other. It goes only while it holds what
// its archive entry installed; the rest is the user's and stays, counted;
// a folder goes only once it is empty, the bundle last.
#pragma once

#include "install/aax_copy.h"
#include "install/content_cleanup.h"
#include "local/folders.h"

#include <string>
#include <vector>

namespace km {

// The bundles in the user's plug-in folders, in the order they are removed.
std::vector<std::string> pluginBundles(const Folders& folders);
// The application's bundle in the Applications folder.
std::string applicationBundle(const Folders& folders);

// Removes from `bundle` the files of `found` that lie in it (found for the
// folder that holds it, productFilesIn), its folders that became empty and
// then the bundle when it is empty. Returns the line that tells what was
// kept, or the empty text.
std::string cleanBundle(const std::string& bundle, const ContentFiles& found, const std::string& home);

// What the uninstall is to take from the product's AAX bundle, and what it
// keeps there.
struct AaxBundlePlan {
    AaxRemoval removal;
    std::vector<std::string> changed;         // files the user changed: kept
    std::vector<std::string> unknownPackages; // recorded AAX packages whose archive cannot be read
    // False when there is nothing to remove: no bundle, a link in its place,
    // or a bundle of nothing but files the product did not install.
    bool needed = false;
};

// Reads the staged archives of the AAX packages; call it before the staging
// folder is cleaned.
AaxBundlePlan planAaxBundleRemoval(const Folders& folders);

// The line that tells what stays in the AAX bundle after its removal, or the
// empty text.
std::string aaxBundleKeptLine(const Folders& folders, const AaxBundlePlan& plan);

} // namespace km
