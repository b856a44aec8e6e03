// Installs one package archive lying on disk into its destination folders.
#pragma once

#include "install/install_context.h"

#include <string>

namespace km {

class PackageInstaller {
public:
    explicit PackageInstaller(InstallContext context);
    // True when every entry inflated and no installation error happened.
    // Never throws: failures are logged and reported through addError.
    bool LoadAddon(const std::string& archivePath);

private:
    InstallContext ctx_;
};

} // namespace km
