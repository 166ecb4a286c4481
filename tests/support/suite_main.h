#pragma once

// Force-included into every source of a grouped test executable (tests/CMakeLists.txt): one
// executable per test folder holds all its suites, and CTest runs each suite by name
// (`<folder executable> <suite> [QTest options]`). The suite files keep Qt's own
// QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN lines; these definitions turn them from
// a main() into a registration under the suite file's name without its extension (what CMake
// passes), with the same application object and set-up Qt's macros would make. The file name
// comes from __FILE__: a name handed in with -D would keep the compiler from using the
// precompiled header this file is part of.

#include <QtTest/QTest>

namespace orva::test {

using SuiteMain = int (*)(int argc, char **argv);

struct SuiteRegistration final
{
    // Registers main under the name of sourceFile without folders and extension.
    SuiteRegistration(const char *sourceFile, SuiteMain main);
};

}  // namespace orva::test

#define ORVA_TEST_SUITE_MAIN(TestObject, ...)                                                                          \
    namespace {                                                                                                        \
    int orvaSuiteMain_##TestObject(int argc, char *argv[])                                                             \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }                                                                                                                  \
    const ::orva::test::SuiteRegistration orvaSuiteRegistration_##TestObject(__FILE__, orvaSuiteMain_##TestObject);    \
    }

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN
#define QTEST_MAIN(TestObject) ORVA_TEST_SUITE_MAIN(TestObject, QTEST_MAIN_SETUP())
#define QTEST_GUILESS_MAIN(TestObject) ORVA_TEST_SUITE_MAIN(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define QTEST_APPLESS_MAIN(TestObject) ORVA_TEST_SUITE_MAIN(TestObject)
