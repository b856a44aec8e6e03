// Code that must read only regular files is tried on a FIFO, a device and a
// folder. Opening a FIFO for reading waits for a writer, so each attempt runs
// on its own thread: a fault fails the test instead of hanging it.
#pragma once

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace km::test {

// What `attempt` threw ("" when it threw nothing). When it is still waiting
// after a few seconds the test fails, and a writer opened on `fifo` lets it go.
inline std::string errorWithoutWaiting(const std::string& fifo, const std::function<void()>& attempt) {
    auto result = std::async(std::launch::async, [&attempt]() -> std::string {
        try {
            attempt();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting on the FIFO " << fifo;
        // Opened and closed at once: the reader's open returns.
        const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return result.get();
}

// Makes a FIFO and a folder named `name` + "-fifo" and `name` + "-folder" in
// `folder`, and expects `open` of each (and of /dev/null) to fail at once with
// "Cannot open file" naming the path.
inline void expectOnlyRegularFilesOpen(const std::string& folder, const std::string& name,
                                       const std::function<void(const std::string&)>& open) {
    const std::string fifo = folder + "/" + name + "-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string subfolder = folder + "/" + name + "-folder";
    ASSERT_TRUE(makeDirs(subfolder));
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "Not a regular file"},
        {"/dev/null", "Not a regular file"},
        {subfolder, "Is a directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorWithoutWaiting(fifo, [&] { open(c.path); }),
                  "Cannot open file \"" + c.path + "\". " + c.reason);
    }
}

} // namespace km::test
