#include "install/mono_twin.h"

#include "install/archive_reader.h"
#include "install/guarded_file.h"
#include "local/file_io.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <libdeflate.h>
#include <memory>
#include <unistd.h>

namespace km {
namespace {

// Stereo bytes taken at a time: a multiple of 4, so every piece starts a group.
constexpr std::size_t kStereoPiece = std::size_t{1} << 20;

void checkStereoLength(std::uint64_t n) {
    if (!twinCanBeMade(n)) {
        throw StreamReadError();
    }
}

std::size_t keepFirstPairs(MonoPairs& pairs, std::string_view stereo, char* out) {
    return pairs.keep({reinterpret_cast<const std::uint8_t*>(stereo.data()), stereo.size()},
                      reinterpret_cast<std::uint8_t*>(out));
}

// The stereo file opened for reading piece by piece.
class StereoFile {
public:
    explicit StereoFile(const std::string& path) : path_(path) { fd_ = openRegularFile(path, path, size_); }

    std::uint64_t size() const { return size_; }

    // Up to `capacity` bytes; fewer only at the end of the file.
    std::string_view read(char* buffer, std::size_t capacity) {
        const ssize_t got = readFull(fd_.get(), buffer, capacity);
        if (got < 0) {
            throw FileError("Cannot read file", path_, errno);
        }
        return {buffer, static_cast<std::size_t>(got)};
    }

private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Writes the twin from the stereo bytes that `next` hands out in pieces of
// kStereoPiece (the last one shorter, then an empty one). `length` is the
// stereo length announced beforehand; a source that ends elsewhere (a file
// that changed meanwhile) leaves no twin.
void writeTwin(const std::string& twin, std::uint64_t length, DiskSpaceGuard& guard,
               const std::function<std::string_view()>& next) {
    checkStereoLength(length);
    GuardedFile file(twin, guard);
    const std::unique_ptr<char[]> mono(new char[kStereoPiece / 2]);
    MonoPairs pairs;
    for (std::string_view piece = next(); !piece.empty(); piece = next()) {
        file.write({mono.get(), keepFirstPairs(pairs, piece, mono.get())});
    }
    if (pairs.taken() != length) {
        throw StreamReadError();
    }
    file.commit();
}

} // namespace

// The copy always takes a first pair, and a last group of one byte cannot
// give its pair.
bool twinCanBeMade(std::uint64_t stereoLength) {
    return stereoLength != 0 && stereoLength % 4 != 1;
}

std::size_t MonoPairs::keep(std::span<const std::uint8_t> piece, std::uint8_t* out) {
    std::size_t count = 0;
    for (const std::uint8_t byte : piece) {
        if (taken_++ % 4 < 2) {
            out[count++] = byte;
        }
    }
    return count;
}

std::uint64_t monoTwinLength(std::uint64_t stereoLength) {
    return stereoLength / 4 * 2 + std::min<std::uint64_t>(stereoLength % 4, 2);
}

std::uint32_t monoTwinAdler(std::optional<std::string_view> contents, const std::string& stereoPath) {
    MonoPairs pairs;
    std::uint32_t adler = 1;
    const std::unique_ptr<char[]> mono(new char[kStereoPiece / 2 + 1]);
    auto add = [&](std::string_view piece) {
        const std::size_t kept = keepFirstPairs(pairs, piece, mono.get());
        adler = libdeflate_adler32(adler, mono.get(), kept);
    };
    if (contents) {
        for (std::string_view rest = *contents; !rest.empty();
             rest.remove_prefix(std::min(rest.size(), kStereoPiece)))
            add(rest.substr(0, kStereoPiece));
        return adler;
    }
    StereoFile stereo(stereoPath);
    const std::unique_ptr<char[]> buffer(new char[kStereoPiece]);
    for (std::string_view piece = stereo.read(buffer.get(), kStereoPiece); !piece.empty();
         piece = stereo.read(buffer.get(), kStereoPiece))
        add(piece);
    return adler;
}

std::string monoTwinPath(std::string_view path) {
    std::string twin(path);
    const std::size_t stereoMark = twin.find(" _s");
    if (stereoMark != std::string::npos) {
        twin.replace(stereoMark, 3, " _c");
    }
    const std::size_t cs = twin.find(" CS");
    if (cs != std::string::npos) {
        twin.erase(cs, 3);
    }
    return twin;
}

std::string monoSamples(std::string_view stereo) {
    checkStereoLength(stereo.size());
    std::string mono;
    mono.resize((stereo.size() + 3) / 4 * 2);
    MonoPairs pairs;
    mono.resize(keepFirstPairs(pairs, stereo, mono.data()));
    return mono;
}

void CStoCM(const InstallContext& ctx, const std::string& stereoPath, const std::string& twin,
            std::optional<std::string_view> contents, DiskSpaceGuard* guard) {
    ctx.reporter.setLastAction("CSTOCM [" + stereoPath + "]");
    // Only a regular file is a twin; anything else in its place is written
    // over, which fails for a folder.
    if (fileExists(twin)) {
        return;
    }
    writeMonoTwin(ctx, stereoPath, twin, contents, guard);
}

void writeMonoTwin(const InstallContext& ctx, const std::string& stereoPath, const std::string& twin,
                   std::optional<std::string_view> contents, DiskSpaceGuard* guard) {
    ctx.reporter.setLastAction("CSTOCM [" + stereoPath + "]");
    const std::size_t slash = stereoPath.rfind('/');
    ctx.log.write("Extracting " + stereoPath.substr(slash == std::string::npos ? 0 : slash + 1) + "...");
    std::optional<DiskSpaceGuard> own;
    if (guard == nullptr) {
        guard = &own.emplace(stereoPath); // the twin's file system
    }
    if (contents) {
        std::string_view rest = *contents;
        writeTwin(twin, rest.size(), *guard, [&rest] {
            const std::string_view piece = rest.substr(0, kStereoPiece);
            rest.remove_prefix(piece.size());
            return piece;
        });
        return;
    }
    StereoFile stereo(stereoPath);
    const std::unique_ptr<char[]> buffer(new char[kStereoPiece]);
    writeTwin(twin, stereo.size(), *guard, [&] { return stereo.read(buffer.get(), kStereoPiece); });
}

} // namespace km
