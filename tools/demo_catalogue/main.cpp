// km-make-demo-catalogue <folder>: writes the demo catalogue that
// scripts/run.sh serves: one demo customer (key in <folder>/DEMO_KEY) and the
// Korvane 3 product made of generated files, a few MB in all.
#include "install/archive_writer.h"
#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/settings.h"
#include "tools/demo_catalogue/demo_content.h"
#include "tools/download_service/catalogue.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using km::demo::drumHitWav;
using km::demo::fakeBinary;
using km::demo::infoPlist;
using km::demo::Noise;

// This goes into the catalogue as the customer's key and into DEMO_KEY as text. main() later takes
// the presence of DEMO_KEY as the sign that a folder may be replaced.
constexpr const char* kDemoKey = "KV3D-4821-7735-DEMO";
constexpr size_t kKilobyte = 1024;

// `path` is relative to the package's own folder and uses "/" between parts; writeDemo creates the
// folders it names.
struct DemoFile {
    std::string path;
    std::string contents;
};

// `id` also names the package's source folder and its archive, so two packages must not share one.
// `faults` is a list in the form parseFaults reads, empty for normal service.
struct DemoPackage {
    std::string id;
    std::string name;
    std::string version;
    std::string faults;
    std::vector<DemoFile> files;
};

// Lays out a minimal macOS bundle of three files. The folder name and the seed both go into the
// fake binary, and the callers below give each bundle its own seed, from 1 to 7.
std::vector<DemoFile> bundle(const std::string& folder, const std::string& binary, const std::string& version,
                             size_t size, uint32_t seed) {
    return {{folder + "/Contents/Info.plist", infoPlist(binary, "example.quendal." + binary, version)},
            {folder + "/Contents/MacOS/" + binary, fakeBinary(folder, size, seed)},
            {folder + "/Contents/Resources/Version.txt", binary + " " + version + "\n"}};
}

std::vector<DemoFile> join(std::vector<DemoFile> a, const std::vector<DemoFile>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kilobytes round up, so 1 byte reads "1 KB" and 1048575 bytes read "1024 KB". From 1048576 bytes
// on the text has one decimal: 1572864 bytes read "1.5 MB".
std::string sizeText(size_t bytes) {
    char text[32];
    if (bytes >= kKilobyte * kKilobyte) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%zu KB", (bytes + 1023) / 1024);
    }
    return text;
}

