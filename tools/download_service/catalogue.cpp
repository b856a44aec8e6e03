/*
 * Reads a catalogue folder of "|" separated text files into a Catalogue, writes one back in the
 * same form, and parses the fault lists that both directions check. Loading fills one Catalogue in
 * a fixed order, customers before replies, because a reply folder must belong to a known customer.
 * The line-based files pass through one line reader, which hands numbered lines to the caller so
 * that errors can name file and line. The fault parsers throw std::invalid_argument; the loaders
 * turn that into a CatalogueError, while the writer lets it through.
 */
#include "tools/download_service/catalogue.h"

#include "local/file_io.h"
#include "local/text_codec.h"
#include "local/text_rules.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

namespace km::service {
namespace {

namespace fs = std::filesystem;

// Empty fields are kept: "a||b" gives three, a separator at the end adds an empty last one, and
// empty text gives one empty string. The field counts checked below rely on this.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        out.emplace_back(
            s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) {
            return out;
        }
        start = pos + 1;
    }
}

// The whole text must be the number: "12x", "+5", an empty string and a value too large for T all
// give nothing. A minus sign is accepted for signed types only.
template <typename T> std::optional<T> parseNumber(std::string_view s) {
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> parseStatus(std::string_view s) {
    auto v = parseNumber<int>(s);
    if (!v || *v < 100 || *v > 599) {
        return std::nullopt;
    }
    return v;
}

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
// would count as control characters. Tabs and line breaks do count.
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A value that fits in one field of a "|" separated line.
bool fieldOk(std::string_view s) {
    // An empty value passes. A "|" would add a field and a line break would start a new record, so
    // neither can be stored.
    return s.find('|') == std::string_view::npos && !hasControl(s);
}

// Keys and identifiers also name folders and URL segments.
bool nameOk(std::string_view s) {
    // The comma is refused because it separates manifest identifiers, the slashes because the
    // value must stay one path segment, and "." and ".." because they name an existing folder or
    // its parent.
    return !s.empty() && fieldOk(s) && s.find_first_of("/\\,") == std::string_view::npos && s != "." &&
           s != "..";
}

// Only a whole part equal to ".." is refused: "a/../b" fails, while "a..b/c" passes. The check is
// on the text alone and does not look at the disk.
bool relativeOk(std::string_view s) {
    if (s.empty() || s.front() == '/') {
        return false;
    }
    for (const std::string& part : split(s, '/')) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// `line` counts from 1 and includes blank and comment lines, so a message points to the line an
// editor shows.
struct LineSource {
    std::string file; // as named in messages: relative to the catalogue folder
    int line = 0;
    [[noreturn]] void fail(const std::string& what) const {
        throw CatalogueError(file + ":" + std::to_string(line) + ": " + what);
    }
};

// Calls `each` for every line that is neither blank nor a "#" comment.
template <typename F>
void forEachLine(const std::string& folder, const std::string& name, bool required, F each) {
    std::string path = folder + "/" + name;
    if (!fileExists(path)) {
        if (required) {
            throw CatalogueError(name + ": missing in catalogue folder \"" + folder + "\"");
        }
        // An optional file that is absent is the same as an empty one: `each` is never called.
        return;
    }
    std::string text;
    try {
        text = readWholeFile(path);
    } catch (const FileError& e) {
        // Read errors become CatalogueError here, so the caller gets the same type as for a
        // malformed line.
        throw CatalogueError(name + ": " + e.what());
    }
    LineSource src{name, 0};
    for (std::string raw : split(text, '\n')) {
        ++src.line;
        // In a file with CRLF line ends the carriage return would otherwise stay on the last
        // field.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        std::string t(trimmedOws(raw));
        if (t.empty() || t.front() == '#') {
            continue;
        }
        // The untrimmed line is passed on, because callers trim only some fields; spaces around a
        // display name are kept.
        each(src, raw);
    }
}

void readCustomers(const std::string& folder, Catalogue& cat) {
    // Lookup by key returns the first match, so a second entry with the same key could never be
    // reached; it is refused instead.
    std::set<std::string> keys;
    forEachLine(folder, "customers.txt", true, [&](const LineSource& src, const std::string& line) {
        auto f = split(line, '|');
        // The manifest field may be empty but its separator is needed: "K1|Name|mail|" has four
        // fields, "K1|Name|mail" three.
        if (f.size() != 4) {
            src.fail("expected key|name|email|ID1,ID2,... but found " + std::to_string(f.size()) + " fields");
        }
        CustomerEntry c{std::string(trimmedOws(f[0])), f[1], f[2], {}, {}};
        if (!nameOk(c.key)) {
            src.fail("invalid customer key \"" + c.key + "\"");
        }
        if (!keys.insert(c.key).second) {
            src.fail("customer key \"" + c.key + "\" appears twice");
        }
        // Blank items are dropped, so "A, ,B" gives two identifiers. They are not compared with
        // the packages, which are read later.
        for (const std::string& id : split(f[3], ',')) {
            if (std::string t(trimmedOws(id)); !t.empty()) {
                c.manifest.push_back(t);
            }
        }
        cat.customers.push_back(std::move(c));
    });
}

void readPackages(const std::string& folder, Catalogue& cat) {
    std::set<std::string> ids;
    forEachLine(folder, "packages.txt", true, [&](const LineSource& src, const std::string& line) {
        auto f = split(line, '|');
        // The faults field may be left out; five fields mean a package without faults.
        if (f.size() != 5 && f.size() != 6) {
            src.fail("expected ID|display name|version|size text|source|faults but found " +
                     std::to_string(f.size()) + " fields");
        }
        PackageEntry p{std::string(trimmedOws(f[0])),
                       f[1],
                       f[2],
                       f[3],
                       std::string(trimmedOws(f[4])),
                       f.size() == 6 ? std::string(trimmedOws(f[5])) : std::string()};
        if (!nameOk(p.id)) {
            src.fail("invalid package identifier \"" + p.id + "\"");
        }
        if (!ids.insert(p.id).second) {
            src.fail("package identifier \"" + p.id + "\" appears twice");
        }
        bool isFolder = p.source.starts_with("folder:");
        bool isArchive = p.source.starts_with("archive:");
        // Takes what follows the first colon: "archive:archives/x" gives "archives/x". Without a
        // colon, npos + 1 wraps to 0 and the whole text is taken, but then the prefix test below
        // rejects the line.
        std::string rel = p.source.substr(p.source.find(':') + 1);
        if ((!isFolder && !isArchive) || !relativeOk(rel)) {
            src.fail("source must be folder:<relative folder> or archive:<relative file>, found \"" +
                     p.source + "\"");
        }
        std::string path = folder + "/" + rel;
        // Checking at load reports a missing source with its line number, rather than leaving it
        // to the first request for the package.
        if (isFolder ? !dirExists(path) : !fileExists(path)) {
            src.fail(std::string(isFolder ? "folder" : "file") + " \"" + rel + "\" not found");
        }
        try {
            // The parsed result serves only for checking. The package keeps the text, which
            // serveArchive parses again for its own copy.
            const Faults faults = parseFaults(p.faults);
            if (!faults.servedFile.empty() && !fileExists(folder + "/" + faults.servedFile)) {
                src.fail("file \"" + faults.servedFile + "\" not found");
            }
        } catch (const std::invalid_argument& e) {
            src.fail(e.what());
        }
        cat.packages.push_back(std::move(p));
    });
}

void readOverrides(const std::string& folder, Catalogue& cat) {
    fs::path root = fs::path(folder) / "replies";
    if (!dirExists(root.string())) {
        return;
    }
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator(root, ec)) {
        std::string key = dir.path().filename().string();
        // The folder name must equal a customer's key exactly; a folder for an unknown key is an
        // error, not something to skip.
        auto it = std::find_if(cat.customers.begin(), cat.customers.end(),
                               [&](const CustomerEntry& c) { return c.key == key; });
        if (it == cat.customers.end()) {
            throw CatalogueError("replies/" + key + ": no customer with this key in customers.txt");
        }
        for (const auto& file : fs::directory_iterator(dir.path(), ec)) {
            std::string name = file.path().filename().string();
            const bool silent = name.ends_with(".silent");
            const bool faulty = name.ends_with(".faults");
            std::optional<int> com;
            if (name.starts_with("com") && (name.ends_with(".txt") || silent || faulty)) {
                // Cuts the number out between "com" and the suffix: "com12.silent" has 12
                // characters, so 12 - 3 - 7 = 2 are taken, giving "12". For "com.txt" nothing is
                // left and the name is refused below.
                const size_t suffix = (silent || faulty) ? 7 : 4; // ".silent", ".faults", ".txt"
                com = parseNumber<int>(std::string_view(name).substr(3, name.size() - 3 - suffix));
            }
            if (!com) {
                throw CatalogueError("replies/" + key + "/" + name +
                                     ": expected a file named com<N>.txt, com<N>.silent or com<N>.faults");
            }
            if (silent) {
                // The file's existence is the setting; its contents are not read.
                it->silent.insert(*com);
            } else if (faulty) {
                std::string text = readWholeFile(file.path().string());
                // writeCatalogue ends this file with a newline, so line ends are stripped to get
                // the same text back.
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                    text.pop_back();
                }
                try {
                    parseRequestFaults(text);
                } catch (const std::invalid_argument& e) {
                    throw CatalogueError("replies/" + key + "/" + name + ": " + e.what());
                }
                it->faults[*com] = text;
            } else {
                // An override is kept byte for byte, with any final newline, because it is the
                // reply itself.
                it->overrides[*com] = readWholeFile(file.path().string());
            }
        }
    }
    if (ec) {
        throw CatalogueError("replies: " + ec.message());
    }
}

