#include "session/connect_flow.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/text_codec.h"
#include "local/text_rules.h"
#include "session/release_fetch.h"
#include "transfer/partial_download.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace km {

namespace {

constexpr std::string_view kAaxPackage = "2MACAAX";

void appendUnlisted(std::vector<std::string>& manifest, std::string_view id, bool condition) {
    if (condition && !manifestLists(manifest, id))
        manifest.emplace_back(id);
}

// Suspends row layout for the lifetime of the object, also when building throws.
class RowBuildScope {
public:
    explicit RowBuildScope(ConnectView& view) : view_(view) { view_.suspendRows(); }
    ~RowBuildScope() { view_.resumeRows(); }
    RowBuildScope(const RowBuildScope&) = delete;
    RowBuildScope& operator=(const RowBuildScope&) = delete;

private:
    ConnectView& view_;
};

void fillEntry(TqdDownload& entry, const std::string& id, const std::string& name, const std::string& version,
               const std::string& url, int state) {
    entry.ProductName = name;
    entry.dState = kPending;
    entry.URL = url;
    entry.dName = id;
    entry.Version = version;
    entry.iState = state;
    entry.Installed = (state == kThisVersionInstalled);
    entry.Refusal.clear();
    entry.InUse = true;
}

} // namespace

bool manifestLists(const std::vector<std::string>& manifest, std::string_view id) {
    return std::any_of(manifest.begin(), manifest.end(),
                       [id](const std::string& line) { return equalsIgnoringCase(line, id); });
}

bool manifestMentions(const std::vector<std::string>& manifest, std::string_view text) {
    std::string joined;
    for (const std::string& line : manifest) {
        joined += line;
        joined += '\n';
    }
    return joined.find(text) != std::string::npos;
}

void completeManifest(std::vector<std::string>& manifest, bool aaxHostPresent) {
    // Each test sees the lines the tests before it added.
    appendUnlisted(manifest, "1MACAUX", manifestMentions(manifest, "1MACAU"));
    appendUnlisted(manifest, "2MACVSTX", manifestMentions(manifest, "2MACVST"));
    appendUnlisted(manifest, kAaxPackage, manifestMentions(manifest, "2MACVST") && aaxHostPresent);
    appendUnlisted(manifest, "00DOCS", manifestMentions(manifest, "1MACAU"));
    appendUnlisted(manifest, "00AS", manifestMentions(manifest, "1MACAU"));
}

std::vector<std::string> manifestForThisComputer(std::vector<std::string> lines, bool aaxHostPresent) {
    if (!aaxHostPresent)
        std::erase_if(lines, [](const std::string& line) { return equalsIgnoringCase(line, kAaxPackage); });
    return lines;
}

bool descriptionBelongsTo(std::string_view line, std::string_view id) {
    constexpr std::string_view open = "[I=";
    return line.size() >= open.size() + id.size() + 1 && line.substr(0, open.size()) == open &&
           line.substr(open.size(), id.size()) == id && line[open.size() + id.size()] == ']';
}

std::string droppedPackagesText(int dropped) {
    return std::to_string(dropped) + (dropped == 1 ? " package" : " packages") +
           " could not be listed (the list holds " + std::to_string(kTableSize) + ").";
}

std::string connectSummary(const ConnectCounts& counts) {
    std::string text;
    if (counts.installs == 0 && counts.updates == 0) {
        text = "Your installation is up-to-date.";
    } else {
        text = "New files are available!";
        if (counts.installs > 0)
            text += " (INSTALLS: " + std::to_string(counts.installs) + ")";
        if (counts.updates > 0)
            text += " (UPDATES: " + std::to_string(counts.updates) + ")";
        text += ". Click [Start Install] to proceed with download and installation.";
    }
    if (counts.dropped > 0)
        text.append(" ").append(droppedPackagesText(counts.dropped));
    return text;
}

