// The fault soak: one customer's home that rounds of the command line keep
// changing. Each round runs `install --all` against the reference service with
// the faults the round drew (and a SIGINT or SIGKILL at a drawn moment), then
// once more against the service without faults, and checks what must hold
// after both runs: the record names only packages whose installed files are
// byte for byte those of the recorded version, the clean run completes and
// leaves no temporary file, and every run ends within its bound.
#pragma once

#include "install/archive_writer.h"
#include "tests/cli/fault_soak_draw.h"
#include "tests/cli/fault_soak_packages.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace km::test {
class ReferenceService;
class TempDir;
} // namespace km::test

namespace km::test::soak {

struct Options {
    std::uint64_t seed = 0x4B4F52564E53ULL;
    std::string program;                     // the command line's test host
    std::chrono::milliseconds stall{2000};   // the client's stall time in every run
    std::chrono::seconds runBound{60};       // a run without a signal, also the clean one
    std::chrono::seconds interruptBound{15}; // SIGINT to exit
    std::chrono::seconds killBound{5};       // SIGKILL to reaped
};

struct Figures {
    int rounds = 0;
    int kills = 0;      // SIGKILLs that met a running program
    int interrupts = 0; // SIGINTs that met a running program
    int updateRounds = 0;
    int fullRounds = 0;
    int newVersions = 0;
    std::array<int, kFaultKinds> faults{}; // drawn per package, by kind
    int failedRounds = 0;
    std::chrono::milliseconds longestRun{0};       // any run, start to end
    std::chrono::milliseconds longestInterrupt{0}; // SIGINT to exit
};

class FaultSoak {
public:
    explicit FaultSoak(Options options);
    ~FaultSoak();
    FaultSoak(const FaultSoak&) = delete;
    FaultSoak& operator=(const FaultSoak&) = delete;

    // Runs `round` on the home that the rounds before it left. A round out of
    // turn (a replay) first brings the home there: the versions those rounds
    // offered, installed by one clean run. Returns the failures, each naming
    // seed and round.
    std::vector<std::string> runRound(int round);
    const Figures& figures() const { return figures_; }
    std::string home() const;

private:
    struct Run {
        std::optional<int> status;
        std::chrono::milliseconds took{0};
        std::string out;
    };
    enum class Bound { none, interrupt, kill };

    std::vector<ArchiveFile> contents(std::size_t package, int generation) const;
    const std::string& archive(std::size_t package, int generation);
    void serve(const std::vector<std::string>& faults);
    // The signal at the moment `draw` names, if any.
    Run runInstall(const RoundDraw* draw, Bound& sent);
    std::string logPath() const;
    bool logReached(const std::string& marker, int nth) const;
    void bringTo(int round, std::vector<std::string>& failures, const std::string& header);
    void checkRecord(std::vector<std::string>& failures, const std::string& when);
    void checkNoTemporaries(std::vector<std::string>& failures);
    void checkCleanRun(std::vector<std::string>& failures);
    std::string destination(const SoakPackage& package) const;

    Options options_;
    Figures figures_;
    std::unique_ptr<TempDir> tmp_;
    std::vector<SoakPackage> packages_;
    std::vector<int> generations_;
    std::map<std::pair<std::size_t, int>, std::string> archives_;
    std::unique_ptr<ReferenceService> service_;
    int nextRound_ = 0;
};

} // namespace km::test::soak
