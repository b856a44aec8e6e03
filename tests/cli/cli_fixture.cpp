#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/settings.h"

#include <cstdlib>
#include <thread>

namespace km::test {

// Replaces the whole package list. An identifier absent from `faults` gets an empty fault text,
// and only the VST's version can be chosen.
void CliUser::useCatalogue(const std::map<std::string, std::string>& faults, std::string vstVersion) {
    auto faultsOf = [&](const std::string& id) {
        auto it = faults.find(id);
        return it == faults.end() ? std::string() : it->second;
    };
    // Tests repeat these sizes, seeds and texts as expected values, for example noise(6000, 1) for
    // the kick, so a change here has to be made there too. The "2 MB" labels are not computed from
    // the contents.
    packages_ = {
        {"0SD",
         "Korvane Sounds",
         "1.0.0",
         "2 MB",
         {{"Sounds/Kit1/Kick.WAV", noise(6000, 1)}, {"kv3.ini", "[Sound]\nKit=1\n"}},
         std::nullopt,
         faultsOf("0SD")},
        {"1KORVAU",
         "Korvane AU",
         "1.0.0",
         "3 MB",
         {{"Korvane.component/Contents/MacOS/Korvane", noise(1'000'000, 2)}},
         std::nullopt,
         faultsOf("1KORVAU")},
        {"2KORVST",
         "Korvane VST",
         vstVersion,
         "1 MB",
         {{"Korvane.vst/Contents/MacOS/Korvane", noise(5000, 3)}},
         std::nullopt,
         faultsOf("2KORVST")},
        {"00DOCS",
         "Korvane Manual",
         "1.0.0",
         "1 MB",
         {{"Documentation/Manual.PDF", noise(3000, 4)}},
         std::nullopt,
         faultsOf("00DOCS")},
    };
}

// An empty list still writes the section header, which replaces an earlier record with one that
// names no package.
void CliUser::writeRecord(const std::vector<std::pair<std::string, std::string>>& installed) {
    std::string text = "[Packages]\n";
    for (const auto& [id, version] : installed)
        text += id + "=" + version + "\n";
    // This may run before the first start() has made the home, so the folder is created here.
    makeDirs(installer());
    writeFileAtomic(recordPath(), text);
}

std::unique_ptr<CliProcess> CliUser::start(const std::vector<std::string>& args,
                                           std::map<std::string, std::string> environment, bool terminal,
                                           const std::string& program, bool terminalInput) {
    if (!service_ && !serverBase_) {
        if (packages_.empty())
            useCatalogue();
        CatalogueBuilder builder(tmp_.sub("catalogue"));
        TestCustomer customer{kCustomerKey, "Casey Tester", "casey@example.test", {}, {}};
        for (const TestPackage& p : packages_) {
            customer.packages.push_back(p.id);
            builder.package(p);
        }
        customer.overrides = replies_;
        if (manifest_)
            customer.packages = *manifest_;
        if (loginReply_)
            customer.overrides[1] = *loginReply_;
        customer.silent = silent_;
        customer.faults = requestFaults_;
        builder.customer(customer);
        for (const auto& [name, file] : publicFiles_)
            builder.publicFile(name, file.first, file.second);
        service_ = std::make_unique<ReferenceService>(builder.write(), settings::publicFolder());
    }
    makeDirs(home());
    makeDirs(tmp_.sub("output"));
    std::map<std::string, std::string> env = {
        {"HOME", home()},
        {"XDG_CONFIG_HOME", home() + "/.config"},
        {"XDG_DATA_HOME", home() + "/.local/share"},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"KM_TEST_SERVER_BASE", serverBase_ ? *serverBase_ : service_->baseUrl()},
        {"KM_TEST_KEY_STORE", keyStorePath()},
        {"KM_TEST_SYSTEM_FOLDERS", systemFolder()},
        {"KM_CUSTOMER_KEY", ""}};
    // A terminal of a known type, whatever the test's own is (CI has none).
    if (terminal)
        env["TERM"] = "xterm";
    // Under the leak checker a run's standard error must stay the program's
    // own: the list of suppressions it used is not printed.
    if (const char* lsan = std::getenv("LSAN_OPTIONS"); lsan != nullptr && *lsan != '\0')
        env["LSAN_OPTIONS"] = std::string(lsan) + ":print_suppressions=0";
    for (auto& [name, value] : environment)
        env[name] = value;
    std::vector<std::string> argv{program.empty() ? std::string(KM_CLI_TEST_HOST) : program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<CliProcess>(argv, env, tmp_.sub("output"), terminal, terminalInput);
}

CliResult CliUser::run(const std::vector<std::string>& args, std::map<std::string, std::string> environment) {
    auto process = start(args, std::move(environment));
    auto status = process->wait(std::chrono::minutes(1));
    // A timeout fails the test without ending it, and the caller then sees status -1 with the
    // output so far.
    EXPECT_TRUE(status.has_value()) << "the command did not end within a minute";
    return {status.value_or(-1), process->out(), process->err()};
}

} // namespace km::test
