// Updates rebuilt from the archive in the staging folder plus byte ranges of
// the new one, against the reference service and its range faults: what is
// installed, what the staging folder keeps, what the service sent and what
// the log says.
#include "install/archive_writer.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "transfer/delta_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace km {
namespace {

using test::InstallRunTest;
using test::noise;
using test::TestPackage;

// Runs whole installs against the test service, mostly with an older archive already staged, and
// compares the manager's log, the service's log and the files on disk. Each test builds a table of
// cases, stages and serves archives made from it, fills one download entry per case and runs them
// all in one install. Results are read back by the same index, so a case, its package and its
// entry must keep the same position. sentFor turns the service log into bytes and requests per
// status: 200 for whole bodies, 206 for ranges.
constexpr std::size_t kFileSize = 20000; // as test::soundLibrary makes them

// Changes three bytes so that the Adler-32 of the file stays the same: +1,
// -2, +1 on consecutive bytes keeps both of its sums.
std::string sameAdler(std::string bytes, std::size_t at) {
    // Adler-32 keeps a plain sum and a sum of running sums. With n bytes left at `at`, the second
    // changes by n - 2(n - 1) + (n - 2) = 0, and the first by 1 - 2 + 1 = 0. This holds only if no
    // byte wraps, and `at` + 2 must lie inside the string.
    bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) + 1);
    bytes[at + 1] = static_cast<char>(static_cast<unsigned char>(bytes[at + 1]) - 2);
    bytes[at + 2] = static_cast<char>(static_cast<unsigned char>(bytes[at + 2]) + 1);
    return bytes;
}

// Bytes above 2 and below 254 at `at`, so that sameAdler wraps nothing.
std::string withTamePatch(std::string bytes, std::size_t at) {
    // The values stay between 100 and 149, so adding 1 or taking away 2 cannot cross 0 or 255.
    for (std::size_t i = at; i < at + 3; ++i)
        bytes[i] = static_cast<char>(100 + i % 50);
    return bytes;
}

// What the service log says it sent for GETs of one package, per status.
struct Sent {
    std::uint64_t bytes = 0; // of the bodies
    int requests = 0;
};
// Adds up the GET lines of one package by status. A status that never occurred has no key, so
// callers index a non-const map and read zeros for it.
std::map<int, Sent> sentFor(const std::string& serviceLog, const std::string& id) {
    std::map<int, Sent> sent;
    std::istringstream lines(serviceLog);
    std::string method, target;
    int status = 0;
    std::uint64_t count = 0;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // A line that does not start with these four fields is skipped. The whole target is
        // compared, so an id that begins another id does not collect its requests, and HEAD
        // requests are left out.
        if (fields >> method >> target >> status >> count && method == "GET" &&
            target == "/packages/" + id + ".qxp3") {
            sent[status].bytes += count;
            ++sent[status].requests;
        }
    }
    return sent;
}

// Version 2.0 of a package, served as `archive` with `faults`.
TestPackage versionTwo(const std::string& id, const std::string& name, std::string archive,
                       const std::string& faults) {
    TestPackage p;
    p.id = id;
    p.name = name;
    p.version = "2.0";
    p.archiveBytes = std::move(archive);
    p.faults = faults;
    return p;
}

