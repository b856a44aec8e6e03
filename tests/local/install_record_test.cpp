/*
 * Table tests for two rules of the install record. One sorts a package into a state by comparing
 * its recorded version with the offered one; the other decides whether a package id may serve as a
 * folder name and as a key on a record line.
 */
#include "local/install_record.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(CatalogueStateTest, ComparesRecordedAndOfferedVersionsAsTheRecordStoresThem) {
    struct Case {
        const char* recorded;
        const char* offered;
        // 0: nothing recorded; 1: recorded, but the offer differs; 2: both the same.
        int state;
    };
    // Versions are compared as text, not by rank: "1.2a" and "1.2A" differ, and an empty offer
    // also gives 1. An empty record gives 0 before any comparison, even when the offer is empty
    // too.
    const Case cases[] = {
        {"", "1.2", 0},
        {"", "", 0},
        {"1.2", "1.2", 2},
        {"1.2", "1.3", 1},
        {"1.2a", "1.2A", 1},
        {"1.2", "", 1},
        // The record cannot hold blanks at either end; inside they count.
        {"1.2", " 1.2 ", 2},
        {"1.2", "\t1.2\r", 2},
        {"", "  ", 0},
        {"1 2", "1  2", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogueState(c.recorded, c.offered), c.state) << c.recorded << " / " << c.offered;
}

TEST(PackageNameTest, RefusesWhatLeavesTheStagingFolderOrBreaksARecordLine) {
    struct Case {
        std::string id;
        bool plain;
    };
    // Slashes and backslashes could lead out of a folder, while '=', brackets, ';' and control
    // characters would change how an INI line is read. Blanks at the ends are refused because the
    // record trims them, so the id read back would be another one. The id with a zero byte needs
    // its length of 7 spelled out.
    const Case cases[] = {
        {"2MACVST", true},
        {"00DOCS", true},
        {"1 MACAU", true}, // a blank inside stays
        {"1M\xC3\xA4"
         "C\xF0\x9F\x8E\xB5",
         true}, // letters beyond ASCII
        {"1MACAU.x-y_z", true},
        {"", false},
        {"../1EVIL", false},
        {"1X\\EVIL", false},
        {"1MACAU=evil", false},
        {"[Packages]", false},
        {"1A[", false},
        {"1A]", false},
        {";1MACAU", false},
        {"1MAC;AU", false},
        {"1MAC\nAU", false},
        {"1MAC\rAU", false},
        {"1MAC\tAU", false},
        {std::string("1MAC\0AU", 7), false},
        {"1MAC\x1B"
         "AU",
         false},
        {"1MAC\x7F"
         "AU",
         false},
        {"1MAC\xC2\x85"
         "AU",
         false}, // U+0085, a line break to some readers
        {"1MAC\xC2\xA0"
         "AU",
         true}, // U+00A0 is no control character
        {" 1MACAU", false},
        {"1MACAU ", false},
        {" ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPlainPackageName(c.id), c.plain) << "[" << c.id << "]";
}

} // namespace
} // namespace km
