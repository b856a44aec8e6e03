#include "install/product_uninstall.h"

#include "install/aax_copy.h"
#include "install/archive_writer.h"
#include "install/content_cleanup.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "testkit/privileged_runner_double.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// Credential store that holds no key and counts the removals. Setting throws makes remove fail
// with an exception, as a store that cannot be reached would.
class CountingKeys : public platform::CredentialStore {
public:
    std::optional<std::string> load(std::chrono::milliseconds) override { return std::nullopt; }
    bool store(const std::string&) override { return true; }
    bool remove() override {
        // Counted before the throw, so a failed attempt shows up in the count too.
        ++removals;
        if (throws)
            throw std::runtime_error("store unreachable");
        return true;
    }
    int removals = 0;
    bool throws = false;
};

// A home folder in a fresh temporary folder, with the fixed system folders
// moved inside it.
class UninstallTest : public TempFolderTest {
protected:
    UninstallTest() : TempFolderTest("km-uninstall") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        root_ = dir_;
        folders_ = Folders::forHome(root_ + "/home", root_ + "/home/Documents");
        folders_.applications = root_ + "/Applications";
        folders_.aaxSystem = root_ + "/AAX";
        folders_.content = folders_.home + "/Library/Application Support/Korvane3";
    }
    ActivityLog log_; // not opened: nothing is logged

    void file(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        writeFileAtomic(path, "x");
    }
    std::vector<std::string> productPaths() const {
        return {folders_.data,
                folders_.components + "/blendQ6.component",
                folders_.components + "/Korvane.component",
                folders_.vst + "/blendQ6.vst",
                folders_.vst + "/Korvane.vst",
                folders_.applications + "/korvane.app",
                folders_.staging,
                folders_.content};
    }
    // A file in each product folder (the data folder: one the program
    // writes there; the staging folder: an archive). The content folder
    // stays empty.
    std::string productFile(const std::string& folder) const {
        if (folder == folders_.data)
            return folders_.logPath();
        if (folder == folders_.staging)
            return folder + "/2KORVST.qxp3";
        return folder + "/Contents/file.bin";
    }
    // A package as the installer leaves it: recorded, its archive staged
    // with its version note, and its entries placed below `destination`
    // (and, for `copiedTo`, copied there as the AAX copy does).
    void installPackage(const std::string& id, const std::string& destination,
                        const std::vector<ArchiveFile>& files, const std::string& copiedTo = {}) {
        IniFile record(folders_.installRecordPath());
        record.writeString("Packages", id, "1.0");
        makeDirs(folders_.installer);
        record.updateFile();
        makeDirs(folders_.staging);
        const std::string archive = stagedArchivePath(folders_, id);
        writeFileAtomic(archive, buildArchive(files));
        noteStagedVersion(archive, "1.0", readWholeFile(archive).size());
        for (const ArchiveFile& entry : files)
            for (const std::string& folder : {destination, copiedTo})
                if (!folder.empty()) {
                    fs::create_directories(fs::path(folder + "/" + entry.relativePath).parent_path());
                    writeFileAtomic(folder + "/" + entry.relativePath, entry.contents);
                }
    }
    void installEverything() {
        file(folders_.logPath());
        const std::string bin = "/Contents/file.bin";
        installPackage(
            "1KORVAU", folders_.components,
            {{"blendQ6.component" + bin, "blendQ6 AU"}, {"Korvane.component" + bin, "Korvane AU"}});
        installPackage("2KORVST", folders_.vst,
                       {{"blendQ6.vst" + bin, "blendQ6 VST"}, {"Korvane.vst" + bin, "Korvane VST"}});
        installPackage("3KORVAPP", folders_.applications, {{"korvane.app" + bin, "the application"}});
        makeDirs(folders_.content);
    }
    // The AAX package, unpacked into the staging folder and copied into the AAX system folder.
    void installAax() {
        installPackage("1KORVAAX", folders_.staging,
                       {{"Korvane.aaxplugin/Contents/MacOS/Korvane", "Korvane AAX"},
                        {"Korvane.aaxplugin/Contents/Resources/Factory.preset", "factory preset"},
                        {"blendQ6.aaxplugin/Contents/MacOS/blendQ6", "blendQ6 AAX"}},
                       folders_.aaxSystem);
    }

    // Every file below `folder`, relative to it, sorted.
    std::vector<std::string> filesBelow(const std::string& folder) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory())
                found.push_back(fs::relative(entry.path(), folder).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root_;
    Folders folders_;
    CountingKeys keys_;
};

