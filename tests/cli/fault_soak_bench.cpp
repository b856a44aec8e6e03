// The fault soak for many rounds:
//   km_fault_soak_bench [--rounds N] [--seed S] [--first R] [--stall-ms MS]
// prints each failure as it happens (with its seed and round), then the
// figures: rounds, kills, interrupts, faults drawn by kind, failed rounds,
// the longest run and the longest SIGINT to exit, and the time taken.
// Exit status 1 when a round failed.
#include "tests/cli/fault_soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace km::test::soak;

int main(int argc, char** argv) {
    Options options;
    options.program = KM_CLI_TEST_HOST;
    int rounds = 1000;
    int first = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--rounds")
            rounds = std::atoi(value);
        else if (name == "--seed")
            options.seed = std::strtoull(value, nullptr, 0);
        else if (name == "--first")
            first = std::atoi(value);
        else if (name == "--stall-ms")
            options.stall = std::chrono::milliseconds(std::atol(value));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    FaultSoak soak(options);
    int failures = 0;
    for (int round = first; round < first + rounds; ++round) {
        for (const std::string& failure : soak.runRound(round)) {
            std::printf("FAILURE %s\n", failure.c_str());
            ++failures;
        }
        if ((round - first + 1) % 50 == 0)
            std::printf("... %d rounds\n", round - first + 1);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const Figures& f = soak.figures();
    std::printf("\nfault soak, seed %llu, rounds %d to %d\n", static_cast<unsigned long long>(options.seed),
                first, first + rounds - 1);
    std::printf("  rounds               %d (%d updates with staged archives, %d full downloads)\n", f.rounds,
                f.updateRounds, f.fullRounds);
    std::printf("  new versions offered %d\n", f.newVersions);
    std::printf("  kills (SIGKILL)      %d\n", f.kills);
    std::printf("  interrupts (SIGINT)  %d\n", f.interrupts);
    std::printf("  faults drawn, per package and round:\n");
    for (std::size_t k = 0; k < kFaultKinds; ++k)
        std::printf("    %-14s %d\n", faultName(static_cast<Fault>(k)), f.faults[k]);
    std::printf("  failed rounds        %d (%d failures)\n", f.failedRounds, failures);
    std::printf("  longest run          %lld ms\n", static_cast<long long>(f.longestRun.count()));
    std::printf("  longest SIGINT->exit %lld ms\n", static_cast<long long>(f.longestInterrupt.count()));
    std::printf("  time                 %.1f s (%.2f s per round)\n", seconds,
                seconds / std::max(1, f.rounds));
    return f.failedRounds == 0 ? 0 : 1;
}
