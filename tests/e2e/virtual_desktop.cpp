/*
 * Runs an Xvfb server as a child process and acts on it by starting one xdotool or import command
 * per step. The constructor learns the display number through a pipe, and environment() puts it
 * into DISPLAY both for the programs under test and for the tools that run() starts. Window ids
 * found by windows() are what focus() takes. A capture comes back as raw bytes in a Screenshot,
 * whose two counting methods share one clipped loop.
 */
#include "virtual_desktop.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace km::test {

Screenshot::Screenshot(int width, int height, std::string rgb)
    : width_(width), height_(height), rgb_(std::move(rgb)) {
    // Three bytes a pixel and no row padding: 1024 by 768 needs 2359296 bytes. countIn indexes the
    // string on the strength of this check, so an empty or cut capture has to stop here.
    if (rgb_.size() != static_cast<std::size_t>(width) * height * 3)
        throw std::runtime_error("screen capture has " + std::to_string(rgb_.size()) + " bytes, expected " +
                                 std::to_string(width * height * 3));
}

namespace {

// Clips the area to the screen, so a rectangle hanging over an edge counts its visible part: x -10
// with width 30 visits columns 0 to 19. A width or height of zero gives 0.
template <typename Match> int countIn(const std::string& rgb, int width, int height, Rect area, Match match) {
    int found = 0;
    for (int y = std::max(0, area.y); y < std::min(height, area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(width, area.x + area.width); ++x) {
            // Unsigned, because a channel above 127 read as a signed char would be negative and
            // match no colour.
            auto p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                     (static_cast<std::size_t>(y) * width + x) * 3;
            if (match(p[0], p[1], p[2]))
                ++found;
        }
    return found;
}

} // namespace

int Screenshot::count(std::uint32_t rgb, Rect area) const {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return countIn(rgb_, width_, height_, area,
                   [&](int pr, int pg, int pb) { return pr == r && pg == g && pb == b; });
}

int Screenshot::countDarkGrey(int level, Rect area) const {
    // With level 60, the pixel 40,44,48 counts (its spread is 8), while 40,44,49 is too coloured
    // and 60,60,60 is not dark enough.
    return countIn(rgb_, width_, height_, area, [&](int r, int g, int b) {
        return r < level && g < level && b < level && std::max({r, g, b}) - std::min({r, g, b}) <= 8;
    });
}

VirtualDesktop::VirtualDesktop() {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe for Xvfb failed");
    // The child must not inherit the read end. The write end stays inheritable, since Xvfb is
    // given its number as an argument.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // With -displayfd the server picks a free display itself and writes the number and a line
    // break to that descriptor. -noreset keeps it from resetting whenever its last client leaves,
    // as each short xdotool run may be.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten",
                                 "tcp", "-noreset"},
        environmentWith({}), "");
    // With this copy of the write end open, a server that dies early would never show as end of
    // file, and the loop below would wait out its 15 seconds.
    close(fds[1]);
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number may arrive in pieces, so bytes are collected until the line break. The 200 ms
    // poll lets the deadline be looked at even when nothing comes.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not report its display number within 15 s");
    // "99" and a line break become ":99".
    display_ = number.substr(0, number.find('\n'));
    display_.insert(display_.begin(), ':');
}

VirtualDesktop::~VirtualDesktop() = default;

std::vector<std::string> VirtualDesktop::environment(std::map<std::string, std::string> changes) const {
    // Set last, so a DISPLAY among the caller's changes is overwritten.
    changes["DISPLAY"] = display_;
    return environmentWith(changes);
}

CommandResult VirtualDesktop::run(const std::vector<std::string>& argv) const {
    auto result = runCommand(argv, environment());
    // xdotool's search ends with a failure status when no window matches, which windows() has to
    // report as an empty list. The exemption covers the other xdotool calls too: a caller learns
    // of a failed click or key by its missing effect.
    if (result.status != 0 && argv[0] != "xdotool")
        throw std::runtime_error("\"" + argv[0] + "\" failed with status " + std::to_string(result.status));
    return result;
}

std::vector<WindowInfo> VirtualDesktop::windows(const std::string& className) const {
    std::vector<WindowInfo> found;
    auto ids = run({"xdotool", "search", "--onlyvisible", "--class", className});
    std::istringstream lines(ids.output);
    std::string id;
    while (std::getline(lines, id)) {
        if (id.empty())
            continue;
        // The answer is lines such as WIDTH=640. Names not listed below are skipped, and a value
        // that is not reported leaves its field at 0.
        auto geometry = run({"xdotool", "getwindowgeometry", "--shell", id});
        WindowInfo info{id, {}};
        std::istringstream values(geometry.output);
        std::string line;
        while (std::getline(values, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            auto name = line.substr(0, eq);
            int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X")
                info.frame.x = value;
            else if (name == "Y")
                info.frame.y = value;
            else if (name == "WIDTH")
                info.frame.width = value;
            else if (name == "HEIGHT")
                info.frame.height = value;
        }
        found.push_back(info);
    }
    return found;
}

void VirtualDesktop::click(int x, int y) const {
    // --sync waits for the pointer to arrive, so the click that follows lands at the new place.
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    run({"xdotool", "click", "1"});
}

void VirtualDesktop::type(const std::string& text) const {
    run({"xdotool", "type", "--delay", "30", text});
}

void VirtualDesktop::key(const std::string& keys) const {
    run({"xdotool", "key", "--delay", "30", keys});
}

void VirtualDesktop::focus(const std::string& windowId) const {
    // Waits until the window has the focus, so keys sent next do not go to the previous one.
    run({"xdotool", "windowfocus", "--sync", windowId});
}

Screenshot VirtualDesktop::capture() const {
    // "rgb:-" writes bare interleaved pixels to standard output without a header, the layout that
    // Screenshot checks and indexes.
    auto raw = run({"import", "-window", "root", "-depth", "8", "rgb:-"});
    return Screenshot(kWidth, kHeight, raw.output);
}

void VirtualDesktop::savePng(const std::string& path) const {
    // import picks the format by the file's ending, so the path should end in ".png".
    run({"import", "-window", "root", path});
}

} // namespace km::test