TEST_F(InstallRunTest, AnUpdateFetchesOnlyTheEntriesThatChanged) {
    struct Case {
        const char* what;
        std::string id;
        std::vector<ArchiveFile> staged; // empty: no staged archive
        std::vector<ArchiveFile> fresh;
        std::string faults;
        std::string entries;  // "(K of E entries)" of the plan; empty: no delta planned
        std::string fallback; // the reason of "Full download of [ID]: "; empty: none
        // False means that the full download fails as well: the entry ends as failed and the old
        // staged archive must survive.
        bool installs = true;
        bool delta = true; // the archive came without a whole-body GET
    };
    // Rows are picked by position further down: 5 for the same size, 6 for the same trailer, and
    // the last one for 0OTHER. A row added before these, or after the last, needs those uses
    // adjusted.
    std::vector<Case> cases;
    auto add = [&](Case c) { cases.push_back(std::move(c)); };
    auto base = [](const std::string& id) { return test::soundLibrary(id); };
    {
        // Both changed entries also change size, to 20500 and 19300 bytes, and they lie apart in
        // the archive.
        std::vector<ArchiveFile> fresh = base("0FEW");
        fresh[3].contents = noise(kFileSize + 500, 91);
        fresh[15].contents = noise(kFileSize - 700, 92);
        add({"few entries changed", "0FEW", base("0FEW"), fresh, "", "(2 of 20 entries)"});
    }
    {
        std::vector<ArchiveFile> fresh = base("0ADD");
        fresh.insert(fresh.begin() + 10, {"Sounds/0ADD/new.wav", noise(kFileSize, 93)});
        add({"an entry added", "0ADD", base("0ADD"), fresh, "", "(1 of 21 entries)"});
    }
    {
        std::vector<ArchiveFile> fresh = base("0REMOVE");
        fresh.erase(fresh.begin() + 7);
        add({"an entry removed", "0REMOVE", base("0REMOVE"), fresh, "", "(0 of 19 entries)"});
    }
    {
        // Reversing moves the entries but changes no contents, so a plan that matched entries by
        // position would fetch far more than the expected 0 of 20.
        std::vector<ArchiveFile> fresh = base("0ORDER");
        std::reverse(fresh.begin(), fresh.end());
        add({"entries reordered", "0ORDER", base("0ORDER"), fresh, "", "(0 of 20 entries)"});
    }
    {
        // One more byte in each file leaves no entry to reuse. The plan is given up before its
        // "Updating" line, hence the empty entries text together with a fallback reason.
        std::vector<ArchiveFile> fresh = base("0ALL");
        for (ArchiveFile& f : fresh)
            f.contents += "x";
        add({"every entry changed costs more than a full download", "0ALL", base("0ALL"), fresh, "", "",
             "fetching the changes would cost about ", true, false});
    }
    {
        std::vector<ArchiveFile> fresh = base("0SAMESIZE");
        fresh[9].contents = noise(kFileSize, 94);
        add({"a changed entry of the same size is caught by its trailer", "0SAMESIZE", base("0SAMESIZE"),
             fresh, "", "(1 of 20 entries)"});
    }
    {
        // Staged and new archive differ in three bytes of entry 9 that leave size and trailer
        // alike. The plan therefore sees 0 changed entries, the rebuilt archive fails its digest,
        // and the full download that follows installs.
        std::vector<ArchiveFile> staged = base("0SAMEADLER");
        staged[9].contents = withTamePatch(staged[9].contents, 1000);
        std::vector<ArchiveFile> fresh = staged;
        fresh[9].contents = sameAdler(staged[9].contents, 1000);
        add({"a changed entry with the same trailer is caught by the digest", "0SAMEADLER", staged, fresh, "",
             "(0 of 20 entries)", "the rebuilt archive does not match its digest", true, false});
    }
    // With nothing staged there is no delta to give up, so neither an "Updating" nor a "Full
    // download" line is expected.
    add({"no staged archive", "0NOSTAGED", {}, base("0NOSTAGED"), "", "", "", true, false});
    {
        std::vector<ArchiveFile> fresh = base("0NODIGEST");
        fresh[2].contents = noise(kFileSize, 95);
        add({"no digest", "0NODIGEST", base("0NODIGEST"), fresh, "digest=none", "", "", true, false});
    }
    {
        std::vector<ArchiveFile> fresh = base("0NORANGES");
        fresh[2].contents = noise(kFileSize, 96);
        add({"no Accept-Ranges", "0NORANGES", base("0NORANGES"), fresh, "ranges=none", "", "", true, false});
    }
    {
        // Two separate entries change, so the plan needs more than one range. The update must
        // still complete from 206 replies although each brings only one range.
        std::vector<ArchiveFile> fresh = base("0SINGLE");
        fresh[3].contents = noise(kFileSize, 97);
        fresh[15].contents = noise(kFileSize, 98);
        add({"a service that answers only the first of several ranges", "0SINGLE", base("0SINGLE"), fresh,
             "ranges=single", "(2 of 20 entries)"});
    }
    {
        std::vector<ArchiveFile> fresh = base("0WHOLE");
        fresh[3].contents = noise(kFileSize, 99);
        add({"a service that answers several ranges with the whole archive", "0WHOLE", base("0WHOLE"), fresh,
             "ranges=whole", "", "the service sent the whole archive", true, false});
    }
    {
        // The digest matches neither the rebuilt archive nor the one downloaded whole, so the
        // fallback is tried and the entry still fails.
        std::vector<ArchiveFile> fresh = base("0WRONG");
        fresh[3].contents = noise(kFileSize, 100);
        add({"a wrong digest", "0WRONG", base("0WRONG"), fresh, "digest=wrong", "(1 of 20 entries)",
             "the rebuilt archive does not match its digest", false, false});
    }
    {
        // The digest belongs to an archive with entry 3 changed, while the file served has entries
        // 3 and 4 changed. The plan is made from what is served, which is why it counts 2 of 20
        // although `fresh` differs in one entry.
        std::vector<ArchiveFile> fresh = base("0OTHER");
        fresh[3].contents = noise(kFileSize, 101);
        add({"a body from another file than the digest names", "0OTHER", base("0OTHER"), fresh,
             "serve=archives/0OTHER-served.qxp3", "(2 of 20 entries)",
             "the rebuilt archive does not match its digest", false, false});
    }

    std::vector<TestPackage> packages;
    for (const Case& c : cases) {
        packages.push_back(versionTwo(c.id, c.what, buildArchive(c.fresh, 0), c.faults));
        // A case without staged files gets no archive at all, rather than an empty one.
        if (!c.staged.empty())
            writeFileAtomic(archivePath(c.id), buildArchive(c.staged, 0));
    }
    // The file served in place of 0OTHER's archive: one entry more changed.
    {
        std::vector<ArchiveFile> other = cases.back().fresh;
        other[4].contents = noise(kFileSize, 102);
        makeDirs(catalogue_.sub("archives"));
        writeFileAtomic(catalogue_.sub("archives/0OTHER-served.qxp3"), buildArchive(other, 0));
    }
    // The trailer test needs the same compressed size, the digest test the same trailer.
    ASSERT_EQ(buildArchive({cases[5].fresh[9]}, 0).size(), buildArchive({cases[5].staged[9]}, 0).size());
    {
        // An archive of a single entry ends with that entry's trailer, so its last four bytes can
        // be compared directly. The contents must still differ, or the case would prove nothing.
        const std::string a = buildArchive({cases[6].fresh[9]}, 0);
        const std::string b = buildArchive({cases[6].staged[9]}, 0);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.substr(a.size() - 4), b.substr(b.size() - 4));
        ASSERT_NE(a, b);
    }
    serve(packages);
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "2.0");
    runInstall();

    const std::string log = logText();
    const std::string serviceLog = service_->log();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string fresh = buildArchive(c.fresh, 0);
        const std::string updating = "Updating [" + c.id + "] from the staged archive: fetching ";
        const std::size_t planned = log.find(updating);
        EXPECT_EQ(planned != std::string::npos, !c.entries.empty()) << log;
        std::uint64_t plannedBytes = 0;
        // The planned size is read from the log instead of being fixed here: stoull stops at the
        // space before "of". The line is then rebuilt around that number and compared whole, and
        // the number is checked against what the service sent.
        if (planned != std::string::npos) {
            const std::string line = log.substr(planned, log.find('\n', planned) - planned);
            plannedBytes = std::stoull(line.substr(updating.size()));
            EXPECT_EQ(line, updating + std::to_string(plannedBytes) + " of " + std::to_string(fresh.size()) +
                                " bytes " + c.entries);
            EXPECT_NE(log.find("Downloading [" + c.id + "]\n" + updating), std::string::npos) << log;
        }
        const std::string fullLine = "Full download of [" + c.id + "]: ";
        if (c.fallback.empty()) {
            EXPECT_EQ(log.find(fullLine), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(fullLine + c.fallback), std::string::npos) << log;
        }

        // Not const, because operator[] adds a zero record for a status the service never used.
        std::map<int, Sent> sent = sentFor(serviceLog, c.id);
        const std::uint64_t whole = sent[200].bytes;
        const std::uint64_t ranged = sent[206].bytes;
        // The tolerance is 2 % of the plan plus 512 bytes: a plan of 40000 bytes may differ from
        // the 206 bodies by 1312.
        if (c.delta) {
            EXPECT_EQ(whole, 0u) << serviceLog;
            // The planned bytes count the multipart framing too.
            EXPECT_NEAR(static_cast<double>(ranged), static_cast<double>(plannedBytes),
                        static_cast<double>(plannedBytes) / 50 + 512)
                << serviceLog;
        } else {
            // For a package that fails, the body served need not be the archive in `fresh`, so it
            // is only required that a whole-body GET sent something.
            EXPECT_GE(whole, c.installs ? fresh.size() : 1u) << serviceLog;
        }
        if (c.delta) {
            EXPECT_LT(ranged, fresh.size() / 2) << serviceLog;
        }

        if (c.installs) {
            EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kCompleted);
            // Compared with == inside EXPECT_TRUE so that a mismatch does not print whole archives
            // into the test output.
            EXPECT_TRUE(readWholeFile(archivePath(c.id)) == fresh) << "the staged archive is not the new one";
            for (const ArchiveFile& f : c.fresh)
                EXPECT_TRUE(readWholeFile(folders_.content + "/" + f.relativePath) == f.contents)
                    << f.relativePath;
            EXPECT_NE(log.find("Saving to [" + archivePath(c.id) + "]\n"), std::string::npos);
            EXPECT_EQ(recorded(c.id), "2.0");
        } else {
            EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
            EXPECT_TRUE(readWholeFile(archivePath(c.id)) == buildArchive(c.staged, 0))
                << "a failed update must leave the staged archive as it was";
            EXPECT_NE(thread_->Errors.get().find("Checksum mismatch [" + c.id + "]"), std::string::npos);
            EXPECT_EQ(recorded(c.id), "");
        }
    }
    EXPECT_TRUE(leftoverDownloads().empty());
}

