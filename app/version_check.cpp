/*
 * Turns both texts into UTF-8 strings for the km:: function; unqualified, the name would find this
 * wrapper instead.
 */
#include "app/version_check.h"

#include "catalogue/version_check.h"

namespace km::app {

bool isServerVersionNewer(const QString& programVersion, const QString& serverVersion) {
    return km::isServerVersionNewer(programVersion.toStdString(), serverVersion.toStdString());
}

} // namespace km::app
