/*
 * Starts the program on a virtual desktop and works it from outside, as a user would, with clicks
 * and keys. Windows are told apart by their size alone, and the window that mainWindow finds is
 * what the clicking and row methods take to turn spots inside it into screen positions. Results
 * come back by polling, from the pixels of screenshots and from the record file, so a caller acts
 * first and then waits for the effect.
 */
#include "manager_driver.h"

#include "local/file_io.h"

#include <thread>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowClass = "korvane";

// The exact size is the only mark of the main window: dialog() takes a window of the class with
// any other size and a width above zero.
bool isMainWindow(const WindowInfo& w) {
    return w.frame.width == 593 && w.frame.height == 498;
}

} // namespace

Rect statusArea(const WindowInfo& window, int row) {
    return {window.frame.x + kListArea.x + 2, window.frame.y + kListArea.y + row * kRowPitch + 8, 105, 20};
}

Rect titleArea(const WindowInfo& window, int row) {
    return {window.frame.x + kListArea.x + 240, window.frame.y + kListArea.y + row * kRowPitch + 8, 320, 20};
}

// The same size and seed give the same bytes, so a test can rebuild the expected contents.
// Unsigned overflow wraps by design. The top byte is used because the low bits of such a generator
// repeat quickly. With seed 0 the state goes from 1 to 1015568748, whose top byte is 60.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string readOrEmpty(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

ManagerDriver::ManagerDriver(VirtualDesktop& desktop, const std::string& program, const std::string& home,
                             const std::string& outputFile)
    : desktop_(desktop), home_(home), outputFile_(outputFile) {
    makeDirs(home);
    // The XDG folders are set along with HOME, since values inherited from the tester's session
    // would win over it.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program},
        desktop.environment({{"HOME", home},
                             {"XDG_CONFIG_HOME", home + "/.config"},
                             {"XDG_DATA_HOME", home + "/.local/share"},
                             // No session bus: the key store answers "nothing" at once.
                             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {"LANG", "C.UTF-8"}}),
        outputFile);
}

std::optional<WindowInfo> ManagerDriver::mainWindow(std::chrono::milliseconds timeout) {
    std::optional<WindowInfo> found;
    waitFor(timeout, [&] {
        for (const auto& w : desktop_.windows(kWindowClass))
            if (isMainWindow(w))
                found = w;
        // A program that has ended can show no window, so the wait stops early.
        return found || !process_->running();
    });
    return found;
}

std::optional<WindowInfo> ManagerDriver::dialog() const {
    for (const auto& w : desktop_.windows(kWindowClass))
        if (!isMainWindow(w) && w.frame.width > 0)
            return w;
    return std::nullopt;
}

void ManagerDriver::answerDialog(const std::string& keys) {
    auto box = dialog();
    if (!box)
        return;
    desktop_.click(box->frame.x + box->frame.width / 2, box->frame.y + 8);
    desktop_.focus(box->id);
    desktop_.key(keys);
    // Returns after five seconds even if a dialog still shows.
    waitFor(5s, [&] { return !dialog(); });
}

void ManagerDriver::click(const WindowInfo& window, Spot spot) {
    desktop_.click(window.frame.x + spot.x, window.frame.y + spot.y);
}

void ManagerDriver::connect(const WindowInfo& window, const std::string& key) {
    click(window, kKeyBoxSpot);
    // Clears the box first, or the new key would join the old text.
    desktop_.key("ctrl+a");
    desktop_.key("BackSpace");
    desktop_.type(key);
    click(window, kConnectSpot);
}

bool ManagerDriver::rowsShown(const WindowInfo& window, int rows, std::chrono::milliseconds timeout) {
    return waitFor(timeout, [&] {
        if (!process_->running())
            return false;
        // One screenshot serves all rows of a poll.
        auto shot = desktop_.capture();
        for (int i = 0; i < rows; ++i)
            if (shot.countDarkGrey(0x80, titleArea(window, i)) == 0)
                return false;
        return true;
    });
}

bool ManagerDriver::recordHolds(const std::vector<std::string>& entries,
                                std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] {
        // Read afresh on each poll; a file not yet written counts as empty and the wait goes on.
        const auto record = readOrEmpty(recordPath());
        for (const auto& entry : entries)
            if (record.find(entry) == std::string::npos)
                return false;
        return true;
    });
}

std::string ManagerDriver::recordAndLog() const {
    return "record: " + readOrEmpty(recordPath()) + "\nlog: " + readOrEmpty(logPath());
}

std::optional<int> ManagerDriver::pressExit(const WindowInfo& window, std::chrono::milliseconds timeout) {
    click(window, kExitSpot);
    // Empty if the program still runs at the timeout.
    return process_->waitExit(timeout);
}

} // namespace km::test