// Two sources meet in one map: the public folder supplies contents, then public-status.txt adds a
// status or charset to those entries or creates entries without contents.
void readPublic(const std::string& folder, Catalogue& cat) {
    fs::path root = fs::path(folder) / "public";
    std::error_code ec;
    if (dirExists(root.string())) {
        for (const auto& file : fs::directory_iterator(root, ec)) {
            if (file.is_regular_file()) {
                cat.publicFiles[file.path().filename().string()].contents =
                    readWholeFile(file.path().string());
            }
        }
    }
    // With an error code the iterator does not throw when the folder cannot be opened; the loop
    // just finds no entries, and this check reports the failure.
    if (ec) {
        throw CatalogueError("public: " + ec.message());
    }
    forEachLine(folder, "public-status.txt", false, [&](const LineSource& src, const std::string& line) {
        auto f = split(line, '|');
        if (f.size() != 2 && f.size() != 3) {
            src.fail("expected file|status or file|status|charset");
        }
        std::string name(trimmedOws(f[0]));
        if (!nameOk(name)) {
            src.fail("invalid public file name \"" + name + "\"");
        }
        PublicFileEntry& entry = cat.publicFiles[name];
        // An empty status leaves the entry's value alone, so "a.txt||ISO-8859-1" sets only the
        // charset.
        if (std::string status(trimmedOws(f[1])); !status.empty()) {
            auto code = parseStatus(status);
            if (!code) {
                src.fail("invalid status \"" + status + "\"");
            }
            entry.status = *code;
        }
        if (f.size() == 3) {
            entry.charset = std::string(trimmedOws(f[2]));
            if (entry.charset.find_first_of(" ;\"") != std::string::npos) {
                src.fail("invalid charset \"" + entry.charset + "\"");
            }
        }
    });
}

