/*
 * Runs the window test classes, which register by name before main() starts. One QApplication
 * serves them all. An optional class name is taken off the command line, the other arguments go to
 * QTest::qExec() for each class run, and the failures are added up into the exit code.
 */
#include "tests/app/window_test_registry.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace km::test {

namespace {
std::map<std::string, WindowTestFactory>& registry() {
    // Created on first use, so it exists for static initialisers in other files, whatever order
    // they run in.
    static std::map<std::string, WindowTestFactory> tests;
    return tests;
}
} // namespace

bool registerWindowTest(const char* name, WindowTestFactory factory) {
    registry()[name] = std::move(factory);
    return true;
}

} // namespace km::test

// km_window_tests [TestClass] [QtTest options...]
int main(int argc, char** argv) {
    // Has to come before QApplication, which reads it when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::vector<char*> args{argv[0]};
    std::string only;
    int first = 1;
    if (argc > 1 && argv[1][0] != '-') {
        only = argv[1];
        first = 2;
    }
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);

    auto& tests = km::test::registry();
    if (!only.empty() && !tests.count(only)) {
        std::fprintf(stderr, "no test class %s\n", only.c_str());
        return 2;
    }
    int failures = 0;
    for (auto& [name, factory] : tests) {
        if (!only.empty() && name != only)
            continue;
        auto test = factory();
        failures += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}
