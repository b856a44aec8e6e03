// A virtual X screen for the end-to-end test, with the pointer, keyboard and
// screen capture done by xdotool and ImageMagick's import.
#pragma once

#include "testkit/child_process.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km::test {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct WindowInfo {
    std::string id;
    Rect frame;
};

// One captured screen, 8-bit RGB.
class Screenshot {
public:
    Screenshot(int width, int height, std::string rgb);
    // Pixels of exactly this colour (0xRRGGBB) inside `area`.
    int count(std::uint32_t rgb, Rect area) const;
    // Pixels darker than `level` on every channel and grey (channels within 8).
    int countDarkGrey(int level, Rect area) const;

private:
    int width_, height_;
    std::string rgb_;
};

class VirtualDesktop {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    VirtualDesktop(); // starts Xvfb on a free display; throws when it cannot
    ~VirtualDesktop();

    const std::string& display() const { return display_; }
    // The environment for a program on this screen: current one + DISPLAY + `changes`.
    std::vector<std::string> environment(std::map<std::string, std::string> changes = {}) const;

    // Visible top-level windows whose class names `className`.
    std::vector<WindowInfo> windows(const std::string& className) const;
    void click(int x, int y) const;
    void type(const std::string& text) const;
    void key(const std::string& keys) const;       // e.g. "Return", "ctrl+a", "alt+y"
    void focus(const std::string& windowId) const; // input focus to that window
    Screenshot capture() const;
    void savePng(const std::string& path) const;

private:
    CommandResult run(const std::vector<std::string>& argv) const;

    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

} // namespace km::test
