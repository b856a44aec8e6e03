#include "session/manager_services.h"

namespace km {

ManagerServices ManagerServices::forThisSystem() {
    ManagerServices services;
    services.folders = Folders::fromEnvironment();
    services.endpoints = Endpoints::fromSettings();
    services.credentials = platform::makeCredentialStore();
    services.privileged = platform::makePrivilegedRunner();
    return services;
}

} // namespace km
