// Whether the download service offers a newer manager than this one.
#pragma once

#include <QString>

namespace km::app {

// Both texts lose every "."; the server's is newer only when it is greater,
// compared UTF-16 code unit by code unit (a longer text with the same start
// is greater). Nothing else is normalised: blanks, line breaks and letters count.
bool isServerVersionNewer(const QString& programVersion, const QString& serverVersion);

} // namespace km::app
