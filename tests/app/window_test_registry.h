// The window test classes register here; the test program runs one class
// (named as its first argument) or all of them.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace km::test {

using WindowTestFactory = std::function<std::unique_ptr<QObject>()>;
bool registerWindowTest(const char* name, WindowTestFactory factory);

} // namespace km::test

#define KM_WINDOW_TEST(Class)                                                                                \
    static const bool registered##Class =                                                                    \
        ::km::test::registerWindowTest(#Class, [] { return std::unique_ptr<QObject>(new Class); });
