/*
 * Checks package identifiers, compares versions and lists what the record holds, relying on
 * IniFile for the stored form of names and values.
 */
#include "local/install_record.h"

#include "local/ini_file.h"

namespace km {

bool isPlainPackageName(std::string_view dName) {
    if (dName.empty() || dName.front() == ' ' || dName.back() == ' ')
        return false;
    constexpr std::string_view kRefused = "/\\=[];";
    for (std::size_t i = 0; i < dName.size(); ++i) {
        // Unsigned, because the bytes of UTF-8 text from 0x80 up would be negative in a signed
        // char and count as control characters.
        const auto c = static_cast<unsigned char>(dName[i]);
        if (c < 0x20 || c == 0x7F || kRefused.find(static_cast<char>(c)) != std::string_view::npos)
            return false;
        // U+0080 to U+009F, the second set of control characters, in UTF-8.
        if (c == 0xC2 && i + 1 < dName.size() && static_cast<unsigned char>(dName[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

int catalogueState(const std::string& recordedVersion, const std::string& offeredVersion) {
    if (recordedVersion.empty())
        return kNotInstalled;
    // Only equality counts, not which version is newer: recorded "3.1" matches offered " 3.1 ",
    // while "3.0" and "3.2" both give kOtherVersionInstalled.
    return recordedVersion == iniValueForm(offeredVersion) ? kThisVersionInstalled : kOtherVersionInstalled;
}

std::vector<RecordedPackage> recordedPackages(const std::string& recordPath, EmptyVersions empty) {
    const IniFile record(recordPath);
    std::vector<RecordedPackage> packages;
    for (std::string& id : record.keys(kRecordPackages)) {
        // Read before id is moved into the list, since the lookup needs it.
        std::string version = record.readString(kRecordPackages, id);
        if (!version.empty() || empty == EmptyVersions::Keep)
            packages.push_back({std::move(id), std::move(version)});
    }
    return packages;
}

} // namespace km
