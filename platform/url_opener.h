// Opens an address with the desktop's opener, as one argument, never through a shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace km::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Waits for the opener to return; its result is ignored.
    virtual void open(const std::string& target) = 0;
};

std::unique_ptr<UrlOpener> makeUrlOpener(); // Linux: xdg-open

// Remembers every address it is asked to open, for tests.
class RecordingUrlOpener : public UrlOpener {
public:
    void open(const std::string& target) override { opened.push_back(target); }
    std::vector<std::string> opened;
};

} // namespace km::platform
