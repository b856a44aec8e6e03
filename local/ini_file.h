// Ini files as the manager and the plug-ins read them: whole-file load, byte
// order mark kept, trimmed lines, case-insensitive names (first one wins),
// normal-form write-back through a temporary file and a rename.
#pragma once

#include "local/text_codec.h"

#include <string>
#include <vector>

namespace km {

// A value as a load gives it back: without the blanks and control characters
// at either end. Writes store this form, so a value reads the same before
// and after a write-back.
std::string iniValueForm(std::string_view value);

class IniFile {
public:
    // Loads the file; a missing file gives an empty ini file. Throws FileError
    // when the file exists but cannot be read.
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }
    TextEncoding encoding() const { return encoding_; }

    std::string readString(std::string_view section, std::string_view key) const;
    // Stores iniValueForm(value).
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void deleteKey(std::string_view section, std::string_view key);
    bool hasKey(std::string_view section, std::string_view key) const;
    // The keys with a value of `section`, in file order; a name that occurs
    // twice is listed once.
    std::vector<std::string> keys(std::string_view section) const;

    std::string normalForm() const; // the text a write-back writes, UTF-8, no mark
    void updateFile();              // write back now; throws FileError

private:
    struct Entry {
        std::string key;
        std::string value;
        bool hasValue = true; // a line without "=" is kept as it stands
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;

    std::string path_;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::vector<Section> sections_;
};

} // namespace km
