/*
 * Parses an ini file into sections, each holding its entries in file order, and answers lookups
 * and edits from memory alone. An edit reaches the disk only with updateFile, which rewrites the
 * whole file from normalForm in the encoding found at load. Blank lines, lines starting with ";"
 * and lines before the first section are not stored, so a write-back drops them.
 */
#include "local/ini_file.h"

#include "local/file_io.h"
#include "local/text_rules.h"

#include <cerrno>
#include <utility>

namespace km {

std::string iniValueForm(std::string_view value) {
    return std::string(trimmedBlanks(value));
}

namespace {

std::string loadBytes(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const FileError& e) {
        // Only a missing file counts as empty. If another read error did too, the next write-back
        // could replace a file whose content was never loaded.
        if (e.code() == ENOENT)
            return {}; // a missing file is an empty ini file
        throw;
    }
}

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    DecodedText decoded = decodeWithMark(loadBytes(path_));
    encoding_ = decoded.encoding;
    Section* current = nullptr;
    for (const std::string& raw : splitLines(decoded.text)) {
        std::string_view line = trimmedBlanks(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A repeated header adds a second section of that name: lookups stop at the first one,
            // while a write-back still writes both.
            sections_.push_back(Section{std::string(trimmedBlanks(line.substr(1, line.size() - 2))), {}});
            // Taken afresh after each push_back, which may move the sections to new memory and
            // leave an older pointer dangling.
            current = &sections_.back();
            continue;
        }
        if (current == nullptr)
            continue; // lines before the first section
        // The first "=" splits the line, so "a = b=c" gives the key "a" and the value "b=c".
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->entries.push_back(Entry{std::string(line), {}, false});
        } else {
            current->entries.push_back(Entry{std::string(trimmedBlanks(line.substr(0, eq))),
                                             std::string(trimmedBlanks(line.substr(eq + 1))), true});
        }
    }
}

IniFile::Section* IniFile::findSection(std::string_view name) {
    for (auto& section : sections_) {
        if (equalsIgnoringCase(section.name, name))
            return &section;
    }
    return nullptr;
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    // The other overload changes nothing, so the cast only lets both share one search.
    return const_cast<IniFile*>(this)->findSection(name);
}

namespace {

// The first keyed entry of that name; lines without "=" have no key.
template <typename Entries> auto findEntry(Entries& entries, std::string_view key) {
    auto it = entries.begin();
    for (; it != entries.end(); ++it) {
        if (it->hasValue && equalsIgnoringCase(it->key, key))
            break;
    }
    return it;
}

} // namespace

std::string IniFile::readString(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (s == nullptr)
        return {};
    auto it = findEntry(s->entries, key);
    // A missing key and an empty value look the same to the caller; hasKey tells them apart.
    return it == s->entries.end() ? std::string() : it->value;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    return s != nullptr && findEntry(s->entries, key) != s->entries.end();
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> result;
    if (const Section* s = findSection(section)) {
        for (const Entry& entry : s->entries) {
            // A name written twice counts once, as readString sees it.
            if (entry.hasValue && &*findEntry(s->entries, entry.key) == &entry)
                result.push_back(entry.key);
        }
    }
    return result;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = findSection(section);
    if (s == nullptr) {
        sections_.push_back(Section{std::string(section), {}});
        // As in the constructor, the pointer is valid only until the next push_back on sections_.
        s = &sections_.back();
    }
    auto it = findEntry(s->entries, key);
    if (it == s->entries.end()) {
        s->entries.push_back(Entry{std::string(key), iniValueForm(value), true});
    } else {
        it->key = std::string(key); // spelled as the writer spells it
        it->value = iniValueForm(value);
    }
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (s == nullptr)
        return;
    auto it = findEntry(s->entries, key);
    if (it != s->entries.end())
        s->entries.erase(it);
}

std::string IniFile::normalForm() const {
    std::string out;
    for (const auto& section : sections_) {
        out += '[';
        out += section.name;
        out += "]\n";
        for (const auto& entry : section.entries) {
            // An entry without "=" holds its whole line as the key, so the key alone gives the
            // line back.
            out += entry.key;
            if (entry.hasValue) {
                out += '=';
                out += entry.value;
            }
            out += '\n';
        }
        // The load skips this blank line, so repeated write-backs do not pile them up.
        out += '\n';
    }
    return out;
}

void IniFile::updateFile() {
    writeFileAtomic(path_, encodeWithMark(normalForm(), encoding_));
}

} // namespace km
