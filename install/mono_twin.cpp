#include "install/mono_twin.h"

#include "install/archive_reader.h"
#include "local/file_io.h"

namespace km {

std::string monoTwinPath(std::string_view stereoPath) {
    std::string twin(stereoPath);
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
    const std::size_t n = stereo.size();
    // The copy always takes a first pair, and a last group of one byte
    // cannot give its pair.
    if (n == 0 || n % 4 == 1) {
        throw StreamReadError();
    }
    std::string mono;
    mono.resize((n + 3) / 4 * 2);
    char* out = mono.data();
    for (std::size_t i = 0; i < n; i += 4) {
        out[0] = stereo[i];
        out[1] = stereo[i + 1];
        out += 2;
    }
    return mono;
}

void CStoCM(const InstallContext& ctx, const std::string& stereoPath, std::string_view contents) {
    ctx.reporter.setLastAction("CSTOCM [" + stereoPath + "]");
    const std::string twin = monoTwinPath(stereoPath);
    // Only a regular file is a twin; anything else in its place is written
    // over, which fails for a folder.
    if (fileExists(twin)) {
        return;
    }
    const std::size_t slash = stereoPath.rfind('/');
    ctx.log.write("Extracting " + stereoPath.substr(slash == std::string::npos ? 0 : slash + 1) + "...");
    writeFileAtomic(twin, monoSamples(contents));
}

} // namespace km
