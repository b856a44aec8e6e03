/*
 * Runs one table of identifiers through kindOf twice, bare and with the archive ending, and
 * expects the same folder and flags both times.
 */
#include "install/package_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

TEST(PackageKind, IsReadFromTheIdentifierAndItsArchiveNameAlike) {
    using F = PackageFolder;
    struct Case {
        const char* id;
        F folder;
        bool aax;
        bool reference;
        bool sound;
    };
    // The first digit picks the folder, but AAX in capitals overrides it: 2MACAAX goes to Staging,
    // not Vst. The sound flag needs the whole identifier in either case, so 0SDX lacks it.
    const Case cases[] = {
        {"0SD", F::Content, false, false, true},      {"0sd", F::Content, false, false, true},
        {"0SDX", F::Content, false, false, false},    {"00DOCS", F::Content, false, true, false},
        {"4DOCS", F::Content, false, false, false},   {"1MACAUX", F::Components, false, false, false},
        {"1aax", F::Components, false, false, false}, // "AAX" only in capitals
        {"2MACVST", F::Vst, false, false, false},     {"2MACAAX", F::Staging, true, false, false},
        {"00AAX", F::Staging, true, true, false}, // both rules hold at once
        {"AAX", F::Staging, true, false, false},      {"3MACAPP", F::Applications, false, false, false},
        {"7EXTRA", F::None, false, false, false},     {"x0", F::None, false, false, false},
        {"", F::None, false, false, false},
    };
    for (const Case& c : cases) {
        // The empty identifier becomes ".qxp3" on the second pass and must still give no folder.
        for (const std::string& name : {std::string(c.id), std::string(c.id) + ".qxp3"}) {
            const PackageKind kind = kindOf(name);
            EXPECT_EQ(kind.folder, c.folder) << name;
            EXPECT_EQ(kind.aax, c.aax) << name;
            EXPECT_EQ(kind.reference, c.reference) << name;
            EXPECT_EQ(kind.soundPackage, c.sound) << name;
        }
    }
    EXPECT_TRUE(kindOf("0SD.QXP3").soundPackage);
    // Another ending does not count as the archive's, so the 0SD in front is not enough.
    EXPECT_FALSE(kindOf("0SD.zip").soundPackage);
}

} // namespace
} // namespace km
