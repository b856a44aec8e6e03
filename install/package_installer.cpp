#include "install/package_installer.h"

#include "install/aax_copy.h"
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/mono_twin.h"
#include "local/file_io.h"
#include "local/path_text.h"

#include <exception>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace km {
namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view afterLastSlash(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            return false;
        }
        start = slash + 1;
    }
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::optional<std::string> destinationFolder(const Folders& folders, std::string_view archiveName) {
    std::optional<std::string> folder;
    if (!archiveName.empty()) {
        switch (archiveName.front()) {
        case '0':
        case '4':
            folder = folders.content;
            break;
        case '1':
            folder = folders.components;
            break;
        case '2':
            folder = folders.vst;
            break;
        case '3':
            folder = folders.applications;
            break;
        default:
            break;
        }
    }
    if (isAaxArchive(archiveName)) {
        folder = folders.staging;
    }
    return folder;
}

bool isAaxArchive(std::string_view archiveName) {
    return contains(archiveName, "AAX");
}

PackageInstaller::PackageInstaller(InstallContext context) : ctx_(context) {}

void PackageInstaller::log(std::string_view text) {
    ctx_.log.write(text);
}

bool PackageInstaller::LoadAddon(const std::string& archivePath) {
    const std::string archiveName(afterLastSlash(archivePath));
    try {
        log("");
        log("Processing [" + archivePath + "]");
        const bool failed = installEntries(archivePath, archiveName);
        log("Installation Completed");
        log("");
        return !failed;
    } catch (const std::exception& e) {
        reportInstallationError(archiveName, e.what());
    } catch (...) {
        reportInstallationError(archiveName, "Unknown error");
    }
    return false;
}

void PackageInstaller::reportInstallationError(const std::string& archiveName, std::string_view message) {
    const std::string text =
        "Installation Error: " + std::string(message) + " @" + ctx_.reporter.lastAction();
    try {
        log(text);
    } catch (...) {
        // The error line still reaches the error list.
    }
    try {
        ctx_.reporter.addError("[" + archiveName + "] " + text);
    } catch (...) {
        // Nothing is left to report it to.
    }
}

namespace {

// Files up to this size are written by a helper thread while the next entry
// is read and inflated; larger ones are written before going on, so at most
// one large output buffer exists at a time.
constexpr std::size_t kOverlapLimit = std::size_t{32} << 20;

// The next entry read and inflated ahead of its turn; an error is kept and
// raised only when the entry's turn comes, so steps stay in manifest order.
struct InflatedEntry {
    bool done = false;
    bool ok = false;
    std::exception_ptr error;
};

InflatedEntry inflateEntry(ArchiveReader& reader, const ManifestLine& entry, EntryInflater& inflater) {
    InflatedEntry result;
    result.done = true;
    try {
        result.ok = inflater.inflate(reader.takeEntry(parseSizeText(entry.sizeText)));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace

struct PackageInstaller::PendingFile {
    std::string target;
    std::string_view contents; // in the output buffer of `inflater`
    EntryInflater* inflater = nullptr;
    std::future<void> written;
};

bool PackageInstaller::installEntries(const std::string& archivePath, const std::string& archiveName) {
    ctx_.reporter.setLastAction("Initialize");
    bool failed = false;
    bool copyAax = false;
    {
        ArchiveReader reader(archivePath);
        ctx_.reporter.setLastAction("Check manifest");
        const std::vector<std::string> lines = reader.readManifest();
        const std::optional<std::string> destination = destinationFolder(ctx_.folders, archiveName);
        const bool aaxArchive = isAaxArchive(archiveName);
        // Two buffers: one being written while the other takes the next entry.
        EntryInflater inflaters[2];
        int current = 0;
        std::optional<PendingFile> pending; // after the buffers: its thread ends first

        for (const std::string& line : lines) {
            const ManifestLine entry = splitManifestLine(line);
            InflatedEntry next;
            if (pending && !entry.finderStore) {
                next = inflateEntry(reader, entry, inflaters[current]);
            }
            finishFile(pending);

            ctx_.reporter.setLastAction("Decompress " + line);
            log(ctx_.reporter.lastAction());
            if (entry.finderStore) {
                log("Skipped finder store file");
                continue;
            }
            if (!next.done) {
                next = inflateEntry(reader, entry, inflaters[current]);
            }
            if (next.error) {
                std::rethrow_exception(next.error);
            }
            EntryInflater& inflater = inflaters[current];
            if (!next.ok) {
                const std::string message = "Decompression error! " + inflater.error();
                log(message);
                ctx_.reporter.addError("[" + archiveName + "] " + message);
                failed = true;
                continue;
            }
            if (!destination) {
                continue;
            }
            copyAax = copyAax || aaxArchive;
            if (startFile(*destination, entry.relativePath, archiveName, inflater, pending)) {
                current ^= 1;
            }
        }
        finishFile(pending);
    }
    if (copyAax) {
        log("Copying AAX to system folder...");
        CopyAAX1(ctx_.folders, ctx_.privileged);
        log("...Done");
    }
    return failed;
}

bool PackageInstaller::startFile(const std::string& destination, const std::string& relativePath,
                                 const std::string& archiveName, EntryInflater& inflater,
                                 std::optional<PendingFile>& pending) {
    std::string target = NormalizeSlashes(destination + PathSep() + relativePath);
    if (hasParentComponent(NormalizeSlashes(relativePath))) {
        log("Path Error [" + target + "]");
        return false;
    }
    const std::string_view fileName = afterLastSlash(target);
    if (lowerAscii(fileName) == "kv3.ini" && lowerAscii(archiveName) != "0sd.qxp3") {
        log("Ignored sound profile [" + lowerAscii(archiveName) + "]");
        return false;
    }
    // A name that only begins with a dot (".DS_Store") has no extension.
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        const std::string extension = lowerAscii(fileName.substr(dot));
        if (extension == ".zip") {
            log("Ignoring ZIP file");
            return false;
        }
        target.replace(target.size() - extension.size(), extension.size(), extension);
    }
    log("Installing [" + target + "]");

    const std::string folder = target.substr(0, target.rfind('/') + 1);
    if (!dirExists(folder)) {
        makeDirs(folder);
    }
    if (!dirExists(folder)) {
        log("Path Error [" + target + "]");
        return false;
    }
    ctx_.reporter.setLastAction("Saving " + target);
    const std::string_view contents = inflater.output();
    if (contents.size() <= kOverlapLimit) {
        try {
            std::future<void> written =
                std::async(std::launch::async, [target, contents] { writeFileAtomic(target, contents); });
            pending = PendingFile{target, contents, &inflater, std::move(written)};
            return true;
        } catch (const std::system_error&) {
            // No thread to spare: write it here.
        }
    }
    writeFileAtomic(target, contents);
    fileWritten(target, contents);
    inflater.releaseIfLarger(kOverlapLimit);
    return false;
}

void PackageInstaller::finishFile(std::optional<PendingFile>& pending) {
    if (!pending) {
        return;
    }
    PendingFile file = std::move(*pending);
    pending.reset();
    file.written.get(); // raises the write's error
    fileWritten(file.target, file.contents);
    file.inflater->releaseIfLarger(kOverlapLimit);
}

void PackageInstaller::fileWritten(const std::string& target, std::string_view contents) {
    if (contains(target, "/Contents/MacOS")) {
        // The result is not checked: a mode that does not take is no failure.
        ::chmod(target.c_str(), 0755);
        log("Adjusted permissions");
    }
    if (contains(target, " _s") && contains(target, " CS ")) {
        CStoCM(ctx_, target, contents);
    }
}

} // namespace km
