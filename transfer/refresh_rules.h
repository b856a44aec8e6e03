// What the front ends show for the service thread's state (the window's
// refresh timer, the command line's progress lines): the status line, and how
// each package row follows its entry's status code. Plain functions over
// plain values, so a front end only applies the result.
#pragma once

#include "install/package_notice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace km {

inline constexpr std::uint32_t kColourBlack = 0xFF000000;
// The grey and the red are the darkest shades that keep their look and reach
// 4.5:1 against the list's white (4.54 and 4.53).
inline constexpr std::uint32_t kColourGrey = 0xFF767676;
inline constexpr std::uint32_t kColourGreen = 0xFF008000;
inline constexpr std::uint32_t kColourRed = 0xFFEE0000;

// Nearest integer, halves to the even neighbour (42.5 -> 42, 43.5 -> 44).
std::int64_t roundHalfEven(double value);

// "42% of 12346kB @678kB/s": percent and kilobytes (1000 bytes) rounded
// halves to even, no digit grouping.
std::string progressLine(float completion, std::int64_t maxBytes, int speed);

// The status line: the progress line while a package download with an
// announced size runs, otherwise the thread's current step.
std::string statusLineText(bool downloadActive, std::int64_t maxBytes, float completion, int speed,
                           const std::string& lastAction);

// How a status label looks now.
struct LabelLook {
    std::string text;
    std::uint32_t colour = kColourBlack;
    bool visible = false;
};

// What to change on a status label; an empty field means "leave as it is".
struct LabelChange {
    std::optional<std::string> text;
    std::optional<std::uint32_t> colour;
    std::optional<bool> visible;
    bool scroll = false; // bring the label into view (it changed to a new state)
};

LabelChange statusLabelChange(int dState, const LabelLook& current);

// The title colour to set, or nothing when it stays as it is.
std::optional<std::uint32_t> titleColourChange(int dState, std::uint32_t current);

struct BarChange {
    std::optional<int> value;
    std::optional<bool> visible;
};

// The progress bar shows the download of its row and is hidden otherwise.
BarChange progressBarChange(int dState, float completion, int currentValue, bool currentVisible);

// New vertical scroll position that brings content position `y` to the top of
// a list `height` high scrolled to `offset`, or nothing when `y` is above, in,
// or less than 10 below the visible area.
std::optional<int> scrollPositionFor(int y, int offset, int height);

// The text of the message shown when an install run collected errors. Every
// line of `errors` begins with CR LF.
std::string installErrorsMessage(const std::string& errors, const std::string& logPath);

// The message at the end of a run: the errors text when there were errors,
// then the packages' notices, one "[ID] " + text line each; the notices alone
// when there were no errors; empty when there is neither.
std::string runEndMessage(const std::string& errors, const std::vector<PackageNotice>& notices,
                          const std::string& logPath);

} // namespace km