// Strict values follow the rules for names, others only those for fields. The writer checks with
// the same functions as the reader, so it does not store a value that would be split differently
// on loading.
void requireField(std::string_view what, std::string_view value, bool strict) {
    if (strict ? !nameOk(value) : !fieldOk(value)) {
        throw std::invalid_argument("The catalogue cannot hold the " + std::string(what) + " \"" +
                                    std::string(value) + "\"");
    }
}

} // namespace

// Items are applied from left to right onto default values, so "cut=5,cut=9" leaves 9, and empty
// text gives the defaults. An unknown name throws, which catches a misspelt fault when the
// catalogue is loaded.
Faults parseFaults(std::string_view text) {
    Faults f;
    for (const std::string& rawItem : split(text, ',')) {
        std::string item(trimmedOws(rawItem));
        if (item.empty()) {
            continue;
        }
        size_t eq = item.find('=');
        std::string name(trimmedOws(item.substr(0, eq)));
        std::string value =
            eq == std::string::npos ? std::string() : std::string(trimmedOws(item.substr(eq + 1)));
        // Runs only in the branches that need a number, so items without a value do not fail here.
        // Parsing as unsigned also refuses negative numbers.
        auto number = [&]() -> uint64_t {
            auto v = parseNumber<uint64_t>(value);
            if (!v) {
                throw std::invalid_argument("fault \"" + item + "\" needs a number");
            }
            return *v;
        };
        auto status = [&]() -> int {
            auto v = parseStatus(value);
            if (!v) {
                throw std::invalid_argument("fault \"" + item +
                                            "\" needs an HTTP status between 100 and 599");
            }
            return *v;
        };
        if (name == "head") {
            f.headStatus = status();
        } else if (name == "get") {
            f.getStatus = status();
        } else if (name == "redirects") {
            uint64_t n = number();
            // The limit is tested before the cast, so the value fits in an int.
            if (n > 50) {
                throw std::invalid_argument("fault \"" + item + "\": at most 50 redirects");
            }
            f.redirects = static_cast<int>(n);
        } else if (name == "cut") {
            f.cutAfter = number();
        } else if (name == "stall") {
            f.stallAfter = number();
        } else if (name == "chunked" && value.empty()) {
            // Only the bare word gets here; "chunked=1" ends as an unknown fault.
            f.chunked = true;
        } else if (name == "rate") {
            f.rate = number();
            if (f.rate == 0) {
                throw std::invalid_argument("fault \"" + item + "\" needs a rate above 0");
            }
        } else if (name == "small") {
            // "small" alone means 100 bytes. It is an upper limit: factsOf takes the smaller of
            // this and the file's size.
            f.smallBody = value.empty() ? 100 : number();
        } else if (name == "digest" && (value == "none" || value == "wrong" || value == "bad")) {
            f.digest = value == "none"    ? DigestFault::Missing
                       : value == "wrong" ? DigestFault::Wrong
                                          : DigestFault::Unreadable;
        } else if (name == "corrupt") {
            f.corruptAt = number();
        } else if (name == "ranges" && (value == "none" || value == "ignored")) {
            f.ranges = value == "none" ? RangeFault::Unsupported : RangeFault::Ignored;
        } else if (name == "short206") {
            f.shortPart = number();
            // replyPieces computes the last byte as first + n - 1: with first 100 and n 10 that is
            // 109. For n = 0 it would lie before the first byte.
            if (f.shortPart == 0u) {
                throw std::invalid_argument("fault \"" + item + "\" needs at least 1 byte");
            }
        } else if (name == "long206") {
            f.longPart = number();
        } else if (name == "ranges" && (value == "single" || value == "whole")) {
            f.ranges = value == "single" ? RangeFault::FirstOnly : RangeFault::WholeForMany;
        } else if (name == "serve" && relativeOk(value)) {
            f.servedFile = value;
        } else {
            throw std::invalid_argument("unknown fault \"" + item + "\"");
        }
    }
    return f;
}

