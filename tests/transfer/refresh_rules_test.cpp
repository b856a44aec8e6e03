/*
 * Tables of plain values are run through the rules that turn an install's state into what the
 * window shows: rounding, the progress and status lines, label looks, the progress bar, the scroll
 * position and the closing message. No window is needed, since the current look is passed in and
 * the wanted change comes back. An empty optional in such a change means that the property stays
 * as it is. The rules build on one another: the percentages and sizes follow the half-to-even
 * rounding tested first, and the closing message contains the error message.
 */
#include "transfer/refresh_rules.h"

#include <gtest/gtest.h>

#include <climits>

namespace km::test {
namespace {

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t expected;
    };
    // The values ending in .5 are exact in binary, so they are true ties: 12344.5 goes down to
    // 12344 and 12345.5 up to 12346. 2.4999 and 2.5001 lie just beside a tie and go to the nearer
    // number. Below zero the even neighbour wins as well: -0.5 gives 0 and -1.5 gives -2.
    for (auto c : {Case{42.5, 42}, Case{43.5, 44}, Case{0.5, 0}, Case{1.5, 2}, Case{2.4999, 2},
                   Case{2.5001, 3}, Case{99.5, 100}, Case{12345.678, 12346}, Case{12345.5, 12346},
                   Case{12344.5, 12344}, Case{0.0, 0}, Case{-0.5, 0}, Case{-1.5, -2}}) {
        EXPECT_EQ(roundHalfEven(c.value), c.expected) << c.value;
    }
}

TEST(ProgressLine, FormatsPercentSizeAndSpeed) {
    struct Case {
        float completion;
        std::int64_t max;
        int speed;
        const char* expected;
    };
    // A kB is 1000 bytes: 12345678 bytes are 12345.678 kB, shown as 12346. The percentage and the
    // size are rounded separately, so 99.9 already reads 100% and 499 bytes read 0kB. The speed
    // comes in kB/s and is printed unchanged.
    for (auto c : {
             Case{42.5f, 12345678, 678, "42% of 12346kB @678kB/s"},
             Case{43.5f, 12345678, 678, "44% of 12346kB @678kB/s"},
             Case{0.0f, 1500, 0, "0% of 2kB @0kB/s"},     // 1.5 kB rounds up to even 2
             Case{100.0f, 2500, 3, "100% of 2kB @3kB/s"}, // 2.5 kB rounds down to even 2
             Case{99.9f, 999, 1, "100% of 1kB @1kB/s"},
             Case{7.25f, 1234567890123, 123456, "7% of 1234567890kB @123456kB/s"}, // no grouping
             Case{50.0f, 499, 0, "50% of 0kB @0kB/s"},
         }) {
        EXPECT_EQ(progressLine(c.completion, c.max, c.speed), c.expected) << c.expected;
    }
}

TEST(StatusLine, ProgressOnlyWhileADownloadWithKnownSizeRuns) {
    EXPECT_EQ(statusLineText(true, 12345678, 42.5f, 678, "Downloading URL"), "42% of 12346kB @678kB/s");
    // A size of 0 means that it is not known yet, so the given text stays, even with a speed at
    // hand.
    EXPECT_EQ(statusLineText(true, 0, 0.0f, 678, "Downloading URL"), "Downloading URL");
    // Size and completion may still hold a download's values when none is running; the flag
    // decides, not the numbers.
    EXPECT_EQ(statusLineText(false, 12345678, 42.5f, 678, "Decompress a.txt~10"), "Decompress a.txt~10");
    EXPECT_EQ(statusLineText(false, 0, 0.0f, 0, ""), "");
}

