#include "local/install_record.h"

namespace km {

int catalogueState(const std::string& recordedVersion, const std::string& offeredVersion) {
    if (recordedVersion.empty())
        return 0;
    return recordedVersion == offeredVersion ? 2 : 1;
}

} // namespace km