TEST_F(UninstallTest, RemovesEveryPartAroundThePrivilegedRemoval) {
    installEverything();
    file(folders_.components + "/Other.component/keep");
    file(folders_.vst + "/Other.vst/keep");
    file(folders_.applications + "/other.app/keep");

    // An empty bundle is still the product's to remove.
    makeDirs(folders_.aaxSystem + "/Korvane.aaxplugin");
    int aaxCalls = 0;
    uninstallProduct(folders_, keys_, [&](const AaxRemoval& removal) {
        ++aaxCalls;
        EXPECT_EQ(removal.files, std::vector<std::string>{});
        EXPECT_EQ(removal.folders, std::vector<std::string>{folders_.aaxSystem + "/Korvane.aaxplugin"});
        // Before the AAX removal: key and plug-in bundles gone; the data
        // folder, the application, staging and content still there.
        auto paths = productPaths();
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(pathExists(paths[i]), i == 0 || i >= 5) << paths[i];
        EXPECT_EQ(keys_.removals, 1);
    });

    EXPECT_EQ(aaxCalls, 1);
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
    EXPECT_TRUE(fileExists(folders_.components + "/Other.component/keep"));
    EXPECT_TRUE(fileExists(folders_.vst + "/Other.vst/keep"));
    EXPECT_TRUE(fileExists(folders_.applications + "/other.app/keep"));
}

// Without the product's AAX bundle there is nothing to remove with
// administrator rights: no prompt, and the uninstall goes on.
TEST_F(UninstallTest, OnlySomeFoldersPresent) {
    installPackage("2KORVST", folders_.vst, {{"Korvane.vst/Contents/x", "Korvane VST"}});
    file(folders_.staging + "/2KORVST.qxp3.partial"); // a download kept for resuming
    file(folders_.staging + "/2KORVST.qxp3.partial.info");
    makeDirs(folders_.aaxSystem + "/blendQ6.aaxplugin");
    int aaxCalls = 0;
    EXPECT_NO_THROW(uninstallProduct(folders_, keys_, [&](const AaxRemoval&) { ++aaxCalls; }));
    EXPECT_EQ(aaxCalls, 0);
    EXPECT_EQ(keys_.removals, 1);
    EXPECT_FALSE(pathExists(folders_.vst + "/Korvane.vst"));
    EXPECT_FALSE(pathExists(folders_.staging));
    EXPECT_TRUE(dirExists(folders_.vst));
}

// Through the real DeleteAAX: the runner double runs the removal commands
// with the test's own rights, or refuses like a cancelled prompt.
TEST_F(UninstallTest, PrivilegedRemovalOfTheAaxBundle) {
    installEverything();
    installAax();
    platform::PrivilegedRunnerDouble runner;
    EXPECT_EQ(uninstallProduct(folders_, keys_, runner, log_), "");
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    EXPECT_TRUE(pathExists(folders_.aaxSystem + "/blendQ6.aaxplugin"));
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
}

