#include "session/remembered_key.h"

#include "local/ini_file.h"
#include "local/install_record.h"

namespace km {

std::string takeRememberedKey(platform::CredentialStore& store, const std::string& recordPath,
                              std::chrono::milliseconds timeout) {
    if (auto key = store.load(timeout))
        return *key;
    // A missing record reads as empty; one that cannot be read throws.
    IniFile record(recordPath);
    std::string legacyKey = record.readString(kRecordGeneral, kRecordLegacyKey);
    if (legacyKey.empty())
        return {};
    // Removing the key before the store holds it would lose it.
    if (store.store(legacyKey)) {
        record.deleteKey(kRecordGeneral, kRecordLegacyKey);
        record.updateFile();
    }
    return legacyKey;
}

} // namespace km
