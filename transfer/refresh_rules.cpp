/*
 * Turns plain values from the service thread into what a front end shows: the status line, the
 * closing message of a run and the changes a package row needs. The row functions compare the look
 * a control has now with the look its status code asks for and return only the difference, so a
 * row that is already right yields an empty change. A code without a rule leaves the label and the
 * title alone. No state is kept between calls, so the caller must pass in the current look each
 * time.
 */
#include "transfer/refresh_rules.h"

#include "transfer/download_table.h"

#include <cmath>

namespace km {

std::int64_t roundHalfEven(double value) {
    double whole = std::floor(value);
    double fraction = value - whole;
    // As floor rounds down, the fraction is never negative: -2.5 gives whole -3 and fraction 0.5,
    // and the odd -3 moves up to -2. fmod gives -1 for a negative odd number, hence the test
    // against 0 instead of 1.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<std::int64_t>(whole);
}

std::string progressLine(float completion, std::int64_t maxBytes, int speed) {
    return std::to_string(roundHalfEven(static_cast<double>(completion))) + "% of " +
           std::to_string(roundHalfEven(static_cast<double>(maxBytes) / 1000.0)) + "kB @" +
           std::to_string(speed) + "kB/s";
}

std::string statusLineText(bool downloadActive, std::int64_t maxBytes, float completion, int speed,
                           const std::string& lastAction) {
    if (downloadActive && maxBytes != 0)
        return progressLine(completion, maxBytes, speed);
    return lastAction;
}

namespace {

enum class Scroll { never, onText, onTextOrColour };

struct StatusRule {
    const char* text;                    // nullptr: unchanged
    std::optional<std::uint32_t> colour; // unchanged when empty
    Scroll scroll;
    std::optional<bool> visible; // unchanged when empty
};

// kDownloading hides the label in the same state in which progressBarChange shows the bar, so the
// two do not appear together.
std::optional<StatusRule> statusRule(int dState) {
    switch (dState) {
    case kPending:
        return StatusRule{"Pending", std::nullopt, Scroll::never, true};
    case kDownloading:
        return StatusRule{nullptr, std::nullopt, Scroll::never, false};
    case kCompleted:
        return StatusRule{"Completed", kColourGreen, Scroll::onText, true};
    case kSkipped:
        return StatusRule{"Skipped", std::nullopt, Scroll::never, true};
    case kInstalling:
        return StatusRule{"Installing...", std::nullopt, Scroll::onText, true};
    case kFailed:
        return StatusRule{"Failed!", kColourRed, Scroll::onTextOrColour, true};
    default:
        return std::nullopt;
    }
}

} // namespace

LabelChange statusLabelChange(int dState, const LabelLook& current) {
    LabelChange change;
    auto rule = statusRule(dState);
    if (!rule)
        return change;
    // The null test must come first: comparing a std::string with a null pointer is undefined.
    bool textDiffers = rule->text && current.text != rule->text;
    bool colourDiffers = rule->colour && current.colour != *rule->colour;
    if (rule->scroll == Scroll::onTextOrColour) {
        // The failed look is set as a whole: text and colour together.
        if (textDiffers || colourDiffers) {
            change.text = rule->text;
            change.colour = rule->colour;
            change.scroll = true;
        }
    } else {
        if (textDiffers)
            change.text = rule->text;
        if (colourDiffers)
            change.colour = rule->colour;
        // Scrolls once per change: a label reading "Pending" scrolls when its entry turns to
        // kCompleted, and the next call finds "Completed" already there and leaves the list where
        // the user has put it.
        change.scroll = rule->scroll == Scroll::onText && textDiffers;
    }
    if (rule->visible && *rule->visible != current.visible)
        change.visible = rule->visible;
    return change;
}

std::optional<std::uint32_t> titleColourChange(int dState, std::uint32_t current) {
    std::uint32_t wanted;
    switch (dState) {
    case kPending:
    case kFailed:
        wanted = kColourBlack;
        break;
    case kCompleted:
    case kSkipped:
    case kInstalling:
        wanted = kColourGrey;
        break;
    default:
        return std::nullopt;
    }
    if (wanted == current)
        return std::nullopt;
    return wanted;
}

BarChange progressBarChange(int dState, float completion, int currentValue, bool currentVisible) {
    BarChange change;
    bool downloading = dState == kDownloading;
    if (downloading) {
        // Compared after rounding, so 42.5 leaves a bar at 42 untouched. Outside a download the
        // value is not changed, only the visibility.
        int value = static_cast<int>(roundHalfEven(static_cast<double>(completion)));
        if (value != currentValue)
            change.value = value;
    }
    if (downloading != currentVisible)
        change.visible = downloading;
    return change;
}

std::optional<int> scrollPositionFor(int y, int offset, int height) {
    // Summed in 64 bits so that a large offset cannot overflow int. With height 200 and offset 50,
    // y 259 stays put and y 260 scrolls to 260.
    if (static_cast<std::int64_t>(y) < static_cast<std::int64_t>(height) + offset + 10)
        return std::nullopt;
    // Moves by y - offset from the current position, which puts y at the top.
    return offset + (y - offset);
}

std::string installErrorsMessage(const std::string& errors, const std::string& logPath) {
    return "The following errors were encountered during the installation:\r\n\r\n" + errors +
           "\r\n\r\nPlease email \"" + logPath + "\" to Quendal tech support for assistance.";
}

std::string runEndMessage(const std::string& errors, const std::vector<PackageNotice>& notices,
                          const std::string& logPath) {
    std::string told;
    // The bracketed ID makes the text non-empty after the first notice, so CR LF goes between
    // notices and never in front.
    for (const PackageNotice& notice : notices)
        told += (told.empty() ? "" : "\r\n") + ("[" + notice.packageId + "] " + notice.text);
    if (errors.empty())
        return told;
    const std::string message = installErrorsMessage(errors, logPath);
    return told.empty() ? message : message + "\r\n\r\n" + told;
}

} // namespace km