// The user's files in any bundle stay, and a file the product installed
// that the user changed stays too; the bundle's line counts them. What the
// product installed as it installed it goes, and every folder that became
// empty.
TEST_F(UninstallTest, BundlesLoseOnlyTheFilesAsInstalled) {
    installEverything();
    installAax();
    struct Planted {
        std::string bundle;
        std::string line;
    };
    const std::string components = "~/Library/Audio/Plug-Ins/Components";
    const std::vector<Planted> planted = {
        {folders_.components + "/Korvane.component",
         "Kept 1 file that Korvane did not install in " + components + "/Korvane.component."},
        {folders_.vst + "/Korvane.vst",
         "Kept 1 file that Korvane did not install in ~/Library/Audio/Plug-Ins/VST/Korvane.vst."},
        {folders_.aaxSystem + "/Korvane.aaxplugin",
         "Kept 1 file that Korvane did not install in " + folders_.aaxSystem + "/Korvane.aaxplugin."},
        {folders_.applications + "/korvane.app",
         "Kept 1 file that Korvane did not install in " + folders_.applications + "/korvane.app."},
    };
    for (const Planted& p : planted)
        writeFileAtomic(p.bundle + "/Contents/mypreset.txt", "the user's preset");
    // Changed by the user: the blendQ6 bundle keeps it.
    writeFileAtomic(folders_.components + "/blendQ6.component/Contents/file.bin", "patched by the user");
    platform::PrivilegedRunnerDouble runner;

    const std::string lines = uninstallProduct(folders_, keys_, runner, log_);

    EXPECT_EQ(lines, "Kept 1 file that you changed in " + components + "/blendQ6.component.\n" +
                         planted[0].line + "\n" + planted[1].line + "\n" + planted[2].line + "\n" +
                         planted[3].line);
    for (const Planted& p : planted) {
        EXPECT_EQ(readWholeFile(p.bundle + "/Contents/mypreset.txt"), "the user's preset");
        EXPECT_FALSE(pathExists(p.bundle + "/Contents/file.bin")) << p.bundle;
    }
    EXPECT_EQ(readWholeFile(folders_.components + "/blendQ6.component/Contents/file.bin"),
              "patched by the user");
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS"));
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/Resources"));
    EXPECT_FALSE(pathExists(folders_.vst + "/blendQ6.vst"));
    // The privileged step was handed the files and the folders, one by one.
    ASSERT_EQ(runner.calls().size(), 1u);
    const platform::CommandLine& command = runner.calls()[0].at(0);
    const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
    EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.end()),
              (std::vector<std::string>{folders_.aaxSystem, "--files", bundle + "/Contents/MacOS/Korvane",
                                        bundle + "/Contents/Resources/Factory.preset", "--folders",
                                        bundle + "/Contents/Resources", bundle + "/Contents/MacOS",
                                        bundle + "/Contents", bundle}));
}

// However the AAX removal fails, the uninstall stops with its message: the
// bundles before it are gone; the record and sllink.txt (the data folder),
// the application, the archives and the content stay for the next Uninstall.
TEST_F(UninstallTest, AFailedAaxRemovalStopsBeforeTheApplicationStagingAndContent) {
    enum class Removal { Raises, Refused };
    struct Case {
        const char* what;
        Removal removal;
    };
    const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
    for (const Case& c : {Case{"the removal step raises", Removal::Raises},
                          Case{"the prompt is refused", Removal::Refused}}) {
        SCOPED_TRACE(c.what);
        installEverything();
        installAax();
        platform::PrivilegedRunnerDouble runner;
        runner.refuse = c.removal == Removal::Refused;
        try {
            if (c.removal == Removal::Raises)
                uninstallProduct(folders_, keys_,
                                 [](const AaxRemoval&) { throw AaxError(kRemoveAaxFailed); });
            else
                uninstallProduct(folders_, keys_, runner, log_);
            ADD_FAILURE() << "no exception";
        } catch (const AaxError& e) {
            EXPECT_STREQ(e.what(), "Could not remove Korvane AAX Plugin!");
        }
        const auto paths = productPaths();
        for (std::size_t i = 1; i < 5; ++i)
            EXPECT_FALSE(pathExists(paths[i])) << paths[i];
        for (std::size_t i = 0; i < paths.size(); i += i == 0 ? 5 : 1) {
            if (paths[i] == folders_.content)
                EXPECT_TRUE(dirExists(paths[i]));
            else
                EXPECT_TRUE(fileExists(productFile(paths[i]))) << paths[i];
        }
        EXPECT_TRUE(fileExists(bundle + "/Contents/MacOS/Korvane"));
        km::removeTree(bundle);
    }
}

TEST_F(UninstallTest, UnreachableCredentialStoreDoesNotStopTheUninstall) {
    installEverything();
    keys_.throws = true;
    uninstallProduct(folders_, keys_, [](const AaxRemoval&) {});
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
}

