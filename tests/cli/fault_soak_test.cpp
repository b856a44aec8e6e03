// A short run of the fault soak (about a minute of rounds); the bench
// km_fault_soak_bench runs it as long as wanted. KM_SOAK_SEED and
// KM_SOAK_ROUND replay one round of a failure message (KM_SOAK_REPEAT times);
// KM_SOAK_SECONDS changes the length.
#include "tests/cli/fault_soak.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

namespace km::test::soak {
namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

TEST(FaultSoakTest, FaultyRunsLeaveTheRecordTrueAndTheNextCleanRunCompletes) {
    Options options;
    options.program = KM_CLI_TEST_HOST;
    if (const char* seed = variable("KM_SOAK_SEED"))
        options.seed = std::strtoull(seed, nullptr, 0);
    FaultSoak soak(options);

    auto runOne = [&](int round) {
        for (const std::string& failure : soak.runRound(round))
            ADD_FAILURE() << failure;
    };
    if (const char* round = variable("KM_SOAK_ROUND")) {
        // Its moments are times: a round may need a few tries to fail again.
        const int tries = variable("KM_SOAK_REPEAT") ? std::atoi(variable("KM_SOAK_REPEAT")) : 1;
        for (int i = 0; i < tries; ++i)
            runOne(std::atoi(round));
        return;
    }
    const std::chrono::seconds budget(variable("KM_SOAK_SECONDS") ? std::atoi(variable("KM_SOAK_SECONDS"))
                                                                  : 55);
    const auto end = std::chrono::steady_clock::now() + budget;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
        runOne(round);

    const Figures& f = soak.figures();
    std::cout << "fault soak seed " << options.seed << ": " << f.rounds << " rounds, " << f.kills
              << " kills, " << f.interrupts << " interrupts, longest run " << f.longestRun.count() << " ms\n";
    // The soak must have reached the moments it is there for.
    EXPECT_GT(f.kills + f.interrupts, 0);
    EXPECT_GT(f.updateRounds, 0);
}

} // namespace
} // namespace km::test::soak
