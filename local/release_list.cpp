/*
 * Turns the JSON text of a release list into a ReleaseList and back, finds an archive in it, and
 * keeps the serial of an accepted list in the data folder. parseReleaseList checks the head fields
 * first and then hands each package to archiveOf; the first fault throws ReleaseListError, so a
 * list is returned whole or not at all. Parsing compares neither the expiry with the clock nor the
 * serial with the recorded one: both are left to the caller, who has expiresAt and
 * acceptedReleaseSerial for it.
 */
#include "local/release_list.h"

#include "local/file_io.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace km {

namespace {

using nlohmann::json;

// True for an empty text, so the caller checks the length too.
bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string serialPath(const std::string& dataFolder) {
    return dataFolder + "/" + kReleaseSerialName;
}

// The whole text must be the number: "12a", " 12", "+12" and an empty text fail, as does a value
// too large for T.
template <typename T> bool readNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

ReleasedArchive archiveOf(const json& item, std::size_t index) {
    // Messages count packages from 1, while `index` counts from 0.
    const std::string where = "package " + std::to_string(index + 1);
    if (!item.is_object())
        throw ReleaseListError(where + " is no object");
    ReleasedArchive a;
    // An empty text counts as missing, so an archive always has an identifier and a version to be
    // found by.
    const auto text = [&](const char* field) {
        const auto it = item.find(field);
        if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            throw ReleaseListError(where + " has no " + field);
        return it->get<std::string>();
    };
    a.id = text("id");
    a.version = text("version");
    a.sha256 = text("sha256");
    if (a.sha256.size() != 64 || !isLowerHex(a.sha256))
        throw ReleaseListError(where + " (" + a.id + ") has no SHA-256 of 64 lower-case hex digits");
    const auto size = item.find("size");
    if (size == item.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0)
        throw ReleaseListError(where + " (" + a.id + ") has no size");
    a.size = size->get<std::int64_t>();
    return a;
}

} // namespace

// Both texts must match exactly; no version order is applied. Of equal entries the first wins, and
// the pointer holds until `packages` changes.
const ReleasedArchive* ReleaseList::find(std::string_view id, std::string_view version) const {
    const auto it = std::find_if(packages.begin(), packages.end(), [&](const ReleasedArchive& a) {
        return a.id == id && a.version == version;
    });
    return it == packages.end() ? nullptr : &*it;
}

std::optional<std::time_t> parseUtcTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':' || (text.back() != 'Z' && text.back() != 'z'))
        return std::nullopt;
    // The length check above makes these fixed positions valid and keeps the subtraction for
    // `rest` from going below zero.
    std::tm parts{};
    if (!readNumber(text.substr(0, 4), parts.tm_year) || !readNumber(text.substr(5, 2), parts.tm_mon) ||
        !readNumber(text.substr(8, 2), parts.tm_mday) || !readNumber(text.substr(11, 2), parts.tm_hour) ||
        !readNumber(text.substr(14, 2), parts.tm_min) || !readNumber(text.substr(17, 2), parts.tm_sec))
        return std::nullopt;
    // What stands between the seconds and the final Z: empty for "2027-02-01T00:00:00Z", ".5" for
    // "2027-02-01T00:00:00.5Z". A fraction needs at least one digit and is then dropped, so the
    // result is in whole seconds.
    const std::string_view rest = text.substr(19, text.size() - 20);
    if (!rest.empty() &&
        (rest.size() < 2 || rest[0] != '.' ||
         !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2027-02 becomes 127 and 1. timegm reads
    // the fields as UTC whatever the local time zone: 2027-02-01T00:00:00Z gives 1801440000.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return ::timegm(&parts);
}

ReleaseList parseReleaseList(std::string_view text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception&) {
        throw ReleaseListError("it is no JSON text");
    }
    if (!doc.is_object())
        throw ReleaseListError("it is no JSON object");
    ReleaseList list;
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer())
        throw ReleaseListError("it names no format");
    // Formats must be equal; an older one is refused like a newer one.
    if (format->get<std::int64_t>() != kReleaseListFormat)
        throw ReleaseListError("its format " + format->dump() + " is not known to this manager");
    const auto serial = doc.find("serial");
    if (serial == doc.end() || !serial->is_number_integer() || serial->get<std::int64_t>() < 0)
        throw ReleaseListError("it has no serial");
    list.serial = serial->get<std::int64_t>();
    const auto expires = doc.find("expires");
    // An absent field, one that is no text and a malformed date all end as nullopt and share one
    // message. Past that check `expires` is known to be a text.
    const std::optional<std::time_t> at = expires != doc.end() && expires->is_string()
                                              ? parseUtcTimestamp(expires->get<std::string>())
                                              : std::nullopt;
    if (!at)
        throw ReleaseListError("it has no expiry date of the form 2027-02-01T00:00:00Z");
    // The text is kept beside the parsed time because releaseListText writes it back as it was
    // given.
    list.expires = expires->get<std::string>();
    list.expiresAt = *at;
    const auto packages = doc.find("packages");
    if (packages == doc.end() || !packages->is_array())
        throw ReleaseListError("it has no package list");
    for (std::size_t i = 0; i < packages->size(); ++i)
        list.packages.push_back(archiveOf((*packages)[i], i));
    return list;
}

std::string releaseListText(const ReleaseList& list) {
    json packages = json::array();
    for (const ReleasedArchive& a : list.packages)
        packages.push_back({{"id", a.id}, {"version", a.version}, {"sha256", a.sha256}, {"size", a.size}});
    // The JSON library sorts an object's fields by name, so equal lists give equal bytes. A text
    // that is not valid UTF-8 makes dump throw.
    const json doc = {
        {"format", list.format}, {"serial", list.serial}, {"expires", list.expires}, {"packages", packages}};
    // ASCII only: the manager's text fetch decodes a reply by its charset,
    // and the signature is over the bytes.
    return doc.dump(2, ' ', true) + "\n";
}

// nullopt means that no serial was recorded yet. A file with other content throws, so damage is
// not taken for a first run.
std::optional<std::int64_t> acceptedReleaseSerial(const std::string& dataFolder) {
    const std::string path = serialPath(dataFolder);
    if (!pathExists(path))
        return std::nullopt;
    std::string text = readWholeFile(path);
    // recordAcceptedReleaseSerial ends the number with a newline, which readNumber would refuse:
    // "17\n" is read as 17, while "17 " or an empty file throws.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::int64_t serial = 0;
    if (!readNumber(std::string_view(text), serial) || serial < 0)
        throw ReleaseListError(path + " holds no serial");
    return serial;
}

// Replaces the recorded serial without comparing the two, so the caller decides beforehand whether
// the new one may stand.
void recordAcceptedReleaseSerial(const std::string& dataFolder, std::int64_t serial) {
    writeFileAtomic(serialPath(dataFolder), std::to_string(serial) + "\n");
}

} // namespace km
