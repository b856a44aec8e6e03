/*
 * Runs the qxp3 command-line program as a separate process and checks what a user would see: its
 * exit status and its printed text. Each test writes input files under the fixture's root_, passes
 * a shell argument string to the qxp3 helper and compares the ToolRun it returns. The tests cover
 * a pack, list and verify round trip, files that are no package, digests of known bytes, and bad
 * arguments or damaged archives. Since both output streams arrive merged, a test that compares the
 * whole output also rules out stray text on either stream.
 */
#include "install/archive_writer.h"
#include "local/file_io.h"

#include "damaged_archives.h"
#include "install_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace km::test {
namespace {

struct ToolRun {
    int status = -1;
    std::string output; // stdout and stderr together
};

class Qxp3ToolTest : public InstallTest {
protected:
    // Paths in these tests hold no single quotes.
    ToolRun qxp3(const std::string& args) {
        ToolRun run;
        // The command goes through a shell, so args must arrive already quoted; the redirection
        // merges stderr into the one pipe that popen offers.
        std::FILE* pipe = ::popen((std::string("'") + KM_QXP3_PATH + "' " + args + " 2>&1").c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        char buf[4096];
        std::size_t n;
        // Reads to end of file before pclose, so the tool can't stall on a full pipe or lose its
        // reader while still writing.
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
            run.output.append(buf, n);
        }
        const int status = ::pclose(pipe);
        // pclose returns a wait status, not an exit code. An abnormal end becomes -1, which no
        // real exit code (0 to 255) can equal.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    std::string q(const std::string& path) { return "'" + path + "'"; }
};

TEST_F(Qxp3ToolTest, PackListVerify) {
    // The space in the folder name makes the run depend on the quoting done by q.
    const std::string src = root_ + "/src dir";
    ASSERT_TRUE(makeDirs(src + "/Sub"));
    writeFileAtomic(src + "/Sub/b.txt", std::string(5000, 'b'));
    writeFileAtomic(src + "/a.txt", "hello");
    writeFileAtomic(src + "/.DS_Store", "finder");
    const std::string archive = root_ + "/out.qxp3";
    const ToolRun packed = qxp3("pack " + q(src) + " " + q(archive) + " --level 9");
    ASSERT_EQ(packed.status, 0) << packed.output;

    const ToolRun listed = qxp3("list " + q(archive));
    EXPECT_EQ(listed.status, 0) << listed.output;
    // Sizes are right-aligned in 13 columns: twelve spaces before 5, nine before 5000.
    EXPECT_NE(listed.output.find("            5  a.txt\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("         5000  Sub/b.txt\n"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(".DS_Store"), std::string::npos) << listed.output;

    const ToolRun verified = qxp3("verify " + q(archive));
    EXPECT_EQ(verified.status, 0) << verified.output;
    // 5000 + 5 bytes from two files; .DS_Store would have made it three entries.
    EXPECT_NE(verified.output.find("2 entries, 5005 bytes inflated, OK"), std::string::npos)
        << verified.output;
}

TEST_F(Qxp3ToolTest, AFileThatHoldsNoPackageFailsVerifyAndList) {
    const std::string archive = root_ + "/0SD.qxp3";
    for (const DamagedArchive& c : damagedArchives()) {
        SCOPED_TRACE(c.what);
        writeFileAtomic(archive, c.bytes);
        for (const std::string command : {"verify", "list"}) {
            const ToolRun run = qxp3(command + " " + q(archive));
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(run.output, "qxp3 " + command + ": " + archive +
                                      ": '0SD.qxp3' is not a package archive (" + c.reason + ")\n");
        }
    }
}

TEST_F(Qxp3ToolTest, DigestPrintsTheReprDigestValue) {
    // SHA-256("abc") and of nothing, the standard test vectors.
    writeFileAtomic(root_ + "/abc.qxp3", "abc");
    writeFileAtomic(root_ + "/empty.qxp3", "");
    // The digest covers the file's raw bytes, so the input need not be an archive.
    const ToolRun abc = qxp3("digest " + q(root_ + "/abc.qxp3"));
    EXPECT_EQ(abc.status, 0);
    EXPECT_EQ(abc.output, "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:\n");
    const ToolRun empty = qxp3("digest " + q(root_ + "/empty.qxp3"));
    EXPECT_EQ(empty.output, "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:\n");
}

TEST_F(Qxp3ToolTest, BadInputGivesOneLineAndNonZeroStatus) {
    const std::string good = buildArchive({{"a.txt", std::string(300, 'a')}, {"b.txt", "bbb"}});
    std::string corrupt = good;
    // Skips four bytes, then as many as the first byte says, then four more. The cast keeps a
    // value above 127 from turning negative, and a non-zero XOR mask is certain to change the
    // byte.
    corrupt[4 + static_cast<unsigned char>(good[0]) + 4] ^= 0x7F; // inside the first stream
    // Cutting the tail damages the last entry, so the expected message names b.txt.
    writeFileAtomic(root_ + "/truncated.qxp3", good.substr(0, good.size() - 5));
    writeFileAtomic(root_ + "/tiny.qxp3", "ab");
    // The size after the tilde starts with digits, so a parser that stopped at the first letter
    // would accept it as 12.
    writeFileAtomic(root_ + "/badsize.qxp3", rawArchive("x.wav~12abc", "data"));
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"pack " + q(root_ + "/missing") + " " + q(root_ + "/x.qxp3"), "Cannot open folder"},
        {"pack " + q(root_) + " " + q(root_ + "/x.qxp3") + " --level ten", "compression level"},
        {"list " + q(root_ + "/missing.qxp3"), "Cannot open file"},
        {"verify " + q(root_ + "/truncated.qxp3"), "Stream read error at line \"b.txt~"},
        {"verify " + q(root_ + "/tiny.qxp3"), "Stream read error at manifest"},
        {"verify " + q(root_ + "/badsize.qxp3"), "'12abc' is not a valid integer value"},
        {"digest " + q(root_ + "/missing.qxp3"), "Cannot open file"},
        {"digest", "usage: qxp3"},
        {"frobnicate", "usage: qxp3"},
        {"", "usage: qxp3"},
    };
    for (const Case& c : cases) {
        const ToolRun run = qxp3(c.args);
        EXPECT_NE(run.status, 0) << c.args;
        // A shell that can't find the program also returns non-zero, so the message is what proves
        // the tool itself refused.
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << c.args << ": " << run.output;
    }
    writeFileAtomic(root_ + "/corrupt.qxp3", corrupt);
    const ToolRun run = qxp3("verify " + q(root_ + "/corrupt.qxp3"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("a.txt: Decompression error! "), std::string::npos) << run.output;
}

} // namespace
} // namespace km::test
