// qxp3 pack <folder> <archive> [--level N] | list <archive> | verify <archive>
//      | digest <file> | release --catalogue DIR --serial N --expires TIME
// Errors print one line to stderr and end with a non-zero status.
#include "install/archive_reader.h"
#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "install/entry_inflater.h"
#include "tools/qxp3/release_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qxp3 pack <folder> <archive> [--level N] | list <archive> | verify <archive> | digest <file>"
    " | release --catalogue DIR --serial N --expires 2027-02-01T00:00:00Z";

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
    std::optional<km::ArchiveEntries> entries;
    // An error belongs to the line in hand, or to the manifest before the first line.
    auto where = [&] { return entries ? "line \"" + entries->entry().line + "\"" : std::string("manifest"); };
    try {
        entries.emplace(reader.entries());
        km::requirePackageArchive(*entries, std::filesystem::path(archive).filename().string());
        km::EntryInflater inflater;
        while (entries->next()) {
            const km::ArchiveEntry& entry = entries->entry();
            if (entry.parts.finderStore) {
                continue;
            }
            const bool ok = inflater.inflate(reader.streamOf(entry));
            each(entry.parts, static_cast<std::size_t>(entry.size), inflater, ok);
        }
    } catch (const km::StreamReadError& e) {
        throw std::runtime_error(archive + ": " + e.what() + " at " + where());
    } catch (const km::IntegerConversionError& e) {
        throw std::runtime_error(archive + ": " + e.what() + " at " + where());
    } catch (const km::NotPackageArchive& e) {
        throw std::runtime_error(archive + ": " + e.what());
    }
}

int pack(const std::string& folder, const std::string& archive, const std::optional<std::string>& levelText) {
    int level = 6;
    if (levelText) {
        // stoi stops quietly at the first character that is no digit: "6x" gives level 6 with
        // `used` 1, and only the comparison with the text's length, 2, refuses it.
        std::size_t used = 0;
        try {
            level = std::stoi(*levelText, &used);
        } catch (const std::exception&) {
            // Sends text that is no number, or one too large for an int, to the same error as a
            // level out of range.
            used = 0;
        }
        if (used == 0 || used != levelText->size() || level < 0 || level > 9) {
            throw std::runtime_error("compression level must be 0 to 9, not \"" + *levelText + "\"");
        }
    }
    km::packFolder(folder, archive, level);
    return 0;
}

int list(const std::string& archive) {
    // Rows are printed once the whole archive has been read, so a broken
    // archive gives only its error line.
    int status = 0;
    std::string rows;
    walkEntries(archive, [&](const km::ManifestLine& entry, std::size_t size,
                             const km::EntryInflater& inflater, bool ok) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%12zu %12s  ", size,
                      ok ? std::to_string(inflater.output().size()).c_str() : "-");
        rows += numbers + entry.relativePath;
        rows += ok ? "\n" : " (" + inflater.errorLine() + ")\n";
        status = ok ? status : 1;
    });
    std::printf("%12s %12s  %s\n%s", "size", "inflated", "path", rows.c_str());
    return status;
}

int verify(const std::string& archive) {
    std::size_t entries = 0;
    std::size_t inflated = 0;
    walkEntries(
        archive, [&](const km::ManifestLine& entry, std::size_t, const km::EntryInflater& inflater, bool ok) {
            if (!ok) {
                throw std::runtime_error(archive + ": " + entry.relativePath + ": " + inflater.errorLine());
            }
            ++entries;
            inflated += inflater.output().size();
        });
    std::printf("%s: %zu entries, %zu bytes inflated, OK\n", archive.c_str(), entries, inflated);
    return 0;
}

// The file's SHA-256 as a service sends it in its Repr-Digest header.
int digest(const std::string& file) {
    std::printf("%s\n", km::reprDigestValue(km::sha256OfFile(file)).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape): only setup throws outside try
    CLI::App app{"qxp3"};
    // No --help: any mistake prints the one usage line and ends with status 2.
    app.set_help_flag();
    app.require_subcommand(1);
    std::string folder;
    std::string archive;
    std::string level;
    CLI::App* packCommand = app.add_subcommand("pack");
    packCommand->add_option("folder", folder)->required();
    packCommand->add_option("archive", archive)->required();
    const CLI::Option* levelOption = packCommand->add_option("--level", level);
    CLI::App* listCommand = app.add_subcommand("list");
    listCommand->add_option("archive", archive)->required();
    CLI::App* verifyCommand = app.add_subcommand("verify");
    verifyCommand->add_option("archive", archive)->required();
    CLI::App* digestCommand = app.add_subcommand("digest");
    digestCommand->add_option("file", archive)->required();
    std::string serial;
    std::string expires;
    CLI::App* releaseCommand = app.add_subcommand("release");
    releaseCommand->add_option("--catalogue", folder)->required();
    releaseCommand->add_option("--serial", serial)->required();
    releaseCommand->add_option("--expires", expires)->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const CLI::App* command = app.get_subcommands().front();
    try {
        if (command == packCommand) {
            return pack(folder, archive, levelOption->count() > 0 ? std::optional(level) : std::nullopt);
        }
        if (command == listCommand) {
            return list(archive);
        }
        if (command == verifyCommand) {
            return verify(archive);
        }
        if (command == releaseCommand) {
            std::fputs(km::tools::releaseListOfCatalogue(folder, serial, expires).c_str(), stdout);
            return 0;
        }
        return digest(archive);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxp3 %s: %s\n", command->get_name().c_str(), e.what());
        return 1;
    }
}