// `version` 2 is the catalogue of a later day: the sound library's next
// version, in which a handful of samples changed.
std::vector<DemoPackage> demoPackages(int version) {
    // writeDemo repeats these two version numbers as plain text in messages.txt and products.dat,
    // so a change here must be made there too.
    const char* kv = "3.2.1";
    const char* bq = "1.4.0";
    std::vector<DemoFile> sounds = {
        {"Sounds/Kick _s CS 01.wav", drumHitWav(55, 0.45, 2, 11)},
        {"Sounds/Snare _s CS 01.wav", drumHitWav(190, 0.35, 2, 12)},
        {"Sounds/Tom Low _s CS 01.wav", drumHitWav(95, 0.5, 2, 13)},
        {"Sounds/HiHat Closed.WAV", drumHitWav(3100, 0.15, 1, 14)},
        {"Sounds/Ride.wav", drumHitWav(2400, 0.6, 1, 15)},
    };
    // The percussion set: three samples are new in the second version.
    for (int i = 1; i <= 16; ++i) {
        // For a changed sample only the seed differs: in version 2 sample 4 gets seed 204 instead
        // of 104. Its name and other arguments stay the same, so the new version replaces files
        // rather than adding any.
        const bool changed = version == 2 && (i == 4 || i == 9 || i == 13);
        char name[40];
        std::snprintf(name, sizeof name, "Sounds/Perc %02d.wav", i);
        sounds.push_back({name, drumHitWav(300.0 + 110.0 * i, 0.3, 1,
                                           static_cast<uint32_t>(changed ? 200 + i : 100 + i))});
    }
    sounds.push_back({"KV3.INI",
                      "[General]\nSampleRate=44100\nKit=Studio\nHumanize=12\n\n[Kit Studio]\nKick=Kick _s CS "
                      "01.wav\nSnare=Snare _s CS 01.wav\nHiHat=HiHat Closed.wav\n"});
    std::vector<DemoFile> styles;
    const char* styleNames[] = {"Pop Straight", "Funk Sixteenths", "Shuffle", "Bossa", "Rock Ballad"};
    for (int i = 0; i < 5; ++i) {
        std::string pattern;
        for (int bar = 0; bar < 32; ++bar) {
            // The last number stays within 80 to 119 and shifts with bar and style: style index 1
            // at bar index 5 gives (35 + 13) % 40 = 8, so 88.
            pattern += "bar " + std::to_string(bar + 1) + ": K...S...K.K.S... H.H.H.H.H.H.H.H. vel " +
                       std::to_string(80 + (bar * 7 + i * 13) % 40) + "\n";
        }
        // Tempos rise in steps of 12 from 88 for the first style to 136 for the fifth.
        styles.push_back({std::string("Styles/") + styleNames[i] + ".kvs",
                          std::string("style ") + styleNames[i] + "\ntempo " + std::to_string(88 + i * 12) +
                              "\n" + pattern});
    }
    std::string manualText = "This manual was generated for the demo catalogue.\n"
                             "1. Insert Korvane on an instrument track of your host.\n"
                             "2. Pick a style and press Play: Korvane follows your chords.\n"
                             "3. Sounds and styles live in the Korvane3 content folder.\n"
                             "4. blendQ6 mixes the drum bus with six-band dynamic EQ.\n\nStyle reference\n";
    Noise noise(21);
    for (int i = 1; i <= 90; ++i) {
        manualText += "Style " + std::to_string(i) + ": " + styleNames[i % 5] + " variation " +
                      std::to_string(noise.next() % 97) + ", tempo " +
                      std::to_string(70 + noise.next() % 90) + " BPM, " +
                      std::to_string(4 + noise.next() % 29) + " bars, fill every " +
                      std::to_string(2 + noise.next() % 7) + " bars\n";
    }
    std::string manual = km::demo::pdfDocument("Korvane 3 - Quick Start (demo)", manualText);
    // Only the sound library depends on `version`; the other packages are built from the same
    // arguments both times. With redirects=1 the manual's archive answers the first request with a
    // redirect to hop=1 and serves the file there.
    return {
        {"1MACAU", "Korvane 3 AU", kv, "", bundle("Korvane.component", "Korvane", kv, 520 * kKilobyte, 1)},
        {"1MACAUX", "blendQ6 AU", bq, "", bundle("blendQ6.component", "blendQ6", bq, 260 * kKilobyte, 2)},
        {"2MACVST", "Korvane 3 VST", kv, "", bundle("Korvane.vst", "Korvane", kv, 500 * kKilobyte, 3)},
        {"2MACVSTX", "blendQ6 VST", bq, "", bundle("blendQ6.vst", "blendQ6", bq, 250 * kKilobyte, 4)},
        {"2MACAAX", "Korvane 3 and blendQ6 AAX", kv, "",
         join(bundle("Korvane.aaxplugin", "Korvane", kv, 540 * kKilobyte, 5),
              bundle("blendQ6.aaxplugin", "blendQ6", bq, 270 * kKilobyte, 6))},
        {"3MACDEM", "Korvane 3 Standalone", kv, "",
         bundle("korvane.app", "Korvane 3", kv, 700 * kKilobyte, 7)},
        {"0SD", "Korvane 3 Sound Library", version == 2 ? "3.0.5" : "3.0.4", "", sounds},
        {"00DOCS", "Korvane 3 Manual", "3.2", "redirects=1", {{"Docs/Korvane 3 Manual.pdf", manual}}},
        {"00AS", "Korvane 3 Styles", "3.1", "", styles},
    };
}