// Many entries, or a service that answers one range at a time: the update
// costs at most about a full download, and never more requests than its bound.
TEST_F(InstallRunTest, AnUpdateStaysBelowTheCostOfAFullDownload) {
    // `count` entries of `size` bytes that do not compress; three of them
    // change, keeping their size.
    auto spread = [](const std::string& id, int count, std::size_t size, bool changed) {
        // Unchanged entries use the seeds i * 7, at most 55993 for 8,000 entries. Adding 100000
        // gives the changed ones noise no other entry has. With 600 entries, numbers 5, 300 and
        // 597 change: near the start, in the middle and near the end.
        std::vector<ArchiveFile> files;
        for (int i = 0; i < count; ++i) {
            const bool differs = changed && (i == 5 || i == count / 2 || i == count - 3);
            files.push_back({"Sounds/" + id + "/f" + std::to_string(i) + ".bin",
                             noise(size, static_cast<unsigned>(i * 7 + (differs ? 100000 : 0)))});
        }
        return files;
    };
    struct Case {
        const char* what;
        std::string id;
        int count;
        std::size_t size;
        std::string faults;
        std::string fallback;  // the reason of "Full download of [ID]: "; empty: the delta completes
        int mostRangeRequests; // GETs answered with 206
        // A share above 1 leaves room for a full download plus the ranges fetched before the delta
        // was given up; a share far below 1 demands that the delta paid off.
        double mostShare;      // bytes sent beyond one probe, as a share of the archive
    };
    const std::vector<Case> cases = {
        {"8,000 entries of 16 bytes", "0TINY", 8000, 16, "", "fetching the changes would cost about ", 1,
         1.07},
        {"8,000 entries of 16 bytes, one range at a time", "0TINYSINGLE", 8000, 16, "ranges=single",
         "fetching the changes would cost about ", 1, 1.01},
        {"600 entries, one range at a time, pass the bound on requests", "0CAPPED", 600, 5000,
         "ranges=single", "the update would take 592 requests, more than 32", 2, 1.01},
        {"600 entries of a service that answers many ranges", "0SPREAD", 600, 5000, "", "", 6, 0.04},
        {"2,100 entries, more than a fixed cap of requests allowed", "0MANY", 2100, 4200, "", "", 14, 0.05},
    };
    std::vector<TestPackage> packages;
    for (const Case& c : cases) {
        packages.push_back(
            versionTwo(c.id, c.what, buildArchive(spread(c.id, c.count, c.size, true), 0), c.faults));
        // Same names and sizes as the served archive, with none of the three entries changed.
        writeFileAtomic(archivePath(c.id), buildArchive(spread(c.id, c.count, c.size, false), 0));
    }
    serve(packages);
    for (std::size_t i = 0; i < cases.size(); ++i)
        fill(static_cast<int>(i), cases[i].id, packageUrl(cases[i].id), "2.0");
    runInstall();

    const std::string log = logText();
    const std::string serviceLog = service_->log();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::size_t archive = packages[i].archiveBytes->size();
        std::map<int, Sent> sent = sentFor(serviceLog, c.id);
        const std::string fullLine = "Full download of [" + c.id + "]: ";
        // A completed delta must make no whole-body GET, and one given up must make exactly one,
        // so a fallback that downloads twice is caught.
        if (c.fallback.empty()) {
            EXPECT_EQ(log.find(fullLine), std::string::npos) << log;
            EXPECT_NE(log.find("Updating [" + c.id + "] from the staged archive: fetching "),
                      std::string::npos);
            EXPECT_EQ(sent[200].requests, 0);
        } else {
            EXPECT_NE(log.find(fullLine + c.fallback), std::string::npos) << log;
            EXPECT_EQ(sent[200].requests, 1);
        }
        EXPECT_LE(sent[206].requests, c.mostRangeRequests);
        // Both statuses are added up, so ranges fetched before a fallback count against the limit.
        // For 0SPREAD the contents alone are 600 * 5000 = 3,000,000 bytes, and a share of 0.04
        // allows about 120,000 of them plus one probe.
        EXPECT_LE(static_cast<double>(sent[200].bytes + sent[206].bytes),
                  c.mostShare * static_cast<double>(archive) + DeltaUpdate::kProbeBytes);
        EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kCompleted);
        EXPECT_TRUE(readWholeFile(archivePath(c.id)) == *packages[i].archiveBytes);
    }
}

} // namespace
} // namespace km
