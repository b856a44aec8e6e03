// Opens an address with the desktop's opener, as one argument, never through a shell.
#pragma once

#include <memory>
#include <string>

namespace km::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Waits for the opener to return; its result is ignored.
    virtual void open(const std::string& target) = 0;
};

std::unique_ptr<UrlOpener> makeUrlOpener(); // Linux: xdg-open

} // namespace km::platform