// Writes loose files, packs them, then describes the archives in the catalogue. The order matters,
// because the size text comes from the finished archive. Errors are thrown on to main(), which
// removes the partial result.
void writeDemo(const std::string& folder, int version) {
    namespace svc = km::service;
    svc::Catalogue cat;
    // The manager adds 1MACAUX, 2MACVSTX, 00DOCS and 00AS itself, and 2MACAAX
    // only where an AAX host is installed.
    cat.customers.push_back(
        {kDemoKey, "Demo Customer", "demo@quendal.example", {"1MACAU", "2MACVST", "3MACDEM", "0SD"}, {}});
    km::makeDirs(folder + "/archives");
    std::string sources = folder + "/sources";
    for (const DemoPackage& p : demoPackages(version)) {
        std::string src = sources + "/" + p.id;
        for (const DemoFile& f : p.files) {
            std::string path = src + "/" + f.path;
            // The search for "/" always succeeds, since `path` was joined with one. For
            // "Styles/Bossa.kvs" this creates the folder "Styles" under the package's source
            // folder.
            km::makeDirs(path.substr(0, path.rfind('/')));
            km::writeFileAtomic(path, f.contents);
        }
        // Kept relative to the catalogue folder, because the loader joins it to whatever folder it
        // is given. That lets main() rename the finished tree without touching packages.txt.
        std::string archive = "archives/" + km::archiveFileName(p.id);
        km::packFolder(src, folder + "/" + archive, 9);
        size_t bytes = km::readWholeFile(folder + "/" + archive).size();
        cat.packages.push_back({p.id, p.name, p.version, sizeText(bytes), "archive:" + archive, p.faults});
    }
    // The catalogue refers to the packed archives alone, so the loose files need not stay in the
    // result.
    km::removeTree(sources);
    cat.publicFiles["status.txt"].contents = "OK";
    cat.publicFiles["installer.ver"].contents = km::settings::kProgramVersion;
    cat.publicFiles["install.txt"].contents =
        "Welcome to Korvane Manager! Enter the customer key from your delivery e-mail and press Connect.";
    cat.publicFiles["messages.txt"].contents =
        "Korvane 3.2.1 is available: new styles and a faster engine.\n";
    cat.publicFiles["products.dat"].contents = "[P=Korvane 3][V=3.2.1]\n[P=blendQ6][V=1.4.0]\n";
    svc::writeCatalogue(folder, cat);
    // The newline is for reading the file as text; the key in customers.txt has none.
    km::writeFileAtomic(folder + "/DEMO_KEY", std::string(kDemoKey) + "\n");
}

} // namespace

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape): only setup throws outside try
    std::string folder;
    CLI::App app{"km-make-demo-catalogue"};
    // Called without a name, this removes CLI11's built-in help option, so --help is a parse error
    // like any other and prints the usage line with exit code 2.
    app.set_help_flag();
    app.add_option("folder", folder)->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        std::cerr << "usage: km-make-demo-catalogue <folder>\n";
        return 2;
    }
    // The new catalogue is built in full under this name first, so a failure while generating
    // leaves an existing one in place.
    std::string fresh = folder + ".new";
    try {
        // An interrupted run may have left a partial tree here, whose files would otherwise mix
        // with the new ones.
        km::removeTree(fresh);
        writeDemo(fresh, 1);
        // The second version lies inside the first, so both are replaced together.
        writeDemo(fresh + "/v2", 2);
        // Only an earlier demo catalogue or an empty folder is ever replaced.
        std::error_code ec;
        // On an error is_empty returns false, so a folder that cannot be examined counts as not
        // empty and is refused.
        if (km::pathExists(folder) && !km::fileExists(folder + "/DEMO_KEY") &&
            !std::filesystem::is_empty(folder, ec)) {
            throw std::runtime_error("\"" + folder + "\" exists and is not a demo catalogue");
        }
        // rename() cannot replace a folder that still has entries, so the old catalogue has to go
        // first.
        km::removeTree(folder);
        if (std::rename(fresh.c_str(), folder.c_str()) != 0) {
            throw km::FileError("Cannot create folder", folder, errno);
        }
    } catch (const std::exception& e) {
        km::removeTree(fresh);
        std::cerr << "km-make-demo-catalogue: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
