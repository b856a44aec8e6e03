#include "local/settings.h"

#include <km/build_settings.h>

namespace km::settings {

const char kProgramVersion[] = KM_BUILD_PROGRAM_VERSION;

std::string serverBase() {
    return KM_BUILD_SERVER_BASE;
}
std::string publicFolder() {
    return KM_BUILD_PUBLIC_FOLDER;
}
std::string clientPrefix() {
    return KM_BUILD_CLIENT_PREFIX;
}
std::string newVersionPage() {
    return KM_BUILD_NEW_VERSION_PAGE;
}
std::string makerName() {
    return KM_BUILD_MAKER_NAME;
}
std::string makerWeb() {
    return KM_BUILD_MAKER_WEB;
}
std::string releaseKeys() {
    return KM_BUILD_RELEASE_KEYS;
}

} // namespace km::settings
