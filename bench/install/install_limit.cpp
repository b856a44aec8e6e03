/*
 * Inflates an archive's entries in parallel, each into its own file below the output folder. The
 * calling thread first collects the jobs and their parent folders and makes the folders, so that
 * the workers it then starts need only open files. From then on the job list is not changed, and
 * workers claim jobs through one atomic counter. A failed job sets a shared flag that is read
 * after the joins; the other jobs still run.
 */
#include "install_limit.h"

#include "install/archive_reader.h"
#include "local/file_io.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace km::bench {

namespace {

struct Job {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Counts the affinity mask, so a process confined to 4 of 16 cores gets 4. The fallback may report
// 0 when the count is unknown, hence the floor of one.
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

int installLimit(const std::string& archive, const std::string& out) {
    ArchiveReader reader(archive);
    std::vector<Job> jobs;
    std::set<std::string> folders;
    ArchiveEntries entries = reader.entries();
    while (entries.next()) {
        const ArchiveEntry& e = entries.entry();
        if (e.parts.finderStore)
            continue;
        Job job{out + "/" + e.parts.relativePath, e.offset, e.size};
        folders.insert(job.path.substr(0, job.path.rfind('/')));
        jobs.push_back(std::move(job));
    }
    for (const std::string& folder : folders)
        makeDirs(folder);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> outBytes;
        // Each index goes to one thread: with 3 jobs and 2 threads, 0 to 2 are worked and 3 and 4
        // end the loops.
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[i];
            in.resize(job.size);
            reader.readAt(job.offset, in.data(), job.size);
            // The buffer is kept between jobs and never shrinks. A first entry of 100,000 packed
            // bytes gets 265,536; if that is too small, the loop below doubles it to 531,072 and
            // inflates again from the start.
            outBytes.resize(std::max<std::size_t>(outBytes.size(), job.size * 2 + 65536));
            std::size_t length = 0;
            libdeflate_result r;
            while ((r = libdeflate_zlib_decompress(d, in.data(), in.size(), outBytes.data(), outBytes.size(),
                                                   &length)) == LIBDEFLATE_INSUFFICIENT_SPACE)
                outBytes.resize(outBytes.size() * 2);
            const int fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (r != LIBDEFLATE_SUCCESS || fd < 0 ||
                ::write(fd, outBytes.data(), length) != static_cast<ssize_t>(length)) {
                failed = true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        libdeflate_free_decompressor(d);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < usableCores(); ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();
    return failed ? 1 : 0;
}

} // namespace km::bench
