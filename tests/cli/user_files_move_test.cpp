// The user's files survive every library move: one table through the real
// command line. Rows are the ways a move runs (on one file system, to
// another, killed at a random point and then the next start), columns the
// layouts a user may have. Before each cell the user's files are planted
// everywhere the move can reach; after it each one is in place and
// byte-identical (a file inside the library moved along or left at the old
// place), or the move was refused with exit 2 and nothing changed.
#include "testkit/tmpfs_mount.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/user_files.h"

#include "local/file_io.h"
#include "local/side_files.h"

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace km::test {
namespace {

using namespace std::chrono_literals;

const std::string kMark = "\xEF\xBB\xBF";

// The user's files of one cell: inside the library (by path below it) or
// anywhere else (by absolute path), each with bytes of its own.
class PlantedFiles {
public:
    void inLibrary(const std::string& library, const std::string& relative) {
        put(library + "/" + relative, relative, true);
    }
    void at(const std::string& path) { put(path, path, false); }

    // Each file is where it was planted, or (inside the library) below one
    // of `libraries`, with its bytes.
    void expectInPlace(const std::vector<std::string>& libraries) const {
        for (const Planted& p : planted_) {
            std::vector<std::string> places{p.where};
            if (p.inLibrary) {
                places.clear();
                for (const std::string& library : libraries)
                    places.push_back(library + "/" + p.where);
            }
            bool found = false;
            for (const std::string& place : places) {
                if (fileExists(place) && readWholeFile(place) == p.bytes)
                    found = true;
            }
            EXPECT_TRUE(found) << "the user's file [" << p.where << "] is lost or changed";
        }
    }

private:
    struct Planted {
        std::string where;
        std::string bytes;
        bool inLibrary;
    };

    void put(const std::string& path, const std::string& where, bool library) {
        makeDirs(std::filesystem::path(path).parent_path().string());
        const std::string bytes = "the user's own " + where + "\n" + noise(2000, ++seed_);
        writeFileAtomic(path, bytes);
        planted_.push_back({where, bytes, library});
    }

    std::vector<Planted> planted_;
    unsigned seed_ = 100;
};

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string attribute(const std::string& path, const char* name) {
    char value[256] = {};
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// A socket file, left when its server is gone.
void makeSocket(const std::string& path) {
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
}

enum class Row { sameFileSystem, otherFileSystem, killedThenNextStart };

// Columns: how sllink.txt, the library and its surroundings look.
enum class Column {
    plain,
    documents,
    home,
    linkedLibrary,
    linkedSubfolder,
    markersInPath,
    tildeInName,
    intoDataFolder,
    specialFiles
};

struct Cell {
    Row row;
    Column column;
};

const char* rowName(Row row) {
    switch (row) {
    case Row::sameFileSystem:
        return "OneFileSystem";
    case Row::otherFileSystem:
        return "OtherFileSystem";
    case Row::killedThenNextStart:
        return "KilledThenNextStart";
    }
    return "";
}

const char* columnName(Column column) {
    switch (column) {
    case Column::plain:
        return "Default";
    case Column::documents:
        return "LibraryIsDocuments";
    case Column::home:
        return "LibraryIsHome";
    case Column::linkedLibrary:
        return "LibraryThroughALink";
    case Column::linkedSubfolder:
        return "SubfolderLinksToAUserFolder";
    case Column::markersInPath:
        return "MarkersInThePath";
    case Column::tildeInName:
        return "TildeInAFolderName";
    case Column::intoDataFolder:
        return "DestinationInTheProgramsFolders";
    case Column::specialFiles:
        return "AttributesHolesFifoAndSocket";
    }
    return "";
}

bool refused(Column column) {
    return column == Column::documents || column == Column::home || column == Column::linkedLibrary ||
           column == Column::intoDataFolder;
}

void PrintTo(const Cell& cell, std::ostream* out) {
    *out << rowName(cell.row) << "/" << columnName(cell.column);
}

// A user of the command line with a library and the user's files around it.
class MoveFixture : public CliFixture {
protected:
    std::string data() const { return home() + "/Music/Korvane3"; }
    std::string linkPath() const { return data() + "/sllink.txt"; }
    std::string outside() const { return std::filesystem::path(home()).parent_path().string(); }
    std::string kick(const std::string& library) const { return library + "/Sounds/Kit1/Kick.wav"; }

    // sllink.txt's first line and the library it names, installed.
    void makeLibrary(const std::string& line) {
        makeDirs(data());
        writeFileAtomic(linkPath(), kMark + line + "\n");
        const CliResult installed = run({"install", "--all"}, kWithKey);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        ASSERT_TRUE(fileExists(kick(library_))) << library_;
    }

    void plantAround() {
        for (const char* relative : {"My Recording.wav", "Sounds/Take 2.wav", "Sounds/Kit1/Snare (mine).wav",
                                     "Sounds/Kit9/Loop.wav", ".hidden settings"})
            if (!linkedSounds_ || !std::string(relative).starts_with("Sounds/"))
                planted_.inLibrary(library_, relative);
        // A product file the user changed is the user's.
        const std::string kv3 = library_ + "/kv3.ini";
        writeFileAtomic(kv3, "[Sound]\nKit=7\n; mine\n");
        changedKv3_ = readWholeFile(kv3);
        planted_.at(std::filesystem::path(library_).parent_path().string() + "/Beside the library.txt");
        planted_.at(data() + "/my notes.txt");
        planted_.at(stagingFolder() + "/keep me.txt");
        planted_.at(home() + "/Documents/thesis.txt");
        planted_.at(home() + "/Desktop/todo.txt");
        planted_.at(outside() + "/elsewhere/behind a link.txt");
    }

    // The layout of the column: sllink.txt, the library, its links.
    void makeLayout(Column column) {
        library_ = home() + "/Library/Application Support/Korvane3";
        switch (column) {
        case Column::plain:
        case Column::intoDataFolder:
            makeLibrary("~/Library/Application Support/Korvane3");
            break;
        case Column::documents:
            library_ = home() + "/Documents";
            makeLibrary("~/Documents");
            break;
        case Column::home:
            library_ = home();
            makeLibrary("~");
            break;
        case Column::linkedLibrary:
            makeDirs(outside() + "/real");
            makeDirs(home());
            ASSERT_EQ(::symlink((outside() + "/real").c_str(), (home() + "/MyLib").c_str()), 0);
            library_ = home() + "/MyLib";
            makeLibrary("~/MyLib");
            planted_.at(outside() + "/real/My Take.wav");
            break;
        case Column::linkedSubfolder: {
            makeLibrary("~/Library/Application Support/Korvane3");
            // The user keeps the sounds in a folder of their own, linked in.
            const std::string mine = home() + "/MySounds";
            ASSERT_EQ(::rename((library_ + "/Sounds").c_str(), mine.c_str()), 0);
            ASSERT_EQ(::symlink(mine.c_str(), (library_ + "/Sounds").c_str()), 0);
            linkedSounds_ = true;
            planted_.at(mine + "/Take 2.wav");
            planted_.at(mine + "/Kit1/Snare (mine).wav");
            break;
        }
        case Column::markersInPath:
            // Installed first, then put there by the user.
            makeLibrary("~/Library/Application Support/Korvane3");
            ASSERT_EQ(::rename(library_.c_str(), (home() + "/Old _stuff CS Drums").c_str()), 0);
            library_ = home() + "/Old _stuff CS Drums";
            writeFileAtomic(linkPath(), kMark + "~/Old _stuff CS Drums\n");
            break;
        case Column::tildeInName:
            library_ = home() + "/Sounds~1";
            makeLibrary("~/Sounds~1");
            break;
        case Column::specialFiles:
            makeLibrary("~/Library/Application Support/Korvane3");
            ASSERT_NO_FATAL_FAILURE(plantSpecialFiles());
            break;
        }
        ASSERT_NO_FATAL_FAILURE(plantAround());
        // A link inside the library that leads out of it.
        ASSERT_EQ(::symlink((outside() + "/elsewhere").c_str(), (library_ + "/Out").c_str()), 0);
    }

    // What a rename keeps and a copy must keep: extended attributes, a
    // sparse file's holes, a FIFO, a link's time; and a socket.
    void plantSpecialFiles() {
        ASSERT_EQ(::lsetxattr(kick(library_).c_str(), "user.take", "3", 1, 0), 0);
        ASSERT_EQ(::lsetxattr((library_ + "/Sounds").c_str(), "user.colour", "red", 3, 0), 0);
        {
            const UniqueFd fd(
                ::open((library_ + "/Long silence.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(fd);
            ASSERT_EQ(::ftruncate(fd.get(), 50 << 20), 0);
            ASSERT_EQ(::pwrite(fd.get(), "data", 4, 25 << 20), 4);
        }
        sparseBlocks_ = statOf(library_ + "/Long silence.wav").st_blocks;
        ASSERT_LE(sparseBlocks_, 64) << "the home's file system keeps no holes";
        ASSERT_EQ(::mkfifo((library_ + "/pipe").c_str(), 0600), 0);
        ASSERT_NO_FATAL_FAILURE(makeSocket(library_ + "/sock"));
        ASSERT_EQ(::symlink("Sounds/Kit1/Kick.wav", (library_ + "/Kick link").c_str()), 0);
        const struct timespec linkTime[2] = {{1100000000, 0}, {1200000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (library_ + "/Kick link").c_str(), linkTime, AT_SYMLINK_NOFOLLOW), 0);
    }

    // The named library kept all of it; a socket stays at the old place of a
    // copy, and the move says so (`said`, unless it was killed).
    void expectSpecialFiles(const std::string& library, const std::string& from, bool copied,
                            const std::optional<std::string>& said) {
        EXPECT_EQ(attribute(kick(library), "user.take"), "3");
        EXPECT_EQ(attribute(library + "/Sounds", "user.colour"), "red");
        const struct stat sparse = statOf(library + "/Long silence.wav");
        EXPECT_EQ(sparse.st_size, 50 << 20);
        EXPECT_LE(sparse.st_blocks, sparseBlocks_) << "the holes were filled";
        std::cout << "sparse file: " << sparseBlocks_ << " blocks before, " << sparse.st_blocks << " after\n";
        EXPECT_TRUE(S_ISFIFO(statOf(library + "/pipe").st_mode));
        EXPECT_EQ(statOf(library + "/Kick link").st_mtim.tv_sec, 1200000000);
        EXPECT_TRUE(S_ISSOCK(statOf((copied ? from : library) + "/sock").st_mode)) << "the socket is gone";
        if (copied) {
            EXPECT_FALSE(pathExists(library + "/sock"));
        }
        if (copied && said) {
            EXPECT_THAT(*said,
                        ::testing::HasSubstr("Kept 1 file in [" + from +
                                             "] that cannot be copied to another drive (sockets, FIFOs, "
                                             "devices): they stay there."));
        }
    }

    // The regular files below `folder`, relative.
    static std::vector<std::string> filesBelow(const std::string& folder) {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && !it->is_symlink())
                files.push_back(std::filesystem::relative(it->path(), folder).string());
        return files;
    }

    // What the first line of sllink.txt names, read as the program reads it.
    std::string named() {
        Folders folders = Folders::forHome(home(), home() + "/Documents");
        return readSystemLink(folders);
    }

    // Nothing of the program's own temporary files, journal or marker stays.
    void expectNoTemporaryFiles(const std::vector<std::string>& roots) const {
        for (const std::string& root : roots) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                const bool temporary = (name.starts_with(".km") && name.ends_with(".tmp")) ||
                                       name == ".korvane-move" || name == "library-move.txt";
                EXPECT_FALSE(temporary) << "left behind: " << it->path();
            }
        }
    }

    std::string library_;
    std::string changedKv3_;
    bool linkedSounds_ = false;
    PlantedFiles planted_;
    TmpfsMount drive_;
    blkcnt_t sparseBlocks_ = 0;
};

class UserFilesMoveTest : public MoveFixture, public ::testing::WithParamInterface<Cell> {
protected:
    std::string destination(Column column, const std::string& base) const {
        switch (column) {
        case Column::intoDataFolder:
            return GetParam().row == Row::otherFileSystem ? stagingFolder() + "/Library"
                                                          : data() + "/Library";
        case Column::markersInPath:
            return base + "/New _sounds CS";
        case Column::tildeInName:
            // In the home folder, sllink.txt names it as "~/lib~2".
            return (base.ends_with("/Elsewhere") ? home() : base) + "/lib~2";
        default:
            return base + "/Moved Library";
        }
    }
};

TEST_P(UserFilesMoveTest, EveryFileStaysOrTheMoveIsRefused) {
    const Cell cell = GetParam();
    // The killed row stops at a random point: in a copy to another drive
    // (while copying, before the content check, after the commit) or after
    // the commit of a rename; a partial copy's folder may then be reused.
    // The other-drive row stops once in the copy, and the user saves a new
    // recording into the library meanwhile.
    std::string point;
    bool otherDrive = cell.row == Row::otherFileSystem;
    bool reuseTheFolder = false;
    if (cell.row == Row::killedThenNextStart) {
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        const char* points[] = {"copying", "checking", "committed", "renamed"};
        point = points[random() % 4];
        otherDrive = point != "renamed";
        if (point == "renamed")
            point = "committed";
        reuseTheFolder = point != "committed" && random() % 2 == 0;
        RecordProperty("seed", std::to_string(seed));
        if (!refused(cell.column))
            std::cout << "stopped at " << point << (otherDrive ? " of a copy" : " of a rename")
                      << (reuseTheFolder ? ", the folder then reused" : "") << " (seed " << seed << ")\n";
    } else if (otherDrive) {
        point = "copying";
    }
    // Outside the home folder, so that no move is refused only for going into its library.
    std::string base = outside() + "/Elsewhere";
    makeDirs(base);
    if (otherDrive) {
        base = outside() + "/Drive";
        makeDirs(base);
        KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, base);
    }
    ASSERT_NO_FATAL_FAILURE(makeLayout(cell.column));
    const std::string to = destination(cell.column, base);
    const std::string from = library_;
    const std::string linkBefore = readWholeFile(linkPath());
    std::map<std::string, std::string> environment;
    if (!point.empty() && !refused(cell.column))
        environment["KM_TEST_STOP_MOVE"] = point;

    auto process = start({"library", "move", to}, environment);
    if (environment.contains("KM_TEST_STOP_MOVE")) {
        ASSERT_TRUE(process->waitForStop(30s)) << "the move did not reach " << point << process->err();
        if (cell.row == Row::killedThenNextStart) {
            process->signal(SIGKILL);
        } else {
            planted_.inLibrary(from, "Saved during the move.wav");
            process->resume();
        }
    }
    const std::optional<int> status = process->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the move did not end";
    const std::string said = process->out() + process->err();

    if (refused(cell.column)) {
        EXPECT_EQ(*status, 2) << said;
        const std::string err = process->err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(readWholeFile(linkPath()), linkBefore);
        EXPECT_FALSE(pathExists(to)) << "the refused move made its destination";
        EXPECT_EQ(readWholeFile(from + "/kv3.ini"), changedKv3_);
    } else if (cell.row == Row::killedThenNextStart) {
        EXPECT_EQ(*status, 128 + SIGKILL) << said;
        if (reuseTheFolder) {
            // The user clears the partial copy away and reuses its name.
            removeTree(to);
            planted_.at(to + "/Recording.wav");
        }
        // Any start of the manager finishes or undoes the move.
        const CliResult next = run({"status"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_THAT(next.out, ::testing::HasSubstr("An interrupted move of the sound library"));
    } else {
        EXPECT_EQ(*status, 0) << said;
        EXPECT_EQ(named(), to);
    }

    const std::string library = named();
    EXPECT_TRUE(library == from || library == to) << library;
    EXPECT_EQ(readWholeFile(kick(library)), noise(6000, 1)) << "sllink.txt names an incomplete library";
    const std::string kv3 = library + "/kv3.ini";
    EXPECT_TRUE((fileExists(kv3) && readWholeFile(kv3) == changedKv3_) ||
                (fileExists(from + "/kv3.ini") && readWholeFile(from + "/kv3.ini") == changedKv3_))
        << "the user's changed kv3.ini is lost";
    planted_.expectInPlace({from, to});
    if (linkedSounds_) {
        EXPECT_TRUE(isLinkNoFollow(library + "/Sounds")) << "the user's link to their sounds is gone";
    }
    if (cell.column == Column::specialFiles)
        expectSpecialFiles(library, from, otherDrive && library == to,
                           cell.row == Row::killedThenNextStart ? std::nullopt : std::optional(said));
    expectNoTemporaryFiles({outside()});
}

std::vector<Cell> allCells() {
    std::vector<Cell> cells;
    for (Row row : {Row::sameFileSystem, Row::otherFileSystem, Row::killedThenNextStart})
        for (Column column :
             {Column::plain, Column::documents, Column::home, Column::linkedLibrary, Column::linkedSubfolder,
              Column::markersInPath, Column::tildeInName, Column::intoDataFolder, Column::specialFiles})
            cells.push_back({row, column});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Table, UserFilesMoveTest, ::testing::ValuesIn(allCells()), [](const auto& param) {
    return std::string(rowName(param.param.row)) + "_" + columnName(param.param.column);
});

// The user keeps editing recordings while the library is copied to another
// drive, until the commit. After the move each recording's newest bytes are
// in the new library, or at the old place, where the move counts them
// exactly and says that the newer versions are there. Half of the edits
// keep the file's size and time, so that no scan can see them.
TEST_F(MoveFixture, EditsDuringACopyAreNeverLostOrStaleUnreported) {
    constexpr int kRecordings = 4000;
    constexpr unsigned kEdits = 3000; // of 1500 recordings, spread over the copy
    makeDirs(outside() + "/Drive");
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, outside() + "/Drive");
    library_ = home() + "/Library/Application Support/Korvane3";
    ASSERT_NO_FATAL_FAILURE(makeLibrary("~/Library/Application Support/Korvane3"));
    std::vector<std::string> recordings;
    std::map<std::string, std::string> newest;
    for (int i = 0; i < kRecordings; ++i) {
        const std::string relative =
            "Takes/" + std::to_string(i % 40) + "/take " + std::to_string(i) + ".wav";
        makeDirs(std::filesystem::path(library_ + "/" + relative).parent_path().string());
        newest[relative] = noise(800, 1000 + static_cast<unsigned>(i));
        writeFileAtomic(library_ + "/" + relative, newest[relative]);
        recordings.push_back(relative);
    }
    const std::string from = library_;
    const std::string to = outside() + "/Drive/Moved Library";

    auto process = start({"library", "move", to}, {{"KM_TEST_STOP_MOVE", "copying,committed"}});
    ASSERT_TRUE(process->waitForStop(30s)) << process->err();
    std::atomic<bool> stop{false};
    std::map<std::string, std::string> written;
    int unseen = 0;
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (unsigned n = 0; n < kEdits && !stop && std::chrono::steady_clock::now() < until; ++n) {
            const std::string& relative = recordings[(n * 7919) % 1500];
            const std::string path = from + "/" + relative;
            struct stat before {};
            if (::stat(path.c_str(), &before) != 0)
                continue;
            const bool hidden = n % 2 == 0;
            std::string bytes =
                noise(hidden ? static_cast<std::size_t>(before.st_size) : 900 + n % 100, 50000 + n);
            const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                continue;
            if (hidden) {
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ::futimens(fd.get(), times);
                ++unseen;
            }
            written[relative] = std::move(bytes);
            std::this_thread::sleep_for(100us);
        }
    });
    process->resume();
    const bool committed = process->waitForStop(60s);
    stop = true;
    writer.join();
    ASSERT_TRUE(committed) << "the move did not commit: " << process->out() << process->err();
    process->resume();
    const std::optional<int> status = process->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the move did not end";
    const std::string said = process->out() + process->err();
    ASSERT_EQ(*status, 0) << said;
    ASSERT_EQ(named(), to);
    ASSERT_GT(unseen, 0) << "the writer did not edit during the copy";
    for (auto& [relative, bytes] : written)
        newest[relative] = std::move(bytes);

    std::size_t kept = 0;
    for (const std::string& relative : recordings) {
        const std::string old = from + "/" + relative;
        const std::string copy = to + "/" + relative;
        if (fileExists(old)) {
            ++kept;
            EXPECT_EQ(readWholeFile(old), newest[relative]) << "the old place lost the newer " << relative;
            EXPECT_FALSE(fileExists(copy) && readWholeFile(copy) == newest[relative])
                << "kept although the copy is the same: " << relative;
        } else {
            EXPECT_TRUE(fileExists(copy) && readWholeFile(copy) == newest[relative])
                << "the edit of " << relative << " is lost";
        }
    }
    EXPECT_EQ(filesBelow(from).size(), kept) << "other files stay at the old place";
    std::cout << written.size() << " recordings edited, " << unseen << " edits unseen by the time, " << kept
              << " kept at the old place\n";
    if (kept > 0) {
        EXPECT_THAT(said,
                    ::testing::HasSubstr("Kept " + std::to_string(kept) + (kept == 1 ? " file" : " files") +
                                         " in [" + from +
                                         "] that changed during the move: the newer versions are there, "
                                         "not in the new library."));
    } else {
        EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("changed during the move")));
    }
    expectNoTemporaryFiles({outside()});
}

