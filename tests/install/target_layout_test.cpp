// What the writers ahead of their turn ask of a package's targets: whether a
// folder above a target is itself a target, whether two entries (or an entry
// and a twin) write one path, and which folders hold targets.
#include "install/target_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace km {
namespace {

// Placements are built as plain strings below one destination and handed to a TargetLayout with
// add(); finish() closes the list before anything is asked. The first test then puts full paths to
// belowATarget() and shared() and compares both answers with the lists of its case. The second
// takes the set of folders with takeFolders(). No file or folder is created on disk.
const std::string kDestination = "/home/u/Content";

Placement at(const std::string& below, const std::string& twin = {}) {
    Placement place;
    place.target = kDestination + "/" + below;
    // Without a twin the field stays empty. Joined regardless, it would read as the destination
    // plus "/", one and the same path for all such entries.
    if (!twin.empty())
        place.twin = kDestination + "/" + twin;
    return place;
}

TEST(TargetLayoutTest, FoldersThatAreTargetsAndSharedPaths) {
    struct Case {
        const char* name;
        std::vector<Placement> places;
        // Both lists name the asked paths whose answer is true; an asked path missing from a list
        // must answer false. A path listed here but not in `asked` is never checked.
        std::vector<std::string> belowATarget; // of the paths asked about, below the destination
        std::vector<std::string> shared;
        std::vector<std::string> asked;
    };
    // "Kit" is a target, so "Kit/a.wav" lies below one while "Kit" itself does not. "Kits/a.wav"
    // and "Kit.wav" share only the letters: a bare prefix comparison without the "/" would get
    // them wrong.
    const Case cases[] = {
        {"a file and a folder of one name",
         {at("Kit"), at("Kit/a.wav"), at("Other/b.txt")},
         {"Kit/a.wav"},
         {},
         {"Kit", "Kit/a.wav", "Other/b.txt"}},
        {"a target deeper below a file",
         {at("A/B"), at("A/B/C/d.txt"), at("A/e.txt")},
         {"A/B/C/d.txt"},
         {},
         {"A/B", "A/B/C/d.txt", "A/e.txt"}},
        {"two entries of one path",
         {at("a.wav"), at("b.wav"), at("a.wav")},
         {},
         {"a.wav"},
         {"a.wav", "b.wav"}},
        {"an entry at another's twin",
         {at("x _s CS 1.wav", "x _c 1.wav"), at("x _c 1.wav"), at("y _s CS 1.wav", "y _c 1.wav")},
         {},
         {"x _c 1.wav"},
         {"x _s CS 1.wav", "x _c 1.wav", "y _s CS 1.wav", "y _c 1.wav"}},
        {"names that only begin alike",
         {at("Kit"), at("Kits/a.wav"), at("Kit.wav")},
         {},
         {},
         {"Kits/a.wav", "Kit.wav", "Kit"}},
    };
    for (const Case& c : cases) {
        TargetLayout layout(kDestination);
        for (const Placement& place : c.places)
            layout.add(place);
        layout.finish();
        for (const std::string& path : c.asked) {
            const std::string full = kDestination + "/" + path;
            const bool below =
                std::find(c.belowATarget.begin(), c.belowATarget.end(), path) != c.belowATarget.end();
            const bool shared = std::find(c.shared.begin(), c.shared.end(), path) != c.shared.end();
            EXPECT_EQ(layout.belowATarget(full), below) << c.name << ": " << path;
            EXPECT_EQ(layout.shared(full), shared) << c.name << ": " << path;
        }
    }
}

TEST(TargetLayoutTest, TheFoldersThatHoldTargets) {
    TargetLayout layout(kDestination);
    for (const Placement& place :
         {at("a.wav"), at("Kit/b.wav"), at("Kit/c.wav"), at("Kit/Deep/d.wav", "Kit/Deep/e.wav")})
        layout.add(place);
    layout.finish();
    const TargetLayout::Folders folders = layout.takeFolders();
    // The destination counts because of "a.wav". "Kit" appears once despite two files, "Kit/Deep"
    // once for an entry and its twin. Comparing vectors also pins the iteration order.
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.end()),
              (std::vector<std::string>{kDestination, kDestination + "/Kit", kDestination + "/Kit/Deep"}));
}

} // namespace
} // namespace km