// Copies the two permitted fields into a default Faults and compares the whole. In
// "cut=100,chunked" the chunked flag is not copied, so the two differ and the text is refused.
Faults parseRequestFaults(std::string_view text) {
    Faults f = parseFaults(text);
    Faults applicable;
    applicable.getStatus = f.getStatus;
    applicable.cutAfter = f.cutAfter;
    if (!(f == applicable)) {
        throw std::invalid_argument("a customer request takes only get=<status> and cut=<bytes>: \"" +
                                    std::string(text) + "\"");
    }
    return f;
}

// Returns null for an unknown key. The pointer refers into `customers`, so it must not be used
// after that vector is changed.
const CustomerEntry* Catalogue::customer(std::string_view key) const {
    auto it = std::find_if(customers.begin(), customers.end(),
                           [&](const CustomerEntry& c) { return c.key == key; });
    return it == customers.end() ? nullptr : &*it;
}

const PackageEntry* Catalogue::package(std::string_view id) const {
    auto it =
        std::find_if(packages.begin(), packages.end(), [&](const PackageEntry& p) { return p.id == id; });
    return it == packages.end() ? nullptr : &*it;
}

Catalogue loadCatalogue(const std::string& folder) {
    if (!dirExists(folder)) {
        throw CatalogueError("catalogue folder \"" + folder + "\" not found");
    }
    Catalogue cat;
    readCustomers(folder, cat);
    readPackages(folder, cat);
    readOverrides(folder, cat);
    readPublic(folder, cat);
    return cat;
}