// What a content package leaves in the content folder, as its archive lists
// it: extensions lower-cased, a mono twin beside the stereo file, a refused
// ZIP entry and a Finder store file that are never written.
const std::vector<ArchiveFile> kSoundFiles = {{"Sounds/Kick.WAV", "kick"},
                                              {"Sounds/Kick _s CS 01.wav", "stereo!!"},
                                              {"Docs/Manual.PDF", "manual"},
                                              {"Extras/Pack.ZIP", "zip"},
                                              {".DS_Store", ""}};
// The files as installed, with their contents.
const std::vector<std::pair<std::string, std::string>> kInstalledSoundFiles = {
    {"Sounds/Kick.wav", "kick"},
    {"Sounds/Kick _s CS 01.wav", "stereo!!"},
    {"Sounds/Kick _c 01.wav", "steo"},
    {"Docs/Manual.pdf", "manual"}};

class ContentFolderUninstall : public UninstallTest {
protected:
    // 0SD recorded and staged, installed into the content folder; 1MACAU's
    // files go elsewhere.
    void installSounds(bool staged) {
        IniFile record(folders_.installRecordPath());
        record.writeString("Packages", "0SD", "1.0");
        record.writeString("Packages", "1MACAU", "1.0");
        makeDirs(folders_.installer);
        record.updateFile();
        makeDirs(folders_.staging);
        if (staged)
            writeFileAtomic(folders_.staging + "/0SD.qxp3", buildArchive(kSoundFiles));
        writeFileAtomic(folders_.staging + "/1MACAU.qxp3", buildArchive({{"Sounds/Kick.wav", "other"}}));
        for (const auto& [name, contents] : kInstalledSoundFiles) {
            fs::create_directories(fs::path(folders_.content + "/" + name).parent_path());
            writeFileAtomic(folders_.content + "/" + name, contents);
        }
    }
};

