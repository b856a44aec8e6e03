// Files that hold no package although they begin like one: what a web
// server's own gzip, a gzip bomb or a cut-and-pasted file make of an archive.
// Every reader of archives refuses them with the same reason.
#pragma once

#include "install/archive_writer.h"
#include "install_fixture.h"
#include "testkit/gzip_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace km::test {

struct DamagedArchive {
    const char* what;
    std::string bytes;
    std::string reason; // in "'<name>' is not a package archive (<reason>)"
};

// A package archive of 700 kB that gzip cannot shrink, for the server's own gzip.
inline std::string largeArchive() {
    return buildArchive({{"Sounds/noise.wav", noise(700000, 5)}, {"Docs/read.txt", "read me"}}, 0);
}

inline std::vector<DamagedArchive> damagedArchives() {
    const std::string entry = zlibStream("entry");
    const std::string line = "a.txt~" + std::to_string(entry.size());
    return {
        // gzip's magic makes a manifest length of 559,903 bytes that begins
        // with the header's time: 0 ends the text at once.
        {"an archive gzipped by the server", gzipOf(largeArchive(), 1, 0), "its manifest lists no entry"},
        {"a gzip bomb of 600 MiB of zeros", gzipOf(std::string(1 << 20, '\0'), 600, 0x5F5E1001),
         "its manifest is not text"},
        {"a manifest of NUL bytes", rawArchive(std::string(16, '\0'), entry), "its manifest lists no entry"},
        {"a manifest of finder store files only", rawArchive("Sub/.DS_Store~5\n.DS_Store~9", ""),
         "its manifest lists no entry"},
        {"a manifest with an escape sequence",
         rawArchive("a\x1B[2J.txt~" + std::to_string(entry.size()), entry), "its manifest is not text"},
        {"bytes after the last entry", rawArchive(line, entry + "trailing"), "8 bytes after its last entry"},
    };
}

} // namespace km::test
