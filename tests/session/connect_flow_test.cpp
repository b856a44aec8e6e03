/*
 * Runs connect against a scripted service and checks the table, rows, status texts, files and
 * request order it leaves behind. The first tests pin the small pieces that connect builds on:
 * manifest completion, matching description lines to identifiers, the summary sentence and the
 * reply type. For the whole flow, a fixture wires a fake fetcher and a recording view around a
 * temporary data folder, and a test scripts its replies before calling connect(). The fetcher logs
 * each URL in the order asked, so a test can tell exactly where a connect stopped.
 */
#include "session/connect_flow.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/release_list.h"
#include "testkit/minisign_keys.h"
#include "testkit/reference_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

namespace km {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Manifest completion

struct CompletionCase {
    const char* label;
    std::vector<std::string> manifest;
    // Only decides whether 2MACAAX may be appended. An entry the service listed itself stays in
    // the manifest with either value.
    bool aaxHost;
    std::vector<std::string> expected;
};

// Makes gtest print the label when a case fails, not the bytes of the struct.
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.label;
}

class ManifestCompletion : public ::testing::TestWithParam<CompletionCase> {};

// completeManifest changes the vector in place, so the test works on a copy of the const
// parameter. Comparing whole vectors also proves that the service's own lines keep their place and
// spelling, with additions after them.
TEST_P(ManifestCompletion, AppendsInOrder) {
    const CompletionCase& c = GetParam();
    std::vector<std::string> manifest = c.manifest;
    completeManifest(manifest, c.aaxHost);
    EXPECT_EQ(manifest, c.expected);
}

// Two triggers are at work. A mention of 1MACAU brings 1MACAUX, 00DOCS and 00AS, and a mention of
// 2MACVST brings 2MACVSTX, plus 2MACAAX when the host is there. An identifier that is already
// listed is not added again: in ListedInOtherCase, 00docs keeps 00DOCS out, so just 1MACAUX and
// 00AS follow. The Everything case fixes the order of additions, with 00DOCS and 00AS last.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestCompletion,
    ::testing::Values(
        CompletionCase{"Empty", {}, true, {}},
        // Listed ignores letter case, mentioned respects it.
        CompletionCase{"LowerCaseListing", {"1macaux"}, true, {"1macaux"}},
        CompletionCase{
            "MentionInsideLongerLine", {"11MACAUQ"}, false, {"11MACAUQ", "1MACAUX", "00DOCS", "00AS"}},
        CompletionCase{"AudioUnit", {"1MACAU"}, false, {"1MACAU", "1MACAUX", "00DOCS", "00AS"}},
        CompletionCase{"VstWithoutAaxHost", {"2MACVST"}, false, {"2MACVST", "2MACVSTX"}},
        CompletionCase{"VstWithAaxHost", {"2MACVST"}, true, {"2MACVST", "2MACVSTX", "2MACAAX"}},
        CompletionCase{
            "AaxFromServiceWithoutHost", {"2MACAAX", "2MACVST"}, false, {"2MACAAX", "2MACVST", "2MACVSTX"}},
        CompletionCase{
            "AaxFromServiceWithHost", {"2MACAAX", "2MACVST"}, true, {"2MACAAX", "2MACVST", "2MACVSTX"}},
        CompletionCase{"LowerCaseVstIsNoMention", {"2macvst"}, true, {"2macvst"}},
        CompletionCase{"ListedInOtherCase",
                       {"1MACAU", "00docs", "2macvstx"},
                       true,
                       {"1MACAU", "00docs", "2macvstx", "1MACAUX", "00AS"}},
        CompletionCase{"LinesAreNotGlued", {"1MAC", "AU"}, true, {"1MAC", "AU"}},
        CompletionCase{"Everything",
                       {"1MACAU", "2MACVST"},
                       true,
                       {"1MACAU", "2MACVST", "1MACAUX", "2MACVSTX", "2MACAAX", "00DOCS", "00AS"}}),
    [](const auto& p) { return std::string(p.param.label); });

// The search runs over the lines joined by a newline, and sees the manifest as it stands at the
// call. That is why a needle that spans two lines can match, while one that wants a further "1"
// after the last line cannot.
TEST(ManifestMentions, SeesLinesAddedEarlier) {
    std::vector<std::string> manifest{"X"};
    EXPECT_FALSE(manifestMentions(manifest, "1MACAU"));
    manifest.push_back("1MACAUX");
    EXPECT_TRUE(manifestMentions(manifest, "1MACAU"));
    EXPECT_FALSE(manifestMentions(manifest, "X\n1MACAUX\n1"));
    EXPECT_TRUE(manifestMentions(manifest, "X\n1MACAUX"));
}

