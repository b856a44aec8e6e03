/*
 * Loading, looking up, changing and writing back INI files is checked here through real files on
 * disk. A test writes raw bytes to one path, builds an IniFile from it, and then compares either
 * single values or the whole normal form: sections in file order, one entry a line, an empty line
 * after each section. Changes stay in the object until updateFile() writes them, so tests of the
 * written file call it first and then read the bytes or build a second IniFile from the same path.
 */
#include "local/ini_file.h"

#include "local/file_io.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace km {
namespace {

using test::TempFolderTest;

// The UTF-8 byte order mark, EF BB BF. Every write-back of a UTF-8 file is expected to start with
// it, even when the file loaded had none.
const std::string kMark = "\xEF\xBB\xBF";

// ASCII text as UTF-16 bytes, built by hand so the expectation does not
// depend on the codec under test.
std::string utf16Bytes(const std::string& ascii, bool bigEndian) {
    // The mark comes first: FE FF for big endian, FF FE for little endian. An ASCII character is
    // then its own byte and a zero byte, so "a" becomes 00 61 in big endian and 61 00 in little
    // endian.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(bigEndian ? '\0' : c);
        out.push_back(bigEndian ? c : '\0');
    }
    return out;
}

class IniFileTest : public TempFolderTest {
protected:
    std::string path() const { return dir_ + "/test.ini"; }
    // Writes the bytes and parses them at once. The path is the same for each call within a test,
    // so a later load replaces the file of the case before it.
    IniFile load(const std::string& bytes) {
        writeFileAtomic(path(), bytes);
        return IniFile(path());
    }
};

