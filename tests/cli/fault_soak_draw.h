// What one round of the fault soak does, drawn from the soak's seed and the
// round's number alone, so that any round can be drawn again to replay it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace km::test::soak {

enum class Fault {
    none,
    cut,         // the body ends early and the connection closes
    stall,       // the body falls silent
    wrongDigest, // a well-formed digest of other bytes
    noDigest,
    short206,
    long206,
    get500,
    get404,
    head500,
    head404,
    chunked,
    slow,
};
inline constexpr std::size_t kFaultKinds = static_cast<std::size_t>(Fault::slow) + 1;
const char* faultName(Fault fault);

enum class Signal { none, interrupt, kill };

// What the moment of a signal is counted from: the start, or the activity
// log's nth line of a download or of a file being written.
enum class Moment { start, download, install };

struct PackageDraw {
    bool newVersion = false; // the service offers the package's next version
    Fault fault = Fault::none;
    double at = 0; // where in the archive a cut or stall happens, 0..1
    int bytes = 0; // bytes of a short or long 206, rate of a slow body
};

struct RoundDraw {
    std::vector<PackageDraw> packages;
    // False: the staged archives of the new versions are removed first, so
    // that they arrive by full download instead of as an update.
    bool keepStaged = true;
    Signal signal = Signal::none;
    Moment from = Moment::start;
    int nth = 0;                         // of the log line it is counted from
    std::chrono::milliseconds moment{0}; // after that, when the signal is sent
};

RoundDraw drawRound(std::uint64_t seed, int round, std::size_t packageCount);

// The service's fault field for a package of `archiveSize` bytes.
std::string faultField(const PackageDraw& draw, std::size_t archiveSize);

// One line that says what the round does, for failure messages.
std::string describe(const RoundDraw& draw, const std::vector<std::string>& ids);

} // namespace km::test::soak