// One case per status code and starting look: what is set, and whether the
// list scrolls to the label.
TEST(StatusLabel, FollowsTheStatusCode) {
    // `current` is the label's look before the call; the three optionals are what must be set,
    // empty where nothing is to be touched.
    struct Case {
        const char* name;
        int dState;
        LabelLook current;
        std::optional<std::string> text;
        std::optional<std::uint32_t> colour;
        std::optional<bool> visible;
        bool scroll;
    };
    // Codes 0 to 5 are pending, downloading, completed, skipped, installing and failed; 7 and -1
    // change nothing, not even a hidden label. Completed compares text and colour one by one and
    // scrolls only with new text, so a wrong colour alone is mended without moving the list.
    // Failed sets both and scrolls as soon as either differs. Pending leaves a red label red, and
    // skipped does not scroll even when it sets the text and shows the label.
    const Case cases[] = {
        {"pending shown from hidden",
         0,
         {"Pending", kColourBlack, false},
         std::nullopt,
         std::nullopt,
         true,
         false},
        {"pending after skipped text",
         0,
         {"Skipped", kColourBlack, true},
         "Pending",
         std::nullopt,
         std::nullopt,
         false},
        {"pending keeps a colour",
         0,
         {"Pending", kColourRed, true},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"downloading hides", 1, {"Pending", kColourBlack, true}, std::nullopt, std::nullopt, false, false},
        {"downloading already hidden",
         1,
         {"Pending", kColourBlack, false},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"completed from installing",
         2,
         {"Installing...", kColourBlack, true},
         "Completed",
         kColourGreen,
         std::nullopt,
         true},
        {"completed again",
         2,
         {"Completed", kColourGreen, true},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"completed text but colour off",
         2,
         {"Completed", kColourBlack, true},
         std::nullopt,
         kColourGreen,
         std::nullopt,
         false},
        {"skipped", 3, {"Pending", kColourBlack, false}, "Skipped", std::nullopt, true, false},
        {"installing from hidden",
         4,
         {"Pending", kColourBlack, false},
         "Installing...",
         std::nullopt,
         true,
         true},
        {"installing again",
         4,
         {"Installing...", kColourBlack, true},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"failed from pending", 5, {"Pending", kColourBlack, false}, "Failed!", kColourRed, true, true},
        {"failed colour only differs",
         5,
         {"Failed!", kColourBlack, true},
         "Failed!",
         kColourRed,
         std::nullopt,
         true},
        {"failed text only differs",
         5,
         {"Pending", kColourRed, true},
         "Failed!",
         kColourRed,
         std::nullopt,
         true},
        {"failed again", 5, {"Failed!", kColourRed, true}, std::nullopt, std::nullopt, std::nullopt, false},
        {"unknown code",
         7,
         {"Pending", kColourBlack, false},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"negative code",
         -1,
         {"Pending", kColourBlack, true},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        auto change = statusLabelChange(c.dState, c.current);
        // An empty optional equals only another empty one, so setting a property to the value it
        // already has fails here too. That keeps a repeated refresh from touching the label or
        // scrolling the list again.
        EXPECT_EQ(change.text, c.text) << c.name;
        EXPECT_EQ(change.colour, c.colour) << c.name;
        EXPECT_EQ(change.visible, c.visible) << c.name;
        EXPECT_EQ(change.scroll, c.scroll) << c.name;
    }
}

TEST(TitleLabel, BlackWhilePendingOrFailedGreyOtherwise) {
    struct Case {
        int dState;
        std::uint32_t current;
        std::optional<std::uint32_t> expected;
    };
    // Codes 0 and 5 want black, and 2, 3 and 4 want grey; a change is returned only when the
    // current colour differs. Code 1 leaves either colour alone, as the code 9 does with black, so
    // a title keeps the colour it had when its download begins.
    for (auto c : {Case{0, kColourGrey, kColourBlack}, Case{0, kColourBlack, std::nullopt},
                   Case{5, kColourGrey, kColourBlack}, Case{2, kColourBlack, kColourGrey},
                   Case{3, kColourBlack, kColourGrey}, Case{4, kColourBlack, kColourGrey},
                   Case{4, kColourGrey, std::nullopt}, Case{1, kColourBlack, std::nullopt},
                   Case{1, kColourGrey, std::nullopt}, Case{9, kColourBlack, std::nullopt}}) {
        EXPECT_EQ(titleColourChange(c.dState, c.current), c.expected) << c.dState;
    }
}

TEST(ProgressBar, ShownWithTheCompletionOnlyWhileDownloading) {
    struct Case {
        int dState;
        float completion;
        int value;
        bool visible;
        std::optional<int> newValue;
        std::optional<bool> newVisible;
    };
    // Only code 1 sets a value, rounded like the percentage in the progress line: 42.5 gives 42,
    // and 43.5 gives 44, which the bar in the second case already shows. The other codes just hide
    // a visible bar and leave its value, so code 0 at 10.0 with a hidden bar yields no change at
    // all.
    for (auto c : {
             Case{1, 42.5f, 0, false, 42, true},
             Case{1, 43.5f, 44, true, std::nullopt, std::nullopt},
             Case{1, 99.6f, 50, true, 100, std::nullopt},
             Case{4, 100.0f, 100, true, std::nullopt, false},
             Case{0, 10.0f, 0, false, std::nullopt, std::nullopt},
             Case{5, 60.0f, 60, true, std::nullopt, false},
             Case{8, 60.0f, 60, true, std::nullopt, false},
         }) {
        auto change = progressBarChange(c.dState, c.completion, c.value, c.visible);
        EXPECT_EQ(change.value, c.newValue) << c.dState << " " << c.completion;
        EXPECT_EQ(change.visible, c.newVisible) << c.dState << " " << c.completion;
    }
}

TEST(ScrollPosition, TenUnitRule) {
    struct Case {
        int y, offset, height;
        std::optional<int> expected;
    };
    // The list scrolls to y once y reaches offset + height + 10. With offset 350 and height 323
    // the limit is 683, so 682 stays and 683 scrolls. A row above the visible area is not scrolled
    // to, as y = 10 at offset 350 shows. In the last case the sum passes INT_MAX; computed in int
    // it would overflow, and a limit wrapped to a negative number would make the list scroll.
    for (auto c : {
             Case{350, 0, 323, 350},                                          // row 17 left the visible area
             Case{330, 0, 323, std::nullopt},                                 // row 16: below 323 + 0 + 10
             Case{333, 0, 323, 333},                                          // exactly at the limit
             Case{332, 0, 323, std::nullopt}, Case{10, 0, 323, std::nullopt}, // visible
             Case{10, 350, 323, std::nullopt},                                // above the visible area
             Case{682, 350, 323, std::nullopt},                               // below by less than 10
             Case{683, 350, 323, 683}, Case{690, 340, 323, 690},
             Case{INT_MAX, 0, INT_MAX, std::nullopt}, // no overflow in the limit
         }) {
        EXPECT_EQ(scrollPositionFor(c.y, c.offset, c.height), c.expected) << c.y << " " << c.offset;
    }
}

TEST(InstallErrorsMessage, HeadingErrorsAndLogPath) {
    // The error text starts with its own line break, which is kept, so the message has three
    // breaks in a row between the heading and the first error.
    std::string errors = "\r\nFile unavailable [1MACAU] Code:0\r\nInvalid download [2VST]";
    EXPECT_EQ(installErrorsMessage(errors, "/home/u/Music/Korvane3/Installer/log.txt"),
              "The following errors were encountered during the installation:\r\n\r\n"
              "\r\nFile unavailable [1MACAU] Code:0\r\nInvalid download [2VST]\r\n\r\n"
              "Please email \"/home/u/Music/Korvane3/Installer/log.txt\" to Quendal tech support for "
              "assistance.");
}

TEST(RunEndMessage, NoticesComeAfterTheErrorsOrAlone) {
    const std::string log = "/home/u/Music/Korvane3/Installer/log.txt";
    const std::string errors = "\r\nFile unavailable [1MACAU] Code:0";
    const std::vector<PackageNotice> notices = {
        {"0SD", NoticeKind::Kept, "Kept 2 files of yours beside the new ones as NAME.korvane-save in ~/x."},
        {"00AS", NoticeKind::Warning, "1 entry could not be placed."}};
    // With neither errors nor notices the message is empty, which tells the caller apart a run
    // with nothing to say.
    EXPECT_EQ(runEndMessage("", {}, log), "");
    EXPECT_EQ(runEndMessage(errors, {}, log), installErrorsMessage(errors, log));
    // A clean run with notices is no run with errors.
    EXPECT_EQ(runEndMessage("", notices, log),
              "[0SD] Kept 2 files of yours beside the new ones as NAME.korvane-save in ~/x.\r\n"
              "[00AS] 1 entry could not be placed.");
    // The expected text is put together from the two parts checked above, so this line tests only
    // their order and the blank line between them. The notices follow one another with a single
    // line break, and their kind does not show in the text.
    EXPECT_EQ(runEndMessage(errors, notices, log),
              installErrorsMessage(errors, log) + "\r\n\r\n" + runEndMessage("", notices, log));
}

} // namespace
} // namespace km::test
