/*
 * Turns a seed and a round number into one plan and renders that plan in two ways. drawRound fills
 * a RoundDraw from a single random engine, first package by package, then the staging choice and
 * the signal. faultField translates a package's part of the plan into the text the service is
 * given, and describe puts the whole plan into words for a failure message. Nothing is kept
 * between calls, so equal arguments give equal results within one build.
 */
#include "tests/cli/fault_soak_draw.h"

#include <algorithm>
#include <random>

namespace km::test::soak {

const char* faultName(Fault fault) {
    switch (fault) {
    case Fault::none:
        return "none";
    case Fault::cut:
        return "cut";
    case Fault::stall:
        return "stall";
    case Fault::wrongDigest:
        return "wrong digest";
    case Fault::noDigest:
        return "no digest";
    case Fault::short206:
        return "short 206";
    case Fault::long206:
        return "long 206";
    case Fault::get500:
        return "GET 500";
    case Fault::get404:
        return "GET 404";
    case Fault::head500:
        return "HEAD 500";
    case Fault::head404:
        return "HEAD 404";
    case Fault::chunked:
        return "chunked";
    case Fault::slow:
        return "slow";
    }
    return "?";
}

// The order of the draws is part of what a seed means: adding, removing or moving one changes
// everything drawn after it, and older failure messages then replay different rounds. A different
// packageCount shifts them too. The standard fixes the engine's output but not that of the
// distributions, so another standard library may draw other rounds from the same seed.
RoundDraw drawRound(std::uint64_t seed, int round, std::size_t packageCount) {
    // seed_seq keeps 32 bits of each value, so the seed goes in as two halves; passed whole, its
    // upper half would be lost.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(round)};
    std::mt19937_64 random(sequence);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    RoundDraw draw;
    for (std::size_t i = 0; i < packageCount; ++i) {
        PackageDraw p;
        p.newVersion = chance(0.7);
        // About a third of the packages get no fault, the rest one kind each.
        if (!chance(0.3))
            p.fault = static_cast<Fault>(between(1, static_cast<int>(kFaultKinds) - 1));
        // Drawn whatever the fault is, though faultField uses it for a cut or stall alone.
        p.at = std::uniform_real_distribution<double>(0, 1)(random);
        switch (p.fault) {
        case Fault::short206:
            p.bytes = between(1, 70'000);
            break;
        case Fault::long206:
            p.bytes = between(1, 5'000);
            break;
        case Fault::slow:
            p.bytes = between(150'000, 600'000);
            break;
        default:
            break;
        }
        draw.packages.push_back(p);
    }
    draw.keepStaged = chance(0.6);
    // Of the ten values, 0 to 3 send no signal, 4 to 6 a SIGINT and 7 to 9 a SIGKILL: 40, 30 and
    // 30 percent.
    const int signal = between(0, 9);
    draw.signal = signal < 4 ? Signal::none : signal < 7 ? Signal::interrupt : Signal::kill;
    // A third of the moments fall anywhere in the run, the others close
    // after a download starts or while files are written, where a run is
    // hardest to stop cleanly.
    switch (between(0, 2)) {
    case 0:
        draw.from = Moment::start;
        draw.moment = std::chrono::milliseconds(between(50, 450));
        break;
    case 1:
        draw.from = Moment::download;
        // Needs at least two packages, because the distribution requires low <= high. With four
        // packages nth is 1 to 3.
        draw.nth = between(1, static_cast<int>(packageCount) - 1);
        draw.moment = std::chrono::milliseconds(between(0, 60));
        break;
    default:
        draw.from = Moment::install;
        draw.nth = between(1, 40);
        draw.moment = std::chrono::milliseconds(between(0, 3));
        break;
    }
    return draw;
}

// The offset is computed for every fault but used by two. For 1000 bytes and at = 0.5 it is 1 +
// 499 = 500; at = 0 gives 1. Raising the size to at least 3 keeps the unsigned subtraction from
// wrapping, so an empty archive yields 1.
std::string faultField(const PackageDraw& draw, std::size_t archiveSize) {
    // A cut or stall somewhere inside the archive, never at its very end.
    const auto inside =
        std::to_string(1 + static_cast<std::size_t>(
                               draw.at * static_cast<double>(std::max<std::size_t>(archiveSize, 3) - 2)));
    switch (draw.fault) {
    case Fault::none:
        return {};
    case Fault::cut:
        return "cut=" + inside;
    case Fault::stall:
        return "stall=" + inside;
    case Fault::wrongDigest:
        return "digest=wrong";
    case Fault::noDigest:
        return "digest=none";
    case Fault::short206:
        return "short206=" + std::to_string(draw.bytes);
    case Fault::long206:
        return "long206=" + std::to_string(draw.bytes);
    case Fault::get500:
        return "get=500";
    case Fault::get404:
        return "get=404";
    case Fault::head500:
        return "head=500";
    case Fault::head404:
        return "head=404";
    case Fault::chunked:
        return "chunked";
    case Fault::slow:
        return "rate=" + std::to_string(draw.bytes);
    }
    return {};
}

// The ids must be in the order of the drawn packages; the shorter of the two lists ends the loop.
// A result reads "0SD new version fault cut; 00DOCS fault none; staged archives kept, SIGKILL 12
// ms after download 2 began".
std::string describe(const RoundDraw& draw, const std::vector<std::string>& ids) {
    std::string text;
    for (std::size_t i = 0; i < draw.packages.size() && i < ids.size(); ++i) {
        const PackageDraw& p = draw.packages[i];
        text += ids[i] + (p.newVersion ? " new version" : "") + " fault " + faultName(p.fault) + "; ";
    }
    text += draw.keepStaged ? "staged archives kept" : "staged archives of new versions removed";
    if (draw.signal != Signal::none) {
        text += std::string(draw.signal == Signal::kill ? ", SIGKILL " : ", SIGINT ") +
                std::to_string(draw.moment.count()) + " ms after ";
        switch (draw.from) {
        case Moment::start:
            text += "the start";
            break;
        case Moment::download:
            text += "download " + std::to_string(draw.nth) + " began";
            break;
        case Moment::install:
            text += "file " + std::to_string(draw.nth) + " began to be written";
            break;
        }
    }
    return text;
}

} // namespace km::test::soak
