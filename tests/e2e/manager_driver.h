// One run of a manager program on the virtual screen, driven as a user
// would: started with a home folder of its own, its window and message boxes
// found by their class, the key typed and the buttons clicked at the fixed
// positions of the layout.
#pragma once

#include "testkit/child_process.h"
#include "virtual_desktop.h"

#include "testkit/wait_for.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km::test {

// Client-area positions of the fixed layout.
struct Spot {
    int x, y;
};
inline constexpr Spot kKeyBoxSpot{300, 75};
inline constexpr Spot kConnectSpot{104, 43};
inline constexpr Spot kStartInstallSpot{192, 43};
inline constexpr Spot kExitSpot{456, 43};
inline constexpr Rect kListArea{0, 157, 593, 323};
inline constexpr int kRowPitch = 20;

// Screen rectangles of row `row`'s status place (left) and title (right part).
Rect statusArea(const WindowInfo& window, int row);
Rect titleArea(const WindowInfo& window, int row);

std::string readOrEmpty(const std::string& path);
// Bytes that do not compress, so each archive has a real size.
std::string noise(std::size_t size, unsigned seed);

class ManagerDriver {
public:
    // Starts `program` on `desktop` with `home` as its home folder; its
    // output goes to `outputFile`.
    ManagerDriver(VirtualDesktop& desktop, const std::string& program, const std::string& home,
                  const std::string& outputFile);

    ChildProcess& process() { return *process_; }
    const std::string& home() const { return home_; }
    std::string logPath() const { return home_ + "/Music/Korvane3/Installer/log.txt"; }
    std::string recordPath() const { return home_ + "/Music/Korvane3/Installer/installed.dat"; }
    std::string stagingPath() const { return home_ + "/Library/Application Support/KorvaneInstall"; }
    std::string output() const { return readOrEmpty(outputFile_); }

    // The main window once it shows (nullopt when the program ended first
    // or `timeout` passed).
    std::optional<WindowInfo> mainWindow(std::chrono::milliseconds timeout);
    // A message box of the program, when one is open.
    std::optional<WindowInfo> dialog() const;
    // Answers the open box with `keys` and waits for it to go.
    void answerDialog(const std::string& keys = "Return");

    void click(const WindowInfo& window, Spot spot);
    // Types `key` into the key box and presses Connect.
    void connect(const WindowInfo& window, const std::string& key);
    // Waits until each of the first `rows` rows shows a title.
    bool rowsShown(const WindowInfo& window, int rows, std::chrono::milliseconds timeout);
    // Presses Exit and waits for the program to end: its exit status, or
    // nullopt when it still runs after `timeout`.
    std::optional<int> pressExit(const WindowInfo& window, std::chrono::milliseconds timeout);
    // Waits until the installation record holds each of `entries` ("ID=version").
    bool recordHolds(const std::vector<std::string>& entries, std::chrono::milliseconds timeout) const;
    // The record and the log, for a failure's message.
    std::string recordAndLog() const;

private:
    VirtualDesktop& desktop_;
    std::string home_;
    std::string outputFile_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace km::test
