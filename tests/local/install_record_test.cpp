#include "local/install_record.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(CatalogueStateTest, ComparesRecordedAndOfferedVersionsExactly) {
    struct Case {
        const char* recorded;
        const char* offered;
        int state;
    };
    const Case cases[] = {
        {"", "1.2", 0},    {"", "", 0},         {"1.2", "1.2", 2},
        {"1.2", "1.3", 1}, {"1.2a", "1.2A", 1}, {"1.2", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogueState(c.recorded, c.offered), c.state) << c.recorded << " / " << c.offered;
}

} // namespace
} // namespace km
