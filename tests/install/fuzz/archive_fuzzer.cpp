// Fuzzes LoadAddon with arbitrary archive bytes. The first input byte picks
// the archive's file name (and so its destination) with its low bits and,
// with its top bit, a stream threshold so low that most entries are inflated
// piece by piece into their files; the rest is the archive.
// Every folder lies in a sandbox; after each input the sandbox is checked for
// anything written outside the destination folders, then emptied.
//
// KM_FUZZ_SANDBOX=<dir>      sandbox folder (default: a new /tmp folder)
// KM_FUZZ_WRITE_SEEDS=<dir>  write the seed corpus there and exit
#include "install/archive_writer.h"
#include "install/package_installer.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/text_codec.h"
#include "testkit/privileged_runner_double.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"0SD.qxp3",     "0sd.qxp3",   "1MACAUX.qxp3", "2MACVST.qxp3",
                              "3MACAPP.qxp3", "4DOCS.qxp3", "2MACAAX.qxp3", "7EXTRA.qxp3"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

class QuietReporter : public km::InstallReporter {
public:
    void setLastAction(std::string_view text) override { last_ = std::string(text.substr(0, 255)); }
    std::string lastAction() const override { return last_; }
    void addError(std::string_view) override {}
    void addNotice(km::PackageNotice) override {}

private:
    std::string last_;
};

struct Sandbox {
    std::string root;
    std::string dest;     // every destination folder lies below this
    std::string archives; // the archive under test
    std::string log;
    km::Folders folders;
};

Sandbox& sandbox() {
    static Sandbox box = [] {
        Sandbox b;
        if (const char* env = std::getenv("KM_FUZZ_SANDBOX")) {
            b.root = env;
        } else {
            char tmpl[] = "/tmp/km-archive-fuzz-XXXXXX";
            if (::mkdtemp(tmpl) == nullptr) {
                std::abort();
            }
            b.root = tmpl;
        }
        b.dest = b.root + "/dest";
        b.archives = b.root + "/archives";
        b.log = b.root + "/log.txt";
        b.folders.content = b.dest + "/content";
        b.folders.components = b.dest + "/components";
        b.folders.vst = b.dest + "/vst";
        b.folders.applications = b.dest + "/apps";
        b.folders.staging = b.dest + "/staging";
        b.folders.aaxSystem = b.dest + "/aax";
        km::makeDirs(b.archives);
        return b;
    }();
    return box;
}

bool isWithin(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

[[noreturn]] void reportOutside(const char* what, const std::string& path) {
    std::fprintf(stderr, "%s: %s\n", what, path.c_str());
    std::abort();
}

// Aborts when the sandbox holds anything but the destination folders and what
// lies in them, the archives and the log. The whole tree is walked: an entry
// that climbs out of its folder lands beside it in dest/, not at the top.
void checkNothingOutside(const Sandbox& box) {
    const km::Folders& f = box.folders;
    const std::string allowed[] = {f.content, f.components, f.vst, f.applications, f.staging, f.aaxSystem};
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(box.root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (path == box.dest || path == box.archives || path == box.log) {
            continue;
        }
        if (isWithin(path, box.archives)) {
            if (it->path().extension() != ".qxp3" || it.depth() != 1) {
                reportOutside("written beside the archive", path);
            }
            continue;
        }
        bool inside = false;
        for (const std::string& folder : allowed) {
            inside = inside || isWithin(path, folder);
        }
        if (!inside) {
            reportOutside("written outside the destination folders", path);
        }
    }
}

void writeSeed(const std::string& dir, int index, unsigned char name, const std::string& archive) {
    km::writeFileAtomic(dir + "/seed-" + std::to_string(index),
                        std::string(1, static_cast<char>(name)) + archive);
}

std::string raw(std::string_view manifest, std::string_view data) {
    std::string out;
    const auto l = static_cast<std::uint32_t>(manifest.size());
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((l >> (8 * i)) & 0xFF);
    }
    return out.append(manifest).append(data);
}

void writeSeeds(const std::string& dir) {
    km::makeDirs(dir);
    const std::string wav(4096, 'w');
    int i = 0;
    writeSeed(dir, i++, 0, km::buildArchive({{"a.txt", "hello"}, {"Sub/b.wav", wav}}));
    writeSeed(
        dir, i++, 0,
        km::buildArchive({{"Folder/.DS_Store", ""}, {"Folder\\.DS_Store", "x"}, {"KV3.INI", "profile"}}));
    writeSeed(dir, i++, 2,
              km::buildArchive({{"KV3.INI", "p"}, {"Pack.ZIP", "z"}, {"Docs/Manual.PDF", "pdf"}}));
    writeSeed(dir, i++, 2, km::buildArchive({{"X.component/Contents/MacOS/X", "bin"}, {"../escape", "e"}}));
    writeSeed(dir, i++, 0,
              km::buildArchive({{"Kit/Snare _s CS Hit.wav", "01234567"}, {"A CS _s.wav", "12345"}}));
    writeSeed(dir, i++, 6, km::buildArchive({{"Korvane.aaxplugin/Contents/MacOS/Korvane", "k"}}));
    writeSeed(dir, i++, 7, km::buildArchive({{"any.bin", wav}}, 9));
    const std::string s = km::buildArchive({{"a", "abc"}}).substr(8);
    writeSeed(dir, i++, 0,
              raw(km::encodeWithMark("u.txt~" + std::to_string(s.size()), km::TextEncoding::Utf16LE), s));
    writeSeed(dir, i++, 0, raw("x.wav~12abc", s));
    writeSeed(dir, i++, 0, raw("12", s));
    writeSeed(dir, i++, 0, raw("a~0\nb~-1", s));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("KM_FUZZ_WRITE_SEEDS")) {
        writeSeeds(seeds);
        std::exit(0);
    }
    sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Sandbox& box = sandbox();
    const std::string archive = box.archives + "/" + kNames[data[0] % kNameCount];
    km::writeFileAtomic(archive, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    km::ActivityLog log;
    log.open(box.log);
    QuietReporter reporter;
    km::platform::PrivilegedRunnerDouble runner;
    runner.refuse = true; // nothing leaves the sandbox through the AAX copy
    km::InstallContext context{box.folders, log, reporter, runner};
    if ((data[0] & 0x80) != 0) {
        context.streamThreshold = 256;
    }
    km::PackageInstaller installer(context);
    installer.LoadAddon(archive);
    log.close();

    checkNothingOutside(box);
    km::removeTree(box.dest);
    std::filesystem::remove(archive);
    return 0;
}
