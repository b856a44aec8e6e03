/*
 * Settles which SHA-256 the archive must have and compares it with the hash of the received bytes.
 */
#include "transfer/archive_digest.h"

namespace km {

ArchiveDigest::Header ArchiveDigest::take(const ReplyHeaders& headers) {
    if (!headers.has("Repr-Digest"))
        return Header::Absent;
    const ReprDigest field = parseReprDigest(headers.value("Repr-Digest"));
    switch (field.kind) {
    case ReprDigest::Kind::Sha256:
        // The earlier digest stays in place on a conflict; a repeat of the same digest counts as
        // taken.
        if (expected_ && *expected_ != field.sha256)
            return Header::Conflicting;
        expected_ = field.sha256;
        return Header::Taken;
    case ReprDigest::Kind::NoSha256:
        return Header::Absent;
    case ReprDigest::Kind::Malformed:
        break;
    }
    if (ignoredOnce_)
        return Header::IgnoredAgain;
    ignoredOnce_ = true;
    return Header::Ignored;
}

bool ArchiveDigest::matches() {
    // The hash is finished even when none is expected, so hashed() is filled either way.
    hashed_ = hash_.finish();
    return !expected_ || *expected_ == hashed_;
}

} // namespace km