TEST_F(IniFileTest, LoadingFollowsTheLineRules) {
    struct Case {
        const char* name;
        std::string file;
        std::string normal;
    };
    // In the expected text an empty line closes a section, the last one too, which is why
    // "[a]\nx=1\n" comes out with a second line end. Without any section the normal form is the
    // empty string, since entries before the first section are dropped.
    const Case cases[] = {
        {"empty file", "", ""},
        {"comments and empty lines dropped", "[a]\n; note\n\n   \nk=v\n  ;also\n", "[a]\nk=v\n\n"},
        {"lines before the first section dropped", "k=v\nloose\n[a]\nx=1\n", "[a]\nx=1\n\n"},
        {"blanks and control characters trimmed", " \t[ a b ]\x01\n\x1F k \t= v w \x7F\r\n",
         "[a b]\nk=v w \x7F\n\n"},
        {"CR, LF and CR LF all end lines", "[a]\rk=1\r\nj=2\nl=3", "[a]\nk=1\nj=2\nl=3\n\n"},
        {"value keeps further '='", "[a]\nk = b=c \n", "[a]\nk=b=c\n\n"},
        {"empty key and empty value", "[a]\n=v\nk=\n", "[a]\n=v\nk=\n\n"},
        {"entry without '=' kept unchanged", "[a]\n  just  text \nk=v\n", "[a]\njust  text\nk=v\n\n"},
        {"half a bracket is an entry", "[a]\n[b\nb]\n", "[a]\n[b\nb]\n\n"},
        {"empty section name", "[]\nk=v\n", "[]\nk=v\n\n"},
        {"repeated names are kept", "[a]\nk=1\nK=2\n[A]\nk=3\n", "[a]\nk=1\nK=2\n\n[A]\nk=3\n\n"},
        {"empty sections kept", "[a]\n[b]\n", "[a]\n\n[b]\n\n"},
        {"non-ASCII text kept", "[\xC3\xA4]\n\xC3\xB6=\xC3\xBC\n", "[\xC3\xA4]\n\xC3\xB6=\xC3\xBC\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.file).normalForm(), c.normal) << c.name;
        // The mark must not become part of the first line. If it did, "[a]" would no longer start
        // with a bracket, would not open a section, and the entries below it would be dropped.
        EXPECT_EQ(load(kMark + c.file).normalForm(), c.normal) << c.name << " (with mark)";
    }
}

TEST_F(IniFileTest, ReadingMatchesNamesWithoutCaseAndTheFirstOneWins) {
    // OHL stands twice in one section and General twice in the file, differing in case, so the
    // lookups show that the first match counts at both levels: "ohl" gives 3 and not 4.
    IniFile ini = load("[General]\nOHL=3\nohl=4\nplain line\n=empty key\n"
                       "[ packages ]\n2macvst = 1.2  \t\n"
                       "[general]\nOWL=9\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        bool present;
    };
    const Case cases[] = {
        {"General", "OHL", "3", true},        {"GENERAL", "ohl", "3", true},
        {"Packages", "2MACVST", "1.2", true}, // blanks around the section, trailing blanks on the value
        {"General", "OWL", "", false},        // only in the second [general], which never counts
        {"General", "plain line", "", false}, // an entry without "=" has no key
        {"General", "", "empty key", true},   {"General", "missing", "", false},
        {"Missing", "OHL", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.readString(c.section, c.key), c.value) << c.section << "/" << c.key;
        // readString() gives "" for a missing key, which looks the same as a key with an empty
        // value, so presence has to be asked for separately.
        EXPECT_EQ(ini.hasKey(c.section, c.key), c.present) << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, WritingReplacesInPlaceOrAppends) {
    // Holds a repeated key, an entry without "=" and a second General in capitals, so a write that
    // picks the wrong match, or moves an entry, shows up in the normal form.
    const std::string file = "[General]\nOHL=3\nohl=4\nloose\n[Other]\nx=1\n[GENERAL]\nz=0\n";
    struct Write {
        const char* section;
        const char* key;
        const char* value;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::string normal;
    };
    const Case cases[] = {
        {"existing key replaced in place, writer's spelling",
         {{"general", "Ohl", "15"}},
         "[General]\nOhl=15\nohl=4\nloose\n\n[Other]\nx=1\n\n[GENERAL]\nz=0\n\n"},
        {"new key appended to the first section of that name",
         {{"GENERAL", "UseLOD", "0"}, {"general", "OWL", "0"}},
         "[General]\nOHL=3\nohl=4\nloose\nUseLOD=0\nOWL=0\n\n[Other]\nx=1\n\n[GENERAL]\nz=0\n\n"},
        {"an entry without '=' is no key to replace",
         {{"General", "loose", "1"}},
         "[General]\nOHL=3\nohl=4\nloose\nloose=1\n\n[Other]\nx=1\n\n[GENERAL]\nz=0\n\n"},
        {"new section appended at the end",
         {{"Packages", "2MACVST", "1.2"}, {"packages", "2macvst", "1.3"}},
         "[General]\nOHL=3\nohl=4\nloose\n\n[Other]\nx=1\n\n[GENERAL]\nz=0\n\n[Packages]\n2macvst=1.3\n\n"},
        {"empty value written",
         {{"Other", "x", ""}},
         "[General]\nOHL=3\nohl=4\nloose\n\n[Other]\nx=\n\n[GENERAL]\nz=0\n\n"},
    };
    for (const auto& c : cases) {
        // A fresh load for each case, since the writes change the object; within one case the
        // writes build on each other, as when the second write to Packages finds the section that
        // the first one made.
        IniFile ini = load(file);
        for (const auto& w : c.writes)
            ini.writeString(w.section, w.key, w.value);
        EXPECT_EQ(ini.normalForm(), c.normal) << c.name;
    }
}

TEST_F(IniFileTest, AValueReadsTheSameBeforeAndAfterAWriteBack) {
    IniFile ini = load("[Packages]\n");
    // Blanks, tabs and line ends around a value would be lost at the next load. Trimming them
    // already in the write keeps the value in memory equal to the one read back later; a line end
    // kept inside the file would also split the entry.
    ini.writeString("Packages", "A", " 1.0 ");
    ini.writeString("Packages", "B", "\t2 beta\r\n");
    EXPECT_EQ(ini.readString("Packages", "A"), "1.0");
    EXPECT_EQ(ini.readString("Packages", "B"), "2 beta");
    ini.updateFile();
    IniFile again(path());
    EXPECT_EQ(again.readString("Packages", "A"), "1.0");
    EXPECT_EQ(again.readString("Packages", "B"), "2 beta");
}

TEST_F(IniFileTest, DeletingRemovesOnlyTheFirstMatch) {
    IniFile ini = load("[General]\nCID=abc\ncid=def\nx=1\n");
    // "CID" and "cid" are the same key to a lookup. Removing the first uncovers the second, so a
    // read after this would give "def" and not a missing key.
    ini.deleteKey("general", "Cid");
    EXPECT_EQ(ini.normalForm(), "[General]\ncid=def\nx=1\n\n");
    // Deleting from a missing section, or a missing key, does nothing: neither an error nor a new
    // empty section follows.
    ini.deleteKey("Missing", "x");
    ini.deleteKey("General", "missing");
    EXPECT_EQ(ini.normalForm(), "[General]\ncid=def\nx=1\n\n");
}

TEST_F(IniFileTest, WriteBackKeepsTheEncodingAndItsMark) {
    // The source has CR LF line ends and a comment, the result has plain LF and no comment. What
    // survives the write-back is the encoding, not the layout.
    const std::string text = "; c\r\n[General]\r\nOHL=3\r\n";
    const std::string normal = "[General]\nOHL=15\n\n";
    struct Case {
        const char* name;
        std::string file;
        TextEncoding encoding;
        std::string written;
    };
    const Case cases[] = {
        {"no mark becomes UTF-8 with mark", text, TextEncoding::Utf8, kMark + normal},
        {"UTF-8 with mark", kMark + text, TextEncoding::Utf8, kMark + normal},
        {"UTF-16 LE", utf16Bytes(text, false), TextEncoding::Utf16LE, utf16Bytes(normal, false)},
        {"UTF-16 BE", utf16Bytes(text, true), TextEncoding::Utf16BE, utf16Bytes(normal, true)},
    };
    for (const auto& c : cases) {
        IniFile ini = load(c.file);
        EXPECT_EQ(ini.encoding(), c.encoding) << c.name;
        EXPECT_EQ(ini.readString("General", "OHL"), "3") << c.name;
        ini.writeString("General", "OHL", "15");
        ini.updateFile();
        EXPECT_EQ(readWholeFile(path()), c.written) << c.name;
    }
}

TEST_F(IniFileTest, NonAsciiTextSurvivesAUtf16RoundTrip) {
    // The literal is split after \x9F because the "e" that follows is a hex digit and would be
    // taken into the escape. The last character, U+1F3B5, lies beyond 16 bits, so UTF-16 needs the
    // pair D83C DFB5 for it.
    const std::string value = "Gr\xC3\xBC\xC3\x9F"
                              "e \xF0\x9F\x8E\xB5";
    IniFile first = load(utf16Bytes("[a]\n", false));
    first.writeString("a", "k", value);
    first.updateFile();
    IniFile second(path());
    EXPECT_EQ(second.encoding(), TextEncoding::Utf16LE);
    EXPECT_EQ(second.readString("a", "k"), value);
}

TEST_F(IniFileTest, AWriteBackWritesTheNormalFormEvenWithoutChanges) {
    const std::string messy =
        "junk before\n\n  [ Sec ]  \r\n; comment\r\n  a = 1  \r\nnoeq\r\n\r\n\t[Two]\t\nk\t=\tv";
    load(messy).updateFile();
    const std::string once = readWholeFile(path());
    EXPECT_EQ(once, kMark + "[Sec]\na=1\nnoeq\n\n[Two]\nk=v\n\n");
    // A second round trip changes nothing: the normal form is stable.
    IniFile again(path());
    again.updateFile();
    EXPECT_EQ(readWholeFile(path()), once);
}

TEST_F(IniFileTest, MissingFileIsEmptyAndCreatedByTheFirstWriteBack) {
    // Building the object for a missing file neither throws nor creates the file; UTF-8 is the
    // encoding it starts with.
    IniFile ini(path());
    EXPECT_EQ(ini.encoding(), TextEncoding::Utf8);
    EXPECT_EQ(ini.readString("Packages", "2MACVST"), "");
    EXPECT_FALSE(pathExists(path()));
    ini.writeString("Packages", "2MACVST", "1.2");
    ini.updateFile();
    EXPECT_EQ(readWholeFile(path()), kMark + "[Packages]\n2MACVST=1.2\n\n");
}

TEST_F(IniFileTest, UnreadableFileAndFailedWriteBackThrow) {
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0); // a folder where the file should be
    EXPECT_THROW(IniFile{path()}, FileError);

    // The missing parent folder is no error for the constructor, as the file merely does not
    // exist. It becomes one when the write-back has nowhere to put the file.
    IniFile elsewhere(dir_ + "/no/such/folder/x.ini");
    EXPECT_THROW(elsewhere.updateFile(), FileError);
}

} // namespace
} // namespace km
