#include "app/version_check.h"

#include "local/path_text.h"

namespace km::app {

bool isServerVersionNewer(const QString& programVersion, const QString& serverVersion) {
    auto withoutDots = [](const QString& text) {
        return QString::fromStdString(ReplaceString(text.toStdString(), ".", ""));
    };
    return QString::compare(withoutDots(serverVersion), withoutDots(programVersion), Qt::CaseSensitive) > 0;
}

} // namespace km::app
