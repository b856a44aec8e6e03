// The install run against the reference download service: a service thread
// on a temporary home, a catalogue of packages made in the test, and helpers
// to fill the download table and look at the staging folder.
#pragma once

#include "install/archive_writer.h"
#include "local/ini_file.h"
#include "local_http_server.h"
#include "testkit/noise.h"
#include "thread_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace km::test {

using namespace std::chrono_literals;

// A sound library of 20 files of 20,000 bytes that do not compress, the
// older version of what updates are tried against.
inline std::vector<ArchiveFile> soundLibrary(const std::string& id) {
    std::vector<ArchiveFile> files;
    for (int i = 0; i < 20; ++i)
        files.push_back({"Sounds/" + id + "/kit" + std::to_string(i) + ".wav",
                         noise(20000, static_cast<unsigned>(i * 131 + id.size()))});
    return files;
}

inline TestPackage package(const std::string& id, const std::string& version, std::size_t payload = 2000,
                           const std::string& faults = {}) {
    TestPackage p;
    p.id = id;
    p.name = "Package " + id;
    p.version = version;
    p.files = {{"Korvane3/" + id + "/data.bin", noise(payload, static_cast<unsigned>(id.size() + payload))},
               {"Korvane3/" + id + "/readme.txt", "Package " + id + " " + version}};
    p.faults = faults;
    return p;
}

inline TestPackage rawPackage(const std::string& id, std::string bytes) {
    TestPackage p;
    p.id = id;
    p.name = "Package " + id;
    p.version = "1.0";
    p.archiveBytes = std::move(bytes);
    return p;
}

// A valid archive of exactly `size` bytes (files stored, not compressed).
inline std::string archiveOfSize(std::size_t size) {
    std::size_t payload = size / 2;
    for (int round = 0; round < 20; ++round) {
        const std::string bytes = buildArchive({{"Korvane3/exact.bin", noise(payload, 7)}}, 0);
        if (bytes.size() == size)
            return bytes;
        payload = payload + size - bytes.size();
    }
    ADD_FAILURE() << "no archive of " << size << " bytes";
    return {};
}

class InstallRunTest : public ServiceThreadFixture {
protected:
    // Starts the reference service with `packages`, then the thread.
    void serve(const std::vector<TestPackage>& packages) {
        CatalogueBuilder builder(catalogue_.path());
        TestCustomer customer{"KEY-1", "Ann", "ann@example.com", {}, {}};
        for (const TestPackage& p : packages) {
            customer.packages.push_back(p.id);
            builder.package(p);
        }
        builder.customer(customer);
        service_ = std::make_unique<ReferenceService>(builder.write());
    }

    std::string packageUrl(const std::string& id) const {
        return service_->baseUrl() + "packages/" + id + ".qxp3";
    }

    std::string deadUrl() const { return "http://127.0.0.1:" + std::to_string(deadPort_.port()) + "/x.qxp3"; }

    TqdDownload& entry(int index) { return thread_->Downloads[static_cast<std::size_t>(index)]; }

    void fill(int index, const std::string& id, const std::string& url, const std::string& version,
              bool installed = false, int choice = kChoiceInstall) {
        TqdDownload& e = entry(index);
        e.InUse = true;
        e.dName = id;
        e.URL = url;
        e.Version = version;
        e.ProductName = "Package " + id;
        e.Installed = installed;
        e.iState = choice;
        e.dState = choice > kChoiceInstall ? kSkipped : kPending;
    }

    // Writes the install run's command word and waits until the run has
    // ended (the word reads kCommandRunFinished).
    void runInstall() {
        startRun();
        ASSERT_TRUE(waitFor(
            60s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));
    }

    std::string recorded(const std::string& id) const {
        return IniFile(folders_.installRecordPath()).readString("Packages", id);
    }

    std::string archivePath(const std::string& id) const { return folders_.staging + "/" + id + ".qxp3"; }
    std::string partialPath(const std::string& id) const { return archivePath(id) + ".partial"; }
    std::string partialInfoPath(const std::string& id) const { return archivePath(id) + ".partial.info"; }
    // The archive bytes the service serves for `id`.
    std::string servedArchive(const std::string& id) const {
        return readWholeFile(catalogue_.sub("archives/" + id + ".qxp3"));
    }

    // The entry completed with the very archive the service serves, and no
    // partial archive is left; gives the archive's size.
    std::size_t expectInstalledAsServed(int index, const std::string& id) {
        EXPECT_EQ(entry(index).dState.load(), kCompleted) << id;
        const std::string served = servedArchive(id);
        EXPECT_TRUE(readWholeFile(archivePath(id)) == served)
            << id << ": the archive differs from the served one";
        EXPECT_FALSE(pathExists(partialPath(id))) << id;
        EXPECT_FALSE(pathExists(partialInfoPath(id))) << id;
        return served.size();
    }

    std::vector<std::string> leftoverDownloads() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folders_.staging.c_str())) {
            while (const dirent* item = ::readdir(dir))
                if (std::string(item->d_name).starts_with(".download-"))
                    names.push_back(item->d_name);
            ::closedir(dir);
        }
        return names;
    }

    std::vector<int> states(int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(entry(i).dState);
        return out;
    }

    TempDir catalogue_;
    std::unique_ptr<ReferenceService> service_;
    ClosedPort deadPort_;
};

} // namespace km::test