// ---------------------------------------------------------------------------
// Description lines

TEST(DescriptionBelongsTo, OnlyAnExactLeadingToken) {
    // The id is matched as the literal prefix "[I=" + id + "]", with letter case respected and
    // nothing allowed before it.
    struct Case {
        const char* line;
        const char* id;
        bool belongs;
    };
    // The closing bracket is what keeps "A" from matching "[I=AB]". An id may contain a bracket
    // itself, so "[I=A]B]" belongs to "A" here and would belong to "A]B" as well; a later test
    // relies on that.
    const Case cases[] = {
        {"[I=A][N=x]", "A", true}, {"[I=A]", "A", true},   {"[I=AB]", "A", false}, {"[I=A", "A", false},
        {"[I=a]", "A", false},     {" [I=A]", "A", false}, {"[i=A]", "A", false},  {"[N=x][I=A]", "A", false},
        {"[I=]rest", "", true},    {"[I=A]B]", "A", true}, {"", "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(descriptionBelongsTo(c.line, c.id), c.belongs) << c.line << " / " << c.id;
}

// ---------------------------------------------------------------------------
// Summary

TEST(ConnectSummary, Texts) {
    // Starts with the full stop because it follows directly on the last count in brackets.
    const std::string click = ". Click [Start Install] to proceed with download and installation.";
    struct Case {
        // Filled in the order installs, updates, dropped.
        ConnectCounts counts;
        std::string text;
    };
    // A count of zero leaves its bracket out, and the text is up-to-date only when installs and
    // updates are both zero. Dropped packages add their own sentence in either case, with singular
    // or plural chosen by the count.
    const Case cases[] = {
        {{0, 0, 0}, "Your installation is up-to-date."},
        {{2, 1, 0}, "New files are available! (INSTALLS: 2) (UPDATES: 1)" + click},
        {{0, 1, 0}, "New files are available! (UPDATES: 1)" + click},
        {{12, 0, 0}, "New files are available! (INSTALLS: 12)" + click},
        {{0, 0, 1}, "Your installation is up-to-date. 1 package could not be listed (the list holds 201)."},
        {{201, 0, 4},
         "New files are available! (INSTALLS: 201)" + click +
             " 4 packages could not be listed (the list holds 201)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connectSummary(c.counts), c.text);
}

// A failed fetch is told by its type; its text is the seed's "ERROR: " text.
// A reply is a reply, whatever it begins with.
TEST(TextReplyTest, AFailureIsToldByItsTypeAndReadsAsTheErrorText) {
    // error() gives the bare message and text() puts "ERROR: " before it, while reply() stays
    // empty so that a failure cannot be taken for content.
    const TextReply failed = TextReply::failure("HTTP/1.1 404 Not Found");
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.error(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(failed.reply(), "");
    EXPECT_EQ(failed.text(), "ERROR: HTTP/1.1 404 Not Found");
    // The same leading text, but served as a reply. Code that looked at text() to detect failures
    // would get this one wrong; failed() gets it right.
    const TextReply served = TextReply::of("ERROR: x");
    EXPECT_FALSE(served.failed());
    EXPECT_EQ(served.reply(), "ERROR: x");
    EXPECT_EQ(served.error(), "");
    EXPECT_EQ(served.text(), "ERROR: x");
}

// ---------------------------------------------------------------------------
// The whole connect with a scripted service

class ScriptedFetcher : public TextFetcher {
public:
    // Reply body by full URL. Assigning again replaces the earlier reply, which lets a test serve
    // a whole catalogue and then change one answer.
    std::map<std::string, std::string> replies;
    std::map<std::string, std::string> failures; // URL -> the error's message
    // Each URL asked for, in call order, including those that failed.
    std::vector<std::string> requested;

    TextReply fetch(const std::string& url) override {
        // Recorded before the lookup, so a request that fails still counts in the order checks.
        requested.push_back(url);
        // A scripted failure wins over a reply for the same URL, so a test can break one request
        // without removing its reply.
        if (auto failed = failures.find(url); failed != failures.end())
            return TextReply::failure(failed->second);
        auto it = replies.find(url);
        // An address nobody scripted fails like a missing page. A wrongly built URL therefore
        // shows up as a failure, not as an empty reply.
        return it == replies.end() ? TextReply::failure("HTTP/1.1 404 Not Found") : TextReply::of(it->second);
    }
};

struct RowCall {
    int index;
    // The catalogue state passed to the view, not the download state kept in the entry's dState.
    int state;
    std::string title;
    bool entryFilled; // the table entry was complete when the row was asked for
};

class RecordingView : public ConnectView {
public:
    // Keeps a reference, so the table must outlive the view.
    explicit RecordingView(const DownloadTable& table) : table_(table) {}

    std::vector<std::string> statuses;
    std::vector<std::string> customer;
    std::vector<RowCall> rows;
    int suspended = 0;
    int resumed = 0;
    // Starts true and is only ever lowered. One row created outside a suspension keeps it false to
    // the end.
    bool rowsWhileSuspended = true;

    void showStatus(const std::string& text) override { statuses.push_back(text); }
    void showCustomer(const std::string& text) override { customer.push_back(text); }
    void suspendRows() override { ++suspended; }
    void resumeRows() override { ++resumed; }
    void createRow(int index, int state, const std::string& title) override {
        // Reads the live table at the moment of the call. An entry that was filled after its row
        // was created would be caught here, whereas a check after the connect would miss it.
        const TqdDownload& e = table_[static_cast<std::size_t>(index)];
        rows.push_back({index, state, title, e.InUse && catalogueStateOf(e) == state && !e.dName.empty()});
        // Holds when exactly one suspension is open: with one suspend and no resume yet, 1 == 0 +
        // 1.
        rowsWhileSuspended = rowsWhileSuspended && suspended == resumed + 1;
    }

private:
    const DownloadTable& table_;
};

// Byte order mark of the saved text lists.
const std::string kMark = "\xEF\xBB\xBF";

// Ends with a slash because script and file names are joined straight onto it.
constexpr const char* kBase = "http://svc.test/";
constexpr const char* kPackages = "http://svc.test/packages/";

class ConnectFlowTest : public ::testing::Test {
protected:
    // Creates the data and installer folders, which the connect needs for its files, and sets the
    // key. Nothing is scripted yet, so each test must serve its own replies.
    ConnectFlowTest() {
        folders.data = dir.sub("data");
        folders.installer = folders.data + "/Installer";
        makeDirs(folders.installer);
        // The third value goes in front of the customer key in script requests: "KMGR" and "KEY1"
        // give EID=KMGRKEY1.
        catalogue.endpoints = Endpoints{kBase, "PUBLIC", "KMGR"};
        catalogue.customerKey = "KEY1";
    }

    // The last argument repeats the prefix and key set in the constructor. If either changes
    // there, this literal must change too, or the scripted URLs no longer match the requested
    // ones.
    std::string scriptUrl(int com) const { return customerScriptUrl(catalogue.endpoints, com, "KMGRKEY1"); }
    void serve(int com, const std::string& reply) { fetcher.replies[scriptUrl(com)] = reply; }
    void serveProducts(const std::string& reply) {
        fetcher.replies[publicFileUrl(catalogue.endpoints, "products.dat")] = reply;
    }
    // A customer who logs in, with the given manifest and description lines.
    void serveCatalogue(const std::string& manifest, const std::string& descriptions) {
        // Any reply beginning with OK logs in; the N and E tokens give the name and address shown
        // to the customer.
        serve(kRequestLogin, "OK[N=Ann Lee][E=ann@example.org]");
        serveProducts("Korvane\nblendQ6\n");
        serve(kRequestManifest, manifest);
        // One full address, which the test of a full connect expects to become the URL of 00DOCS.
        serve(kRequestReferences, "http://mirror.test/files/0DOCS.qxp3\n");
        serve(kRequestPackageBase, kPackages);
        serve(kRequestDescriptions, descriptions);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // connect reads it.
    void writeRecord(const std::string& text) { std::ofstream(folders.installRecordPath()) << text; }

    // The context, table and ilog are the fixture's own objects, so tests can inspect what the
    // connect left in them. Calling it twice in one test carries that state over.
    ConnectResult connect() { return runConnect({catalogue, folders, fetcher, view, *table, ilog}); }

    // Identifiers of the slots in use, in table order. Duplicates are kept, as tests depend on
    // them.
    std::vector<std::string> entryIds() const {
        std::vector<std::string> ids;
        for (const TqdDownload& e : *table)
            if (e.InUse)
                ids.push_back(e.dName);
        return ids;
    }

    // Declared first so that it is destroyed last, after the members that may still refer to files
    // inside it.
    test::TempDir dir;
    Folders folders;
    CatalogueContext catalogue;
    ScriptedFetcher fetcher;
    std::unique_ptr<DownloadTable> table = std::make_unique<DownloadTable>();
    // Must stay below table, because members are initialised in declaration order and this
    // initialiser dereferences the pointer.
    RecordingView view{*table};
    std::unique_ptr<IniFile> ilog;
};

// The manifest's two lines grow to five, as 1MACAU brings 1MACAUX, 00DOCS and 00AS. Of the six
// description lines, ZZZ is in no manifest line and the one starting with x does not begin with
// its token, so four remain. 00AS has no description and gets no entry.
TEST_F(ConnectFlowTest, FullConnectFillsTableAndRows) {
    serveCatalogue("0SD\n1MACAU\n", "[I=ZZZ][N=Unlisted][V=1][S=1 MB]\n"
                                    "[I=1MACAU][N=Korvane AU][V=3.1][S=20 MB]\n"
                                    "x[I=0SD][N=Not at start][V=1][S=1 MB]\n"
                                    "[I=00DOCS][N=Manual][V=2][S=5 MB]\n"
                                    "[I=0SD][N=Sounds][V=1.0][S=900 MB]\n"
                                    "[I=1MACAUX][N=Korvane AU X][V=3.1][S=21 MB]\n");

    const ConnectResult r = connect();

    EXPECT_THAT(fetcher.requested,
                ElementsAre(scriptUrl(kRequestLogin), publicFileUrl(catalogue.endpoints, "products.dat"),
                            scriptUrl(kRequestManifest), scriptUrl(kRequestReferences),
                            scriptUrl(kRequestPackageBase), scriptUrl(kRequestDescriptions)));
    // Spelled out once in full. The other checks build their URLs with the same helper as the
    // code, so they would not notice a change in its form.
    EXPECT_EQ(fetcher.requested[0], "http://svc.test/dld_main.php?COM=1&EID=KMGRKEY1");
    EXPECT_THAT(view.customer, ElementsAre("Logged in as Ann Lee (ann@example.org)"));
    const std::string summary =
        "New files are available! (INSTALLS: 4). Click [Start Install] to proceed with "
        "download and installation.";
    // The empty text clears the login status. Each package then has its own line, in the order of
    // the entries, and the summary comes last.
    EXPECT_THAT(view.statuses,
                ElementsAre("Verifying identity", "", "Downloading product list", "Downloading manifest",
                            "Downloading references", "Downloading descriptions", "Resolving Korvane AU",
                            "Resolving Manual", "Resolving Sounds", "Resolving Korvane AU X", summary));

    EXPECT_TRUE(r.loggedIn);
    EXPECT_EQ(r.userName, "Ann Lee");
    EXPECT_EQ(r.userEmail, "ann@example.org");
    EXPECT_EQ(r.entries, 4);
    EXPECT_EQ(r.summary, summary);
    EXPECT_EQ(view.suspended, 1);
    EXPECT_EQ(view.resumed, 1);
    // Together with the two counts above, this shows that all rows were made inside one suspend
    // and resume pair.
    EXPECT_TRUE(view.rowsWhileSuspended);

    // Description order, then manifest order.
    EXPECT_THAT(entryIds(), ElementsAre("1MACAU", "00DOCS", "0SD", "1MACAUX"));
    const DownloadTable& t = *table;
    // Three ways to an address are covered. 1MACAU goes through the download script with the plain
    // customer key, 00DOCS takes the address from the references, and the other two are the
    // package base plus identifier plus ".qxp3".
    EXPECT_EQ(t[0].URL, "http://svc.test/dld_maindl.php?CR=KEY1&DID=1MACAU");
    EXPECT_EQ(t[1].URL, "http://mirror.test/files/0DOCS.qxp3");
    EXPECT_EQ(t[2].URL, std::string(kPackages) + "0SD.qxp3");
    EXPECT_EQ(t[3].URL, std::string(kPackages) + "1MACAUX.qxp3");
    EXPECT_EQ(t[2].ProductName, "Sounds");
    EXPECT_EQ(t[2].Version, "1.0");
    // There is no install record yet, so each entry counts as not installed and waits to be
    // downloaded.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(catalogueStateOf(t[i]), kNotInstalled);
        EXPECT_EQ(t[i].dState, kPending);
        EXPECT_FALSE(t[i].Installed);
    }

    // An assert, since the lines below index into rows and would read past its end if fewer were
    // made.
    ASSERT_EQ(view.rows.size(), 4u);
    // The title is put together as name, version in brackets, then size.
    EXPECT_EQ(view.rows[0].title, "Korvane AU (3.1) 20 MB");
    EXPECT_EQ(view.rows[2].title, "Sounds (1.0) 900 MB");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(view.rows[i].index, i);
        EXPECT_TRUE(view.rows[i].entryFilled);
    }

    // The base URL and references stay in the context after the connect returns.
    EXPECT_EQ(catalogue.packageBaseUrl, kPackages);
    EXPECT_THAT(catalogue.references, ElementsAre("http://mirror.test/files/0DOCS.qxp3"));
    // The saved list starts with the byte order mark, followed by the served lines.
    EXPECT_EQ(readWholeFile(folders.productListPath()), kMark + "Korvane\nblendQ6\n");
    // The record is written even though nothing was installed before.
    EXPECT_TRUE(fileExists(folders.installRecordPath()));
    EXPECT_EQ(ilog, nullptr);
}

// Only a reply that begins with a capital OK logs in: lower case, a leading blank and any other
// text are refusals. The rest of the catalogue is served all the same, so a connect that carried
// on would be seen in the requests.
TEST_F(ConnectFlowTest, RefusedLoginStopsAfterTheLogin) {
    for (const std::string reply :
         {"Unknown customer key.", "ok[N=a][E=b]", " OK", "ERROR: Connection refused"}) {
        SCOPED_TRACE(reply);
        // Emptied by assignment. The recorded requests and replies of the previous round would
        // otherwise spoil the exact comparisons below.
        fetcher = ScriptedFetcher{};
        view.statuses.clear();
        view.customer.clear();
        serveCatalogue("0SD\n", "[I=0SD][N=Sounds][V=1][S=1 MB]\n");
        // Has to follow serveCatalogue, which scripts a successful login for the same URL.
        serve(kRequestLogin, reply);

        const ConnectResult r = connect();

        EXPECT_FALSE(r.loggedIn);
        EXPECT_TRUE(r.summary.empty());
        EXPECT_THAT(fetcher.requested, ElementsAre(scriptUrl(kRequestLogin)));
        // The customer sees the service's refusal word for word.
        EXPECT_THAT(view.customer, ElementsAre(reply));
        EXPECT_THAT(view.statuses, ElementsAre("Verifying identity", ""));
        EXPECT_EQ(view.suspended, 0);
        EXPECT_TRUE(entryIds().empty());
        // A refused login leaves the disk untouched. The folder is shared by all rounds, so a file
        // written in any of them would fail this.
        EXPECT_FALSE(pathExists(folders.productListPath()));
        EXPECT_FALSE(pathExists(folders.installRecordPath()));
    }
}

// Missing tokens read as empty text and do not refuse the login, hence the two blanks and the
// empty brackets. The empty manifest here is a valid reply, not a failure.
TEST_F(ConnectFlowTest, LoginWithoutTokens) {
    serveCatalogue("", "");
    serve(kRequestLogin, "OK");
    const ConnectResult r = connect();
    EXPECT_TRUE(r.loggedIn);
    EXPECT_THAT(view.customer, ElementsAre("Logged in as  ()"));
}

// Compares the version in the record with the one in the description for five packages, then
// follows the result into the table, the rows, the counts and the summary.
TEST_F(ConnectFlowTest, CatalogueStatesFromTheRecord) {
    writeRecord("[General]\nOther=kept\n[Packages]\nSAME=1.0\nCASE=1.0a\nEMPTY=\nOLD=0.9\n");
    serveCatalogue("SAME\nCASE\nEMPTY\nNEW\nOLD\n", "[I=SAME][N=s][V=1.0][S=]\n"
                                                    "[I=CASE][N=c][V=1.0A][S=]\n"
                                                    "[I=EMPTY][N=e][V=2][S=]\n"
                                                    "[I=NEW][N=n][V=1][S=]\n"
                                                    "[I=OLD][N=o][V=1.0][S=]\n");

    const ConnectResult r = connect();

    ASSERT_EQ(r.entries, 5);
    // 2 is installed, 1 an update, 0 not installed. SAME has equal versions. CASE differs only in
    // a letter's case (1.0a against 1.0A), which is enough for an update. EMPTY has a key without
    // a value and counts like NEW, which has no key at all. OLD goes from 0.9 to 1.0.
    const int expected[] = {2, 1, 0, 0, 1};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(catalogueStateOf((*table)[i]), expected[i]);
        EXPECT_EQ(view.rows[i].state, expected[i]);
        // The flag is set only when the versions agree; a package with an update waiting is not
        // marked as installed.
        EXPECT_EQ((*table)[i].Installed, expected[i] == 2);
    }
    // EMPTY and NEW are the installs, CASE and OLD the updates. SAME is counted in neither.
    EXPECT_EQ(r.counts.installs, 2);
    EXPECT_EQ(r.counts.updates, 2);
    EXPECT_EQ(r.summary,
              "New files are available! (INSTALLS: 2) (UPDATES: 2). Click [Start Install] to proceed "
              "with download and installation.");
    // The record is written back but keeps what it held.
    EXPECT_THAT(readWholeFile(folders.installRecordPath()), HasSubstr("Other=kept"));
}

// Duplicates in the manifest are not merged: one description line is used once for each manifest
// line it fits.
TEST_F(ConnectFlowTest, IdentifierListedTwiceGivesTwoEntries) {
    serveCatalogue("0SD\n0SD\n", "[I=0SD][N=Sounds][V=1][S=1 MB]\n");
    const ConnectResult r = connect();
    EXPECT_EQ(r.entries, 2);
    EXPECT_THAT(entryIds(), ElementsAre("0SD", "0SD"));
    EXPECT_EQ(r.counts.installs, 2);
}

// The first line fits "A]B" and also "A", since it begins with "[I=A]". It yields one entry for
// each of the three matching manifest lines, in manifest order, and only then does the second line
// yield C.
TEST_F(ConnectFlowTest, ALineThatBelongsToSeveralIdentifiersGivesTheirEntriesInManifestOrder) {
    serveCatalogue("A]B\nC\nA\nA]B\n", "[I=A]B][N=x][V=1][S=1 MB]\n[I=C][N=y][V=1][S=1 MB]\n");
    const ConnectResult r = connect();
    EXPECT_EQ(r.entries, 4);
    EXPECT_THAT(entryIds(), ElementsAre("A]B", "A", "A]B", "C"));
}

// Covers an empty reply and one that describes only an unknown package. Both are successful
// connects with nothing to offer, unlike the failed requests tested next, and both still write the
// record.
TEST_F(ConnectFlowTest, NothingMatchesGivesAnEmptyUpToDateCatalogue) {
    const char* descriptionReplies[] = {"", "[I=OTHER][N=x][V=1][S=1]\n"};
    for (const char* descriptions : descriptionReplies) {
        SCOPED_TRACE(descriptions);
        view.rows.clear();
        serveCatalogue("0SD\n", descriptions);
        const ConnectResult r = connect();
        EXPECT_TRUE(r.loggedIn);
        EXPECT_TRUE(r.completed());
        EXPECT_EQ(r.entries, 0);
        EXPECT_TRUE(view.rows.empty());
        EXPECT_TRUE(entryIds().empty());
        EXPECT_EQ(r.summary, "Your installation is up-to-date.");
        EXPECT_TRUE(fileExists(folders.installRecordPath()));
    }
}

// A catalogue request that fails is no empty catalogue: the connect ends at
// that request with the reason, no entry, no row and no summary.
TEST_F(ConnectFlowTest, AFailedCatalogueRequestEndsTheConnectWithItsReason) {
    struct Case {
        const char* what;
        // The request that is made to fail in this round.
        int com;
        std::string failure;
    };
    const std::string error = "HTTP/1.1 500 Internal Server Error";
    // The references have a message of their own, while the other three share one. The service's
    // error is appended unchanged.
    const std::vector<Case> cases = {
        {"manifest", kRequestManifest, "Could not get the package list: " + error},
        {"references", kRequestReferences,
         "Could not get the package references, which give some packages their address: " + error},
        {"package base URL", kRequestPackageBase, "Could not get the package list: " + error},
        {"descriptions", kRequestDescriptions, "Could not get the package list: " + error},
    };
    // The full sequence of a connect that goes well. Each round compares against the part of it up
    // to the failing request.
    const std::vector<std::string> order = {
        scriptUrl(kRequestLogin),       publicFileUrl(catalogue.endpoints, "products.dat"),
        scriptUrl(kRequestManifest),    scriptUrl(kRequestReferences),
        scriptUrl(kRequestPackageBase), scriptUrl(kRequestDescriptions)};
    // A download an earlier run left for resuming: nothing was offered, so
    // nothing tells that it is unusable.
    folders.staging = dir.sub("staging");
    makeDirs(folders.staging);
    // A half-finished download is two files, the bytes and an .info file beside them. Both must
    // survive.
    const std::string partial = folders.staging + "/0SD.qxp3.partial";
    writeFileAtomic(partial, "first bytes");
    writeFileAtomic(partial + ".info", "1\n100\n\"tag\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fetcher = ScriptedFetcher{};
        view.statuses.clear();
        view.rows.clear();
        serveCatalogue("00DOCS\n0SD\n",
                       "[I=0SD][N=Sounds][V=1][S=1 MB]\n[I=00DOCS][N=Manual][V=1][S=1 MB]\n");
        // The full catalogue stays scripted and the failure takes precedence, so only this one
        // request differs from a good connect.
        fetcher.failures[scriptUrl(c.com)] = error;

        const ConnectResult r = connect();

        EXPECT_TRUE(r.loggedIn);
        EXPECT_FALSE(r.completed());
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.summary, "");
        EXPECT_EQ(r.entries, 0);
        EXPECT_TRUE(view.rows.empty());
        EXPECT_TRUE(entryIds().empty());
        // Guards the call to back() below, which is undefined on an empty vector.
        ASSERT_FALSE(view.statuses.empty());
        EXPECT_EQ(view.statuses.back(), c.failure);
        // The requests keep their order and stop at the one that failed.
        const auto failed = std::find(order.begin(), order.end(), scriptUrl(c.com));
        // The range ends one past the failing URL so that it is included. For the manifest this
        // gives login, product list and manifest.
        EXPECT_EQ(fetcher.requested, std::vector<std::string>(order.begin(), failed + 1));
        EXPECT_EQ(ilog, nullptr);
        // Checked in each round, since the two files are written just once before the loop.
        EXPECT_TRUE(fileExists(partial));
        EXPECT_TRUE(fileExists(partial + ".info"));
    }
}

// Offers four packages more than there are slots and expects the surplus to be counted, not
// written past the end.
TEST_F(ConnectFlowTest, NeverMoreThanTheTableHolds) {
    std::string manifest;
    std::string descriptions;
    // With 201 slots this makes 205 packages, P1000 to P1204.
    const int offered = kTableSize + 4;
    for (int i = 0; i < offered; ++i) {
        const std::string id = std::string("P").append(std::to_string(1000 + i));
        manifest += id + "\n";
        descriptions += "[I=" + id + "][N=n" + std::to_string(i) + "][V=1][S=1 MB]\n";
    }
    serveCatalogue(manifest, descriptions);

    const ConnectResult r = connect();

    EXPECT_EQ(r.entries, kTableSize);
    // Packages that found no slot are left out of the installs and appear only in the dropped
    // count.
    EXPECT_EQ(r.counts.installs, kTableSize);
    EXPECT_EQ(r.counts.dropped, 4);
    ASSERT_EQ(view.rows.size(), static_cast<std::size_t>(kTableSize));
    EXPECT_EQ(view.rows.back().index, kTableSize - 1);
    // Slot i holds P followed by 1000 + i, so the last slot, 200, holds P1200.
    EXPECT_EQ((*table)[kTableSize - 1].dName, "P1200");
    EXPECT_EQ(view.statuses.back(), r.summary);
    EXPECT_THAT(r.summary, HasSubstr("(INSTALLS: 201)"));
    EXPECT_THAT(r.summary, HasSubstr("4 packages could not be listed"));
    // The last status before the summary names the last package that fit.
    EXPECT_EQ(view.statuses[view.statuses.size() - 2], "Resolving n200");
}

// Unlike the catalogue requests, the product list may fail without ending the connect. The file
// from an earlier run must then stay as it was.
TEST_F(ConnectFlowTest, FailedProductListKeepsTheEarlierCopy) {
    writeFileAtomic(folders.productListPath(), kMark + "earlier\n");
    serveCatalogue("", "");
    // Without a script the address answers with a 404 failure.
    fetcher.replies.erase(publicFileUrl(catalogue.endpoints, "products.dat"));

    const ConnectResult r = connect();

    EXPECT_TRUE(r.loggedIn);
    EXPECT_EQ(readWholeFile(folders.productListPath()), kMark + "earlier\n");
    // The connect itself goes on.
    EXPECT_EQ(fetcher.requested.size(), 6u);

    // On saving, the CR LF becomes a plain newline and the unfinished last line gets one, giving
    // "fresh" and "list" on a line each.
    serveProducts("fresh\r\nlist");
    connect();
    EXPECT_EQ(readWholeFile(folders.productListPath()), kMark + "fresh\nlist\n");
}

// A failed fetch of the product list is tolerated, but a failed write ends the connect with an
// exception that carries the path.
TEST_F(ConnectFlowTest, UnwritableProductListStopsWithItsName) {
    serveCatalogue("0SD\n", "[I=0SD][N=Sounds][V=1][S=1 MB]\n");
    // Puts a folder that is not empty where the file should go, so the file can neither be opened
    // nor moved into place.
    makeDirs(folders.productListPath() + "/in-the-way");
    try {
        connect();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), folders.productListPath());
        EXPECT_THAT(e.what(), HasSubstr("product.dat"));
    }
    // Login and product list only: the write is tried right after its fetch, before the manifest
    // is asked for.
    EXPECT_EQ(fetcher.requested.size(), 2u);
    EXPECT_TRUE(view.rows.empty());
}

