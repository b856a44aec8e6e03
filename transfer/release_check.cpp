/*
 * Holds an archive against the signed release list's data in its table entry. The checks build on
 * each other: releaseAllows asks releaseMismatchLine, which asks unpublishedLine first, so a
 * version the list lacks is refused before digests are compared. An empty result means no
 * objection.
 */
#include "transfer/release_check.h"

#include "local/offline_catalogue.h"

namespace km {

std::optional<std::string> unpublishedLine(const TqdDownload& entry) {
    if (!entry.Release.required || entry.Release.archive)
        return std::nullopt;
    return "Not published [" + entry.dName + "]: version " + entry.Version +
           " is not in the signed release list";
}

std::optional<std::string> releaseMismatchLine(const TqdDownload& entry, const std::string& sha256Hex,
                                               std::int64_t size) {
    if (!entry.Release.required)
        return std::nullopt;
    if (std::optional<std::string> line = unpublishedLine(entry))
        return line;
    // unpublishedLine had no objection while the list is required, so the archive record is
    // present here.
    const ReleasedArchive& listed = *entry.Release.archive;
    // Digests are compared as text, so the case of the hex digits counts.
    if (listed.sha256 == sha256Hex && listed.size == size)
        return std::nullopt;
    return "Checksum mismatch [" + entry.dName + "] " + entry.Version +
           ": the signed release list gives SHA-256 " + listed.sha256 + " and " +
           std::to_string(listed.size) + " bytes, the archive has SHA-256 " + sha256Hex + " and " +
           std::to_string(size) + " bytes";
}

std::optional<std::string> releaseMismatchLine(const TqdDownload& entry, const Sha256Digest& sha256,
                                               std::int64_t size) {
    return releaseMismatchLine(entry, hexText(sha256.data(), sha256.size()), size);
}

bool releaseAllows(const TqdDownload& entry, const std::optional<Sha256Digest>& expected, std::int64_t size) {
    if (!entry.Release.required)
        return true;
    // Without an announced digest nothing can be matched, so the answer is no.
    return expected && !releaseMismatchLine(entry, *expected, size);
}

} // namespace km
