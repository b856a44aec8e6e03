#include "app/window_services.h"

namespace km::app {

WindowServices WindowServices::forThisSystem() {
    WindowServices services;
    services.folders = Folders::fromEnvironment();
    services.endpoints = Endpoints::fromSettings();
    services.credentials = platform::makeCredentialStore();
    services.opener = platform::makeUrlOpener();
    services.privileged = platform::makePrivilegedRunner();
    return services;
}

} // namespace km::app