// With the installer folder gone the install record cannot be written. This happens after the
// package base URL is fetched and before any row work starts, so the view is never suspended.
TEST_F(ConnectFlowTest, UnwritableRecordStopsWithItsName) {
    serveCatalogue("0SD\n", "[I=0SD][N=Sounds][V=1][S=1 MB]\n");
    removeTree(folders.installer);
    try {
        connect();
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("installed.dat"));
    }
    // Stopped before the descriptions.
    EXPECT_EQ(fetcher.requested.size(), 5u);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(view.suspended, 0);
    // The handle stays empty when the connect leaves by an exception.
    EXPECT_EQ(ilog, nullptr);
}

// With release keys pinned: the signed list comes right after the manifest,
// proves the entries' archives, and a list that fails ends the connect as a
// failed catalogue does.
TEST_F(ConnectFlowTest, APinnedKeyAddsTheSignedListAfterTheManifest) {
    const test::MinisignKey maker;
    // Setting a public key is what switches the signed list on. The other tests leave it empty and
    // see no such requests.
    catalogue.endpoints.releaseKeys = maker.publicKey();
    // 00DOCS is not in the served manifest, but completion adds it because of 1MACAU. That gives a
    // second entry which the release list does not cover.
    serveCatalogue("1MACAU\n",
                   "[I=1MACAU][N=Korvane AU][V=3.1][S=20 MB]\n[I=00DOCS][N=Manual][V=2][S=5 MB]\n");
    ReleaseList list;
    list.serial = 9;
    list.expires = "2099-01-01T00:00:00Z";
    // Only 1MACAU in version 3.1 is published.
    list.packages = {{"1MACAU", "3.1", std::string(64, 'c'), 1234}};
    const std::string text = releaseListText(list);
    const std::string listUrl = publicFileUrl(catalogue.endpoints, "releases.json");
    const std::string signatureUrl = publicFileUrl(catalogue.endpoints, "releases.json.minisig");
    fetcher.replies[listUrl] = text;
    // The signature covers the exact served text, so it has to be made anew whenever the text
    // changes.
    fetcher.replies[signatureUrl] = maker.sign(text);

    const ConnectResult r = connect();
    ASSERT_TRUE(r.completed()) << r.failure;
    EXPECT_THAT(fetcher.requested,
                ElementsAre(scriptUrl(kRequestLogin), publicFileUrl(catalogue.endpoints, "products.dat"),
                            scriptUrl(kRequestManifest), listUrl, signatureUrl, scriptUrl(kRequestReferences),
                            scriptUrl(kRequestPackageBase), scriptUrl(kRequestDescriptions)));
    ASSERT_EQ(r.entries, 2);
    // With a key pinned, each entry requires a release, listed or not. Only the listed one also
    // has an archive to check against.
    EXPECT_TRUE((*table)[0].Release.required);
    ASSERT_TRUE((*table)[0].Release.archive);
    EXPECT_EQ((*table)[0].Release.archive->size, 1234);
    EXPECT_TRUE((*table)[1].Release.required);
    EXPECT_FALSE((*table)[1].Release.archive) << "00DOCS 2 is not published";
    // The accepted serial is kept on disk, which is what the next connect measures a list against.
    EXPECT_EQ(readWholeFile(folders.data + "/releases.serial"), "9\n");

    // The same list once more is fine; an older one is a rollback.
    list.serial = 8;
    const std::string older = releaseListText(list);
    fetcher.replies[listUrl] = older;
    // Signed with the right key, so the lower serial is the only thing left to refuse.
    fetcher.replies[signatureUrl] = maker.sign(older);
    fetcher.requested.clear();
    view.statuses.clear();
    // The slots still hold the first connect's entries, which would make the check for an empty
    // table fail.
    for (TqdDownload& e : *table)
        e.reset();
    const ConnectResult refused = connect();
    const std::string line = "The release list is refused: its serial 8 is lower than 9, which this computer "
                             "accepted before (a rollback)";
    EXPECT_EQ(refused.failure, line);
    EXPECT_EQ(view.statuses.back(), line);
    EXPECT_EQ(refused.entries, 0);
    EXPECT_TRUE(entryIds().empty());
    EXPECT_EQ(fetcher.requested.back(), signatureUrl) << "nothing is asked after the list";
    // A refused list must not lower the stored serial, or the older list would be accepted on the
    // next try.
    EXPECT_EQ(readWholeFile(folders.data + "/releases.serial"), "9\n");
}

} // namespace
} // namespace km
