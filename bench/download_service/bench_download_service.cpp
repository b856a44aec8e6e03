// km-bench-download-service [MiB]: packs a folder of that size (default 1024)
// into an archive, serves it with the reference download service and fetches
// it over loopback, printing the figures of both steps.
#include "install/archive_writer.h"
#include "local/file_io.h"
#include "testkit/reference_service.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Files of 64 MiB: half random bytes, half repeated text, like sample libraries.
void writeSources(const std::string& folder, size_t mib) {
    km::makeDirs(folder);
    std::mt19937_64 gen(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (size_t file = 0; file * 64 < mib; ++file) {
        std::ofstream out(folder + "/sample" + std::to_string(file) + ".wav", std::ios::binary);
        for (size_t m = 0; m < 64 && file * 64 + m < mib; ++m) {
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = (i % 2) ? gen() : 0x2020202061746164ULL;
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    km::test::TempDir dir;
    writeSources(dir.sub("src"), mib);

    // CPU time too: on a shared machine the wall clock mostly measures the neighbours.
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    km::makeDirs(dir.sub("cat/archives"));
    km::packFolder(dir.sub("src"), dir.sub("cat/archives/BIG.qxp3"), 1);
    double packSeconds = secondsSince(start);
    double packCpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    km::removeTree(dir.sub("src"));
    std::printf("packFolder: %zu MiB in %.2f s wall, %.2f s CPU (%.0f MiB/s of input per CPU second)\n", mib,
                packSeconds, packCpu, mib / packCpu);

    km::test::CatalogueBuilder(dir.sub("cat")).write();
    std::ofstream(dir.sub("cat/packages.txt")) << "0BIG|Big|1|1 GB|archive:archives/BIG.qxp3|\n";
    km::test::ReferenceService service(dir.sub("cat"));
    httplib::Client cli("127.0.0.1", service.port());
    cli.set_read_timeout(300, 0);
    uint64_t received = 0;
    start = std::chrono::steady_clock::now();
    auto res = cli.Get("/packages/0BIG.qxp3", [&](const char*, size_t n) {
        received += n;
        return true;
    });
    double getSeconds = secondsSince(start);
    if (!res || res->status != 200) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    double receivedMiB = received / (1024.0 * 1024.0);
    std::printf("GET over loopback: %.0f MiB in %.2f s (%.0f MiB/s)\n", receivedMiB, getSeconds,
                receivedMiB / getSeconds);
    return 0;
}
