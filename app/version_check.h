// Whether the download service offers a newer manager than this one.
#pragma once

#include <QString>

namespace km::app {

// The core's comparison on the window's texts.
bool isServerVersionNewer(const QString& programVersion, const QString& serverVersion);

} // namespace km::app