std::string charsetOf(const PublicFileEntry& file) {
    if (!file.charset.empty()) {
        return file.charset;
    }
    // Bytes that are not valid UTF-8 are labelled ISO-8859-1, in which any byte can stand. An
    // entry without contents is labelled utf-8.
    return !file.contents || isValidUtf8(*file.contents) ? "utf-8" : "ISO-8859-1";
}

// Files already in the folder that this catalogue does not name are left there, so a new folder is
// needed for an exact copy. Values are checked as the writing goes on; an exception can leave part
// of the files written.
void writeCatalogue(const std::string& folder, const Catalogue& cat) {
    makeDirs(folder);
    std::string customers = "# key|name|email|manifest\n";
    for (const CustomerEntry& c : cat.customers) {
        requireField("customer key", c.key, true);
        requireField("customer name", c.name, false);
        requireField("e-mail address", c.email, false);
        std::string manifest;
        for (const std::string& id : c.manifest) {
            requireField("manifest identifier", id, true);
            manifest += (manifest.empty() ? "" : ",") + id;
        }
        customers += c.key + "|" + c.name + "|" + c.email + "|" + manifest + "\n";
        const std::string replies = folder + "/replies/" + c.key;
        for (const auto& [com, reply] : c.overrides) {
            // Created inside the loops, so a customer without replies gets no folder.
            makeDirs(replies);
            writeFileAtomic(replies + "/com" + std::to_string(com) + ".txt", reply);
        }
        for (const int com : c.silent) {
            makeDirs(replies);
            writeFileAtomic(replies + "/com" + std::to_string(com) + ".silent", "");
        }
        for (const auto& [com, faults] : c.faults) {
            // Checked before writing, because the loader would refuse the whole catalogue over
            // this one file.
            parseRequestFaults(faults);
            makeDirs(replies);
            writeFileAtomic(replies + "/com" + std::to_string(com) + ".faults", faults + "\n");
        }
    }
    writeFileAtomic(folder + "/customers.txt", customers);

    std::string packages = "# ID|display name|version|size text|source|faults\n";
    for (const PackageEntry& p : cat.packages) {
        requireField("package identifier", p.id, true);
        for (const std::string* v : {&p.name, &p.version, &p.size, &p.source, &p.faults}) {
            requireField("package field", *v, false);
        }
        parseFaults(p.faults);
        // Six fields are written even without faults; the line then ends in "|", which split reads
        // as an empty sixth field.
        packages +=
            p.id + "|" + p.name + "|" + p.version + "|" + p.size + "|" + p.source + "|" + p.faults + "\n";
    }
    writeFileAtomic(folder + "/packages.txt", packages);

    std::string statuses;
    for (const auto& [name, file] : cat.publicFiles) {
        requireField("public file name", name, true);
        // An entry without contents exists only through its status line, so no file is made; an
        // empty string does make an empty file.
        if (file.contents) {
            makeDirs(folder + "/public");
            writeFileAtomic(folder + "/public/" + name, *file.contents);
        }
        if (file.status != 200 || !file.charset.empty()) {
            statuses += name + "|" + std::to_string(file.status) +
                        (file.charset.empty() ? "" : "|" + file.charset) + "\n";
        }
    }
    if (!statuses.empty()) {
        writeFileAtomic(folder + "/public-status.txt", statuses);
    }
}

} // namespace km::service
