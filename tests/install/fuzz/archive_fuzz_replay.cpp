// Runs the archive fuzzer's inputs once each, without libFuzzer, so that the
// seed corpus and any kept crash inputs are checked on every test run. The
// arguments are files or folders of files; no input at all is an error, so
// an empty corpus cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    found.push_back(entry.path());
                }
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(arg);
        }
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    std::string sandbox;
    if (std::getenv("KM_FUZZ_SANDBOX") == nullptr && std::getenv("KM_FUZZ_WRITE_SEEDS") == nullptr) {
        char tmpl[] = "/tmp/km-fuzz-replay-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::perror("cannot make the sandbox folder");
            return 1;
        }
        sandbox = tmpl;
        ::setenv("KM_FUZZ_SANDBOX", tmpl, 1);
    }
    LLVMFuzzerInitialize(&argc, &argv);
    const auto files = inputs(argc, argv);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        std::fprintf(stderr, "input %s\n", file.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    if (!sandbox.empty()) {
        std::filesystem::remove_all(sandbox);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