namespace {

// The customer script answers by request code; each request carries the key.
class CustomerRequests {
public:
    explicit CustomerRequests(const ConnectParts& parts)
        : parts_(parts), eid_(parts.catalogue.endpoints.clientPrefix + parts.catalogue.customerKey) {}
    TextReply operator()(int com) const {
        return parts_.fetcher.fetch(customerScriptUrl(parts_.catalogue.endpoints, com, eid_));
    }

private:
    const ConnectParts& parts_;
    const std::string eid_;
};

// Login: the customer line shows who is logged in, or the service's refusal.
void logIn(const ConnectParts& parts, const CustomerRequests& request, ConnectResult& result) {
    ConnectView& view = parts.view;
    view.showStatus(kStatusVerifying);
    // A failed login shows its "ERROR: " text like any refusal.
    const std::string login = request(kRequestLogin).text();
    result.loggedIn = isLoginOk(login);
    if (result.loggedIn) {
        result.userName = ExtractToken('N', login);
        result.userEmail = ExtractToken('E', login);
        view.showCustomer("Logged in as " + result.userName + " (" + result.userEmail + ")");
    } else {
        view.showCustomer(login);
    }
    view.showStatus({});
}

// A catalogue request that failed ends the connect: the reason goes into `result`.
bool failedRequest(const TextReply& reply, std::string_view prefix, ConnectResult& result) {
    if (!reply.failed())
        return false;
    result.failure = std::string(prefix) + reply.error();
    return true;
}

// Fetch: the product list (saved), the manifest, the references and the
// package base URL. Returns the completed manifest, or nothing with
// `result.failure` set when a request failed.
std::vector<std::string> fetchCatalogue(const ConnectParts& parts, const CustomerRequests& request,
                                        ConnectResult& result) {
    CatalogueContext& catalogue = parts.catalogue;
    ConnectView& view = parts.view;
    view.showStatus(kStatusProductList);
    const TextReply productList = parts.fetcher.fetch(publicFileUrl(catalogue.endpoints, "products.dat"));
    // A failed request keeps the copy saved by an earlier connect.
    if (!productList.failed())
        writeFileAtomic(parts.folders.productListPath(), textListBytes(splitLines(productList.reply())));

    view.showStatus(kStatusManifest);
    const TextReply manifestReply = request(kRequestManifest);
    if (failedRequest(manifestReply, kCatalogueFailedPrefix, result))
        return {};
    std::vector<std::string> manifest = splitLines(manifestReply.reply());
    completeManifest(manifest, parts.folders.aaxHostPresent);

    // With keys pinned, nothing is offered unless the maker's list holds.
    try {
        result.releases = fetchSignedReleases(parts.fetcher, catalogue, parts.folders.data);
    } catch (const ReleaseListRefused& refused) {
        result.failure = refused.what();
        return {};
    }

    const TextReply references = request(kRequestReferences);
    if (failedRequest(references, kReferencesFailedPrefix, result))
        return {};
    catalogue.references = splitLines(references.reply());

    view.showStatus(kStatusReferences);
    const TextReply packageBase = request(kRequestPackageBase);
    if (failedRequest(packageBase, kCatalogueFailedPrefix, result))
        return {};
    catalogue.packageBaseUrl = packageBase.reply();
    return manifest;
}

// The manifest's identifiers by text, so that a description line finds those
// it belongs to without a walk through the whole manifest (a catalogue of
// many thousand packages would take minutes).
class ManifestIndex {
public:
    explicit ManifestIndex(const std::vector<std::string>& manifest) : manifest_(manifest) {
        for (std::size_t i = 0; i < manifest.size(); ++i) {
            positions_[manifest[i]].push_back(i);
            lengths_.insert(manifest[i].size());
        }
    }

