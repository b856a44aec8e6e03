// qxp3 pack <folder> <archive> [--level N] | list <archive> | verify <archive>
//      | digest <file>
// Errors print one line to stderr and end with a non-zero status.
#include "install/archive_reader.h"
#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "install/entry_inflater.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qxp3 pack <folder> <archive> [--level N] | list <archive> | verify <archive> | digest <file>";

class UsageError : public std::runtime_error {
public:
    UsageError() : std::runtime_error(kUsage) {}
};

// An entry's failure to inflate, with the path it belongs to.
struct EntryFailure {
    std::string path;
    std::string message;
};

// Walks the entries as the installer does; `each` gets every entry that takes
// data and whether it inflated. Stream and size-text errors throw.
void walkEntries(
    const std::string& archive,
    const std::function<void(const km::ManifestLine&, std::size_t, const km::EntryInflater&, bool)>& each) {
    km::ArchiveReader reader(archive);
    std::string where = "manifest";
    try {
        const std::vector<std::string> lines = reader.readManifest();
        km::EntryInflater inflater;
        for (const std::string& line : lines) {
            where = "line \"" + line + "\"";
            const km::ManifestLine entry = km::splitManifestLine(line);
            if (entry.finderStore) {
                continue;
            }
            const std::int32_t size = km::parseSizeText(entry.sizeText);
            const bool ok = inflater.inflate(reader.takeEntry(size));
            each(entry, static_cast<std::size_t>(size), inflater, ok);
        }
    } catch (const km::StreamReadError& e) {
        throw std::runtime_error(archive + ": " + e.what() + " at " + where);
    } catch (const km::IntegerConversionError& e) {
        throw std::runtime_error(archive + ": " + e.what() + " at " + where);
    }
}

int pack(const std::vector<std::string>& args) {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--level")) {
        throw UsageError();
    }
    int level = 6;
    if (args.size() == 4) {
        std::size_t used = 0;
        try {
            level = std::stoi(args[3], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != args[3].size() || level < 0 || level > 9) {
            throw std::runtime_error("compression level must be 0 to 9, not \"" + args[3] + "\"");
        }
    }
    km::packFolder(args[0], args[1], level);
    return 0;
}

int list(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError();
    }
    // Rows are printed once the whole archive has been read, so a broken
    // archive gives only its error line.
    int status = 0;
    std::string rows;
    walkEntries(args[0], [&](const km::ManifestLine& entry, std::size_t size,
                             const km::EntryInflater& inflater, bool ok) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%12zu %12s  ", size,
                      ok ? std::to_string(inflater.output().size()).c_str() : "-");
        rows += numbers + entry.relativePath;
        rows += ok ? "\n" : " (Decompression error! " + inflater.error() + ")\n";
        status = ok ? status : 1;
    });
    std::printf("%12s %12s  %s\n%s", "size", "inflated", "path", rows.c_str());
    return status;
}

int verify(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError();
    }
    std::size_t entries = 0;
    std::size_t inflated = 0;
    walkEntries(args[0],
                [&](const km::ManifestLine& entry, std::size_t, const km::EntryInflater& inflater, bool ok) {
                    if (!ok) {
                        throw std::runtime_error(args[0] + ": " + entry.relativePath +
                                                 ": Decompression error! " + inflater.error());
                    }
                    ++entries;
                    inflated += inflater.output().size();
                });
    std::printf("%s: %zu entries, %zu bytes inflated, OK\n", args[0].c_str(), entries, inflated);
    return 0;
}

// The file's SHA-256 as a service sends it in its Repr-Digest header.
int digest(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError();
    }
    std::printf("%s\n", km::reprDigestValue(km::sha256OfFile(args[0])).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string command = all.front();
    const std::vector<std::string> args(all.begin() + 1, all.end());
    try {
        if (command == "pack") {
            return pack(args);
        }
        if (command == "list") {
            return list(args);
        }
        if (command == "verify") {
            return verify(args);
        }
        if (command == "digest") {
            return digest(args);
        }
        throw UsageError();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxp3 %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
