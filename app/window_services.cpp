/*
 * Builds the shared services first, then adds the platform's web page opener.
 */
#include "app/window_services.h"

namespace km::app {

WindowServices WindowServices::forThisSystem() {
    WindowServices services{ManagerServices::forThisSystem()};
    services.opener = platform::makeUrlOpener();
    return services;
}

} // namespace km::app