    // The identifiers `line` belongs to (descriptionBelongsTo), in manifest order.
    std::vector<std::string_view> belongingTo(std::string_view line) const {
        std::vector<std::size_t> found;
        constexpr std::string_view open = "[I=";
        if (line.starts_with(open)) {
            const std::string_view rest = line.substr(open.size());
            for (const std::size_t length : lengths_) {
                if (length >= rest.size())
                    break;
                if (rest[length] != ']')
                    continue;
                if (const auto it = positions_.find(rest.substr(0, length)); it != positions_.end())
                    found.insert(found.end(), it->second.begin(), it->second.end());
            }
            std::sort(found.begin(), found.end());
        }
        std::vector<std::string_view> ids;
        ids.reserve(found.size());
        for (const std::size_t i : found)
            ids.push_back(manifest_[i]);
        return ids;
    }

private:
    const std::vector<std::string>& manifest_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> positions_;
    std::set<std::size_t> lengths_;
};

// Rows: one table entry and one row per manifest identifier that a
// description line belongs to, in description order.
void buildRows(const ConnectParts& parts, const std::vector<std::string>& descriptions,
               const std::vector<std::string>& manifest, IniFile& ilog, ConnectResult& result) {
    ConnectView& view = parts.view;
    RowBuildScope building(view);
    const ManifestIndex manifestIndex(manifest);
    for (const std::string& line : descriptions) {
        for (const std::string_view idView : manifestIndex.belongingTo(line)) {
            const std::string id(idView);
            if (result.entries >= kTableSize) {
                ++result.counts.dropped;
                continue;
            }
            const std::string name = ExtractToken('N', line);
            const std::string version = ExtractToken('V', line);
            const std::string size = ExtractToken('S', line);
            view.showStatus(kStatusResolvingPrefix + name);

            const int state = catalogueState(ilog.readString(kRecordPackages, id), version);
            const int index = result.entries;
            TqdDownload& entry = parts.table[static_cast<std::size_t>(index)];
            fillEntry(entry, id, name, version, ResolvePackageURL(id, parts.catalogue), state);
            entry.Release = releaseProofFor(result.releases ? &*result.releases : nullptr, id, version);
            if (state == kNotInstalled)
                ++result.counts.installs;
            else if (state == kOtherVersionInstalled)
                ++result.counts.updates;

            view.createRow(index, state, name + " (" + version + ") " + size);
            result.descriptions.push_back(line);
            ++result.entries;
        }
    }
}

// The table from the manifest and the description lines, which
// `descriptionLines` gives once the record is open; it gives nothing (and sets
// `result.failure`) when they could not be had.
void fillTable(const ConnectParts& parts, const std::vector<std::string>& manifest,
               const std::function<std::optional<std::vector<std::string>>()>& descriptionLines,
               ConnectResult& result) {
    // Released in every ending; only a completed connect writes the file back.
    struct RecordHolder {
        std::unique_ptr<IniFile>& slot;
        ~RecordHolder() { slot.reset(); }
    } holder{parts.ilog};
    parts.ilog = std::make_unique<IniFile>(parts.folders.installRecordPath());
    IniFile& ilog = *parts.ilog;
    ilog.updateFile();

    const std::optional<std::vector<std::string>> descriptions = descriptionLines();
    if (!descriptions) {
        // Nothing was offered, so no partial download can be judged unusable.
        parts.view.showStatus(result.failure);
        return;
    }
    buildRows(parts, *descriptions, manifest, ilog, result);
    ilog.updateFile();
    if (result.releases)
        acceptReleases(*result.releases, parts.folders.data);
    // A run may be downloading: only the partials go, never a download's file.
    dropUnusablePartials(parts.folders.staging, parts.table, false);

    result.summary = connectSummary(result.counts);
    parts.view.showStatus(result.summary);
}

} // namespace

ConnectResult runConnect(const ConnectParts& parts) {
    const CustomerRequests request(parts);
    ConnectResult result;
    logIn(parts, request, result);
    if (!result.loggedIn)
        return result;

    const std::vector<std::string> manifest = fetchCatalogue(parts, request, result);
    if (!result.failure.empty()) {
        parts.view.showStatus(result.failure);
        return result;
    }
    fillTable(
        parts, manifest,
        [&]() -> std::optional<std::vector<std::string>> {
            parts.view.showStatus(kStatusDescriptions);
            const TextReply reply = request(kRequestDescriptions);
            if (failedRequest(reply, kCatalogueFailedPrefix, result))
                return std::nullopt;
            return splitLines(reply.reply());
        },
        result);
    return result;
}

ConnectResult listCatalogue(const ConnectParts& parts, const std::vector<std::string>& manifest,
                            const std::vector<std::string>& descriptions,
                            std::optional<SignedReleases> releases) {
    ConnectResult result;
    result.loggedIn = true;
    result.releases = std::move(releases);
    fillTable(
        parts, manifest, [&] { return std::optional<std::vector<std::string>>(descriptions); }, result);
    return result;
}

} // namespace km
