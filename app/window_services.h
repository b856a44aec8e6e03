// What the main window needs from outside: the services every front end needs
// (folders, download service, key store, privileged runner) and the opener of
// web pages.
#pragma once

#include "platform/url_opener.h"
#include "session/manager_services.h"

#include <memory>

namespace km::app {

struct WindowServices : ManagerServices {
    std::shared_ptr<platform::UrlOpener> opener;

    // HOME, the build settings and this system's back ends.
    static WindowServices forThisSystem();
};

} // namespace km::app