TEST_F(ContentFolderUninstall, RemovesOnlyWhatTheProductInstalled) {
    const std::string home = root_ + "/home";
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> userFiles; // relative to the content folder
        bool staged;
        bool folderRemoved;
        std::string note;
        std::vector<std::string> changedFiles = {}; // installed, then changed by the user
    };
    const std::vector<Case> cases = {
        {"default", home + "/Library/Application Support/Korvane3", {}, true, true, ""},
        {"default with a preset of the user's",
         home + "/Library/Application Support/Korvane3",
         {"Presets/mine.kvp"},
         true,
         false,
         "Kept 1 file that Korvane did not install in ~/Library/Application Support/Korvane3."},
        {"Documents with the user's files",
         home + "/Documents",
         {"thesis.txt", "Sounds/my take.wav", "Extras/Pack.zip"},
         true,
         false,
         "Kept 3 files that Korvane did not install in ~/Documents."},
        {"Documents holding nothing else", home + "/Documents", {}, true, false, ""},
        {"Music, parent of the data folder",
         home + "/Music",
         {"song.mp3"},
         true,
         false,
         "Kept 1 file that Korvane did not install in ~/Music."},
        {"the home folder",
         home,
         {"letter.txt"},
         true,
         false,
         "Kept every file that Korvane did not install in ~."},
        {"shared with another product",
         home + "/Library/Shared Sounds",
         {"Other/preset.fxp", "Sounds/Snare.wav"},
         true,
         false,
         "Kept 2 files that Korvane did not install in ~/Library/Shared Sounds."},
        {"a folder elsewhere that became empty", root_ + "/Sounds/Korvane", {}, true, true, ""},
        {"shared, with files the user changed and settings files of the user's",
         home + "/Library/Shared Sounds",
         {"korvane3.ini", "bq6.mmf"},
         true,
         false,
         "Kept 2 files that you changed and 2 that Korvane did not install in ~/Library/Shared Sounds.",
         {"Sounds/Kick.wav", "Sounds/Kick _c 01.wav"}},
        {"the product's own folder with a file the user changed",
         home + "/Library/Application Support/Korvane3",
         {},
         true,
         false,
         "Kept 1 file that you changed in ~/Library/Application Support/Korvane3.",
         {"Docs/Manual.pdf"}},
        {"staged archive missing",
         home + "/Library/Application Support/Korvane3",
         {},
         false,
         false,
         "Kept ~/Library/Application Support/Korvane3: the archive of 0SD cannot be read from the "
         "staging folder, so its files there are not known."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folders_.content = c.content;
        installSounds(c.staged);
        for (const auto& name : c.userFiles)
            file(c.content + "/" + name);
        for (const auto& name : c.changedFiles)
            writeFileAtomic(c.content + "/" + name, "changed by the user");

        const std::string note = uninstallProduct(folders_, keys_, [](const AaxRemoval&) {});

        EXPECT_EQ(note, c.note);
        EXPECT_EQ(pathExists(c.content), !c.folderRemoved);
        for (const auto& name : c.userFiles)
            EXPECT_TRUE(fileExists(c.content + "/" + name)) << name;
        for (const auto& name : c.changedFiles)
            EXPECT_EQ(readWholeFile(c.content + "/" + name), "changed by the user") << name;
        for (const auto& [name, contents] : kInstalledSoundFiles) {
            if (std::find(c.changedFiles.begin(), c.changedFiles.end(), name) == c.changedFiles.end()) {
                EXPECT_EQ(pathExists(c.content + "/" + name), !c.staged) << name;
            }
        }
        // Emptied folders go; folders that still hold the user's files stay.
        if (c.staged && c.changedFiles.empty()) {
            EXPECT_FALSE(pathExists(c.content + "/Docs"));
        }
        EXPECT_FALSE(pathExists(folders_.data));
        EXPECT_FALSE(pathExists(folders_.staging));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
}

// Runs the uninstall in a child process whose file system root is `root`
// (a user namespace of its own when not run as root). The child's note comes
// back through a pipe; nullopt when the system allows no such root.
std::optional<std::string> uninstallWithRootAt(const std::string& root) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
            ::_exit(77);
        Folders folders = Folders::forHome("/home", "/home/Documents");
        folders.applications = "/Applications";
        folders.aaxSystem = "/AAX";
        folders.content = "/";
        CountingKeys keys;
        const std::string note = uninstallProduct(folders, keys, [](const AaxRemoval&) {});
        const bool sent = ::write(fds[1], note.data(), note.size()) == static_cast<ssize_t>(note.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string note;
    char buffer[512];
    for (ssize_t n; (n = readFull(fds[0], buffer, sizeof buffer)) > 0;)
        note.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("uninstall child ended with status " + std::to_string(status));
    return note;
}

// The folders opened for reading directly below a watched folder, or the
// folder itself (as ""), since the watch began.
class FolderOpenWatch {
public:
    explicit FolderOpenWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~FolderOpenWatch() { ::close(fd_); }
    std::vector<std::string> openedFolders() const {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_ISDIR) != 0)
                    opened.emplace_back(event->len > 0 ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int fd_;
};

TEST_F(ContentFolderUninstall, RootContentFolderIsNeverRemovedNorWalked) {
    // The test's folder is the root: the home folder and the user's files
    // lie below the content folder "/".
    file(root_ + "/Projects/Session/take.wav");
    file(root_ + "/korvane3.ini");
    installEverything();
    const FolderOpenWatch watch(root_);

    const std::optional<std::string> note = uninstallWithRootAt(root_);
    if (!note)
        GTEST_SKIP() << "no file system root of its own for a child process here";
    EXPECT_EQ(*note, "Kept every file that Korvane did not install in /.");
    // A settings file outside the data folder is not one the program wrote:
    // it stays, like the rest of the user's files, and the folder stays unread.
    EXPECT_TRUE(pathExists(root_ + "/korvane3.ini"));
    EXPECT_TRUE(pathExists(root_ + "/Projects/Session/take.wav"));
    EXPECT_FALSE(pathExists(root_ + "/home/Music/Korvane3")) << "the uninstall did not run";
    EXPECT_EQ(watch.openedFolders(), std::vector<std::string>{});
}

TEST_F(ContentFolderUninstall, EmptiedFoldersGoButTheUsersEmptyFoldersStay) {
    folders_.content = folders_.home + "/Documents";
    installSounds(true);
    file(folders_.content + "/Sounds/.DS_Store");
    makeDirs(folders_.content + "/Empty of the user's");
    EXPECT_EQ(uninstallProduct(folders_, keys_, [](const AaxRemoval&) {}), "");
    // A Finder store file does not keep a folder; an empty folder the
    // product never wrote into is the user's.
    EXPECT_FALSE(pathExists(folders_.content + "/Sounds"));
    EXPECT_TRUE(dirExists(folders_.content + "/Empty of the user's"));
}

// sllink.txt names a link to the library: the product's files go from the
// folder the link names, the user's stay, and the user's link stays too.
TEST_F(ContentFolderUninstall, ContentFolderNamedThroughALinkIsCleanedAndTheLinkStays) {
    const std::string real = root_ + "/Real Library";
    makeDirs(real);
    fs::create_directories(folders_.home);
    fs::create_symlink(real, folders_.home + "/MyLib");
    folders_.content = folders_.home + "/MyLib";
    installSounds(true);
    file(real + "/mine.txt");

    EXPECT_EQ(uninstallProduct(folders_, keys_, [](const AaxRemoval&) {}),
              "Kept 1 file that Korvane did not install in ~/MyLib.");
    for (const auto& [name, contents] : kInstalledSoundFiles)
        EXPECT_FALSE(pathExists(real + "/" + name)) << name;
    EXPECT_TRUE(fileExists(real + "/mine.txt"));
    EXPECT_TRUE(fs::is_symlink(folders_.home + "/MyLib"));
}

// Of the data and staging folders only what the program writes there goes;
// the user's files stay, and each folder's line counts them.
TEST_F(UninstallTest, TheUsersFilesInTheDataAndStagingFoldersStayAndAreCounted) {
    installEverything();
    for (const std::string& own :
         {folders_.systemLinkPath(), folders_.pluginSettingsPath(), folders_.bq6Path(),
          folders_.productListPath(), folders_.installRecordPath(), folders_.errorDumpPath(),
          folders_.data + "/.km0123456789ab.tmp", folders_.staging + "/0SD.qxp3.version",
          folders_.staging + "/0SD.qxp3.partial", folders_.staging + "/0SD.qxp3.partial.info",
          folders_.staging + "/.download-Ab12Cd"})
        file(own);
    writeFileAtomic(folders_.data + "/My Recording.wav", "recording");
    writeFileAtomic(folders_.installer + "/notes.txt", "notes");
    makeDirs(folders_.staging + "/x.qxp3.partial");
    writeFileAtomic(folders_.staging + "/x.qxp3.partial/take.wav", "take");

    EXPECT_EQ(uninstallProduct(folders_, keys_, [](const AaxRemoval&) {}),
              "Kept 2 files that Korvane did not install in ~/Music/Korvane3.\n"
              "Kept 1 file that Korvane did not install in ~/Library/Application Support/KorvaneInstall.");
    EXPECT_EQ(filesBelow(folders_.data),
              (std::vector<std::string>{"Installer/notes.txt", "My Recording.wav"}));
    EXPECT_EQ(filesBelow(folders_.staging), std::vector<std::string>{"x.qxp3.partial/take.wav"});
}

TEST(ContentFolderRemovable, RefusesRootHomeDocumentsAndWhatHoldsTheProduct) {
    const Folders folders = Folders::forHome("/home/u", "/home/u/Documents");
    struct Case {
        const char* content;
        bool removable;
    };
    for (auto c : {Case{"/", false},
                   Case{"//", false},
                   Case{"/home", false},
                   Case{"/home/u", false},
                   Case{"/home/u/", false},
                   Case{"/home/u/Music/..", false},
                   Case{"/home/./u", false},
                   Case{"", false},
                   Case{"relative/content", false},
                   Case{"/home/u/Documents", false},
                   Case{"/home/u/Music", false},
                   Case{"/home/u/Library", false},
                   Case{"/home/u/Desktop", false},
                   Case{"/home/u/Downloads/", false},
                   Case{"/home/u/Pictures", false},
                   Case{"/home/u/Movies", false},
                   Case{"/home/u/Library/Audio", false},
                   Case{"/home/u/Library/Application Support", false},
                   Case{"/home/u/Library/Application Support/Korvane3", true},
                   Case{"/home/u/Documents/Korvane Sounds", true},
                   Case{"/home/u2", true},
                   Case{"/opt/korvane/content", true},
                   Case{"/home/u/Music/../x", true}}) {
        EXPECT_EQ(contentFolderRemovable(c.content, folders), c.removable) << c.content;
    }
}

} // namespace
} // namespace km::test
