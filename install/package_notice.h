// What an install tells its user beside its errors: the user's files kept
// beside the new ones, entries that could not be placed. A notice does not
// change the package's outcome; the front ends show it with the package.
#pragma once

#include <string>

namespace km {

enum class NoticeKind {
    Kept,    // files of the user's kept beside the product's (JSON event "kept")
    Warning, // something of the package did not happen as it should (JSON event "warning")
};

struct PackageNotice {
    std::string packageId;
    NoticeKind kind = NoticeKind::Warning;
    std::string text; // one line, shown as it stands
};

// The word a front end names a notice kind by (the JSON event).
inline const char* noticeWord(NoticeKind kind) {
    return kind == NoticeKind::Kept ? "kept" : "warning";
}

} // namespace km