// A move stopped inside a write (the marker in the destination, sllink.txt
// in the data folder) and killed there. The next start leaves no temporary
// file and no destination folder; every file of the user's is in place.
class KilledInAWriteTest : public MoveFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledInAWriteTest, TheNextStartLeavesNoTemporaryFileOrDestination) {
    makeDirs(outside() + "/Drive");
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, outside() + "/Drive");
    ASSERT_NO_FATAL_FAILURE(makeLayout(Column::plain));
    const std::string from = library_;
    const std::string to = outside() + "/Drive/Moved Library";
    const std::string linkBefore = readWholeFile(linkPath());
    auto process = start({"library", "move", to}, {{"KM_TEST_STOP_MOVE", GetParam()}});
    ASSERT_TRUE(process->waitForStop(30s)) << "the move did not reach " << GetParam() << process->err();
    process->signal(SIGKILL);
    ASSERT_EQ(process->wait(30s), 128 + SIGKILL);
    EXPECT_FALSE(temporaryFilesBelow(data()).empty() && temporaryFilesBelow(to).empty())
        << "not stopped inside a write";

    const CliResult next = run({"status"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out,
                ::testing::HasSubstr("An interrupted move of the sound library was undone: it stays in [" +
                                     from + "]."));
    EXPECT_EQ(readWholeFile(linkPath()), linkBefore);
    EXPECT_EQ(readWholeFile(kick(from)), noise(6000, 1));
    planted_.expectInPlace({from});
    EXPECT_FALSE(pathExists(to)) << "the destination the move made stays";
    expectNoTemporaryFiles({outside()});
}

INSTANTIATE_TEST_SUITE_P(Writes, KilledInAWriteTest,
                         ::testing::Values("sync-after-journal", "rename-after-copy"), [](const auto& param) {
                             return std::string(param.param) == "sync-after-journal" ? "MarkerSync"
                                                                                     : "SystemLinkRename";
                         });

} // namespace
} // namespace km::test
