// The connect: from a logged-in customer key to a filled download table with
// one package row per offered package. The window supplies the text fetches
// and its controls through the small interfaces below; everything else runs
// here, on the caller's thread.
#pragma once

#include "install/signed_releases.h"
#include "local/folders.h"
#include "session/service_requests.h"
#include "transfer/download_table.h"
#include "transfer/text_reply.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class IniFile;

// Shown when Connect is pressed with an empty key box; it names the copy and
// paste keys of the platform the manager runs on.
#if defined(__APPLE__)
inline constexpr const char* kNoKeyMessage = "Please copy (CMD+C) and paste (CMD+V) your customer key from "
                                             "your delivery email into the customer key box.";
#else
inline constexpr const char* kNoKeyMessage = "Please copy (Ctrl+C) and paste (Ctrl+V) your customer key from "
                                             "your delivery email into the customer key box.";
#endif

// Status texts of the connect, in the order they appear.
inline constexpr const char* kStatusVerifying = "Verifying identity";
inline constexpr const char* kStatusProductList = "Downloading product list";
inline constexpr const char* kStatusManifest = "Downloading manifest";
inline constexpr const char* kStatusReferences = "Downloading references";
inline constexpr const char* kStatusDescriptions = "Downloading descriptions";
inline constexpr const char* kStatusResolvingPrefix = "Resolving ";

// Shown instead of a summary when a catalogue request failed, followed by the
// client's error text: without the manifest, the package base URL or the
// descriptions nothing can be offered, and without the references the
// packages they name would have no address.
inline constexpr const char* kCatalogueFailedPrefix = "Could not get the package list: ";
inline constexpr const char* kReferencesFailedPrefix =
    "Could not get the package references, which give some packages their address: ";

// Listed: some line equals `id`, letter case ignored.
bool manifestLists(const std::vector<std::string>& manifest, std::string_view id);
// Mentioned: the lines joined by line breaks contain `text`, letter case respected.
bool manifestMentions(const std::vector<std::string>& manifest, std::string_view text);
// Appends the identifiers that the service's manifest implies but may leave out.
void completeManifest(std::vector<std::string>& manifest, bool aaxHostPresent);

// The manifest lines of a catalogue completed on another computer, as this
// one would have completed them: the AAX package only with an AAX host.
std::vector<std::string> manifestForThisComputer(std::vector<std::string> lines, bool aaxHostPresent);

// The description line belongs to `id` when it begins with "[I=" + id + "]".
bool descriptionBelongsTo(std::string_view line, std::string_view id);

struct ConnectCounts {
    int installs = 0; // entries made with kNotInstalled
    int updates = 0;  // entries made with kOtherVersionInstalled
    int dropped = 0;  // matches that found the table full
};

// The one-line summary that ends a connect.
std::string connectSummary(const ConnectCounts& counts);
// Its sentence for packages that found the table full.
std::string droppedPackagesText(int dropped);

// Fetches one text; never throws: a failure is an answer of its own, whose
// text() is "ERROR: " + message where a reader takes it as a reply.
class TextFetcher {
public:
    virtual ~TextFetcher() = default;
    virtual TextReply fetch(const std::string& url) = 0;
};

// The window's side of a connect.
class ConnectView {
public:
    virtual ~ConnectView() = default;
    virtual void showStatus(const std::string& text) = 0;   // the status line
    virtual void showCustomer(const std::string& text) = 0; // the login result line
    virtual void suspendRows() = 0;                         // before the first row is built
    virtual void resumeRows() = 0;                          // after the last one
    // Builds the row of table entry `index`; the entry is filled and its iState
    // holds `catalogueState`.
    virtual void createRow(int index, int catalogueState, const std::string& title) = 0;
};

struct ConnectResult {
    bool loggedIn = false;
    std::string userName;
    std::string userEmail;
    int entries = 0; // entries filled from index 0
    ConnectCounts counts;
    std::string summary; // empty after a failed login or catalogue
    // Why the catalogue could not be fetched (shown in the status line);
    // empty when it was. The table then holds no entry and no row was built.
    std::string failure;

    bool completed() const { return loggedIn && failure.empty(); }
    std::vector<std::string> descriptions; // the description line of each entry, by index
    // The maker's signed release list, checked and accepted; none when the
    // build pins no key.
    std::optional<SignedReleases> releases;
};

// What a connect works on. `catalogue.customerKey` is set by the caller; the
// connect replaces the package base URL and the references.
struct ConnectParts {
    CatalogueContext& catalogue;
    const Folders& folders;
    TextFetcher& fetcher;
    ConnectView& view;
    DownloadTable& table;           // reset by the caller
    std::unique_ptr<IniFile>& ilog; // holds the installation record while the table is built
};

// Logs in and, when the login succeeds, fetches the catalogue, saves the
// product list, fills the table and builds the rows, and shows the summary.
// A catalogue request that fails ends the connect at once with `failure`
// shown instead; the requests after it are not sent.
// Throws FileError (naming the file) when the installation record or the
// product list cannot be written; the rows built so far stay, `ilog` is empty
// again.
ConnectResult runConnect(const ConnectParts& parts);

// The same table and rows from catalogue lines already at hand (a portable
// download folder's), against the installation record, without a request.
// The manifest is taken as it is; `releases`, when given, proves the
// entries' archives. Throws FileError as runConnect does.
ConnectResult listCatalogue(const ConnectParts& parts, const std::vector<std::string>& manifest,
                            const std::vector<std::string>& descriptions,
                            std::optional<SignedReleases> releases = std::nullopt);

} // namespace km
