#include "tests/cli/fault_soak_packages.h"

#include <random>

namespace km::test::soak {

namespace {

using Files = std::vector<std::pair<std::string, std::size_t>>;

// Bytes that do not compress, the same for the same seed.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 29);
}

Files many(const std::string& stem, int count, std::size_t base) {
    Files files;
    for (int i = 0; i < count; ++i)
        files.emplace_back(stem + std::to_string(i) + ".bin",
                           base + static_cast<std::size_t>(i * 1373 % 9000));
    return files;
}

Files with(Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

} // namespace

std::vector<SoakPackage> soakPackages() {
    // Every route of the install: the content folder, the two plug-in
    // folders, and one package reached through the references. Many small
    // files, so that a signal while files are written finds a package half
    // written.
    return {
        {"0SD", "Korvane Sounds", Place::content,
         with(many("Sounds/Kit1/hit", 20, 3000),
              with(many("Sounds/Kit2/hit", 12, 2000), many("Styles/style", 6, 1000)))},
        {"1KORVAU", "Korvane AU", Place::components,
         with({{"Korvane.component/Contents/MacOS/Korvane", 300'000},
               {"Korvane.component/Contents/Info.plist", 2'000}},
              many("Korvane.component/Contents/Resources/skin", 12, 2000))},
        {"2KORVST", "Korvane VST", Place::vst,
         with({{"Korvane.vst/Contents/MacOS/Korvane", 150'000}, {"Korvane.vst/Contents/Info.plist", 2'000}},
              many("Korvane.vst/Contents/Resources/skin", 6, 2000))},
        {"00DOCS", "Korvane Manual", Place::content,
         with({{"Documentation/manual.pdf", 60'000}}, many("Documentation/page", 3, 4000))},
    };
}

std::vector<ArchiveFile> versionFiles(std::uint64_t seed, std::size_t index, const SoakPackage& package,
                                      int generation) {
    std::vector<ArchiveFile> files;
    for (std::size_t i = 0; i < package.files.size(); ++i) {
        const std::uint64_t fileSeed = mix(mix(seed, index), i);
        // The latest version up to `generation` that changed this file.
        int changed = generation;
        while (changed > 0 && mix(fileSeed, static_cast<std::uint64_t>(changed)) % 3 != 0 &&
               static_cast<std::size_t>(changed) % package.files.size() != i)
            --changed;
        files.push_back(
            {package.files[i].first, randomBytes(package.files[i].second,
                                                 mix(fileSeed, 1000 + static_cast<std::uint64_t>(changed)))});
    }
    return files;
}

std::string versionText(int generation) {
    return "1." + std::to_string(generation) + ".0";
}

} // namespace km::test::soak
