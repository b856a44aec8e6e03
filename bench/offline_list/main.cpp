// What `list --from` does with a download folder's catalogue, for catalogues
// of ever more packages: the file read and checked, then the rows built
// against the installation record. Both grow with the packages, not with
// their square. A catalogue over the size limit is refused unread (its row
// says so).
//
// km_bench_offline_list [largest]   (default 160000 packages)
#include "local/file_io.h"
#include "local/folders.h"
#include "local/ini_file.h"
#include "local/offline_catalogue.h"
#include "session/connect_flow.h"
#include "testkit/temp_dir.h"
#include "transfer/download_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace km;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Fails every fetch at once, so that no network time can enter the figures.
class NoFetches final : public TextFetcher {
public:
    TextReply fetch(const std::string&) override { return TextReply::failure("no request"); }
};

// Drops whatever the listing shows, which keeps the cost of a display out of the row times.
class NoView final : public ConnectView {
public:
    void showStatus(const std::string&) override {}
    void showCustomer(const std::string&) override {}
    void suspendRows() override {}
    void resumeRows() override {}
    void createRow(int, int, const std::string&) override {}
};

// Builds the same catalogue for the same count, so that runs can be compared. Package 17, for
// example, gets the id P100017, version 1.0.3 (17 % 7), an archive size of 12,000,017 and a digest
// of 64 times "1" (17 % 16).
OfflineCatalogue catalogueOf(int packages) {
    OfflineCatalogue catalogue;
    for (int i = 0; i < packages; ++i) {
        OfflinePackage p;
        p.id = "P" + std::to_string(100000 + i);
        p.name = "Package " + std::to_string(i);
        p.version = "1.0." + std::to_string(i % 7);
        p.size = "12 MB";
        p.archiveSize = 12'000'000 + i;
        p.sha256 = std::string(64, "0123456789abcdef"[i % 16]);
        p.manifestLine = p.id;
        p.descriptionLine = "[I=" + p.id + "][N=" + p.name + "][V=" + p.version + "][S=12 MB]";
        p.date = "2027-01-02T07:50:00Z";
        catalogue.packages.push_back(std::move(p));
    }
    return catalogue;
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1.
    const int largest = argc > 1 ? std::max(1, std::atoi(argv[1])) : 160000;
    std::printf("%10s %12s %12s %12s %14s\n", "packages", "file MB", "read ms", "rows ms", "us per package");
    // The default gives rounds of 10000, 20000, 40000, 80000 and 160000 packages.
    for (int packages = 10000; packages <= largest; packages *= 2) {
        // Each round has a home of its own, so that no catalogue or record of a smaller round is
        // found by the next.
        test::TempDir home;
        Folders folders;
        folders.data = home.sub("data");
        folders.installer = folders.data + "/Installer";
        makeDirs(folders.installer);
        const std::string drive = home.sub("usb");
        makeDirs(drive);
        writeOfflineCatalogue(drive, catalogueOf(packages));

        // Taken before the clock starts, as this reads the whole file just to learn its size. It
        // also tends to leave the file in the system's cache, so that the timed read measures the
        // parsing more than the disk.
        const double bytes = static_cast<double>(readWholeFile(offlineCataloguePath(drive)).size());
        const Clock::time_point start = Clock::now();
        OfflineCatalogue read;
        try {
            read = readOfflineCatalogue(drive);
        } catch (const OfflineCatalogueError&) {
            std::printf("%10d %12.1f %12.1f   refused: over the limit of %llu MiB\n", packages,
                        bytes / 1048576.0, ms(Clock::now() - start),
                        static_cast<unsigned long long>(kOfflineCatalogueMaxBytes >> 20));
            // Later rounds would write still larger files, which the same limit would refuse as
            // well.
            break;
        }
        // Ends the read time and starts the rows time, which therefore includes copying the
        // manifest and description lines and choosing those for this computer.
        const Clock::time_point parsed = Clock::now();
        std::vector<std::string> manifest;
        std::vector<std::string> descriptions;
        for (const OfflinePackage& p : read.packages) {
            manifest.push_back(p.manifestLine);
            descriptions.push_back(p.descriptionLine);
        }
        CatalogueContext context;
        NoFetches fetcher;
        NoView view;
        auto table = std::make_unique<DownloadTable>();
        std::unique_ptr<IniFile> record;
        const ConnectResult result = listCatalogue({context, folders, fetcher, view, *table, record},
                                                   manifestForThisComputer(manifest, false), descriptions);
        const Clock::time_point listed = Clock::now();
        // The last time column covers reading and rows together: 400 ms for 20000 packages is 20
        // us each. It stays about level from row to row while the work grows in step with the
        // packages, and would double with them if it grew with their square.
        std::printf("%10d %12.1f %12.1f %12.1f %14.2f   (%d rows, %d beyond the table)\n", packages,
                    bytes / 1048576.0, ms(parsed - start), ms(listed - parsed),
                    1000.0 * ms(listed - start) / packages, result.entries, result.counts.dropped);
        // Shows a finished row before the next, longer round, even when the output goes to a pipe
        // or a file.
        std::fflush(stdout);
        if (packages < largest && packages * 2 > largest)
            packages = largest / 2; // the largest one last
    }
    // A refused catalogue ends the rounds early but is a result like the others, so it also exits
    // with 0.
    return 0;
}
