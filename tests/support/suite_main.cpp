// main() of a grouped test executable: runs the one suite named by the first argument, with the
// remaining arguments handed to QTest as if the suite were its own executable.

#include "support/suite_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace orva::test {
namespace {

std::map<std::string, SuiteMain> &suites()
{
    static std::map<std::string, SuiteMain> all;
    return all;
}

}  // namespace

SuiteRegistration::SuiteRegistration(const char *sourceFile, SuiteMain main)
{
    std::string name(sourceFile);
    name.erase(0, name.find_last_of('/') + 1);
    name.erase(std::min(name.find('.'), name.size()));
    if (!suites().emplace(name, main).second) {
        std::fprintf(stderr, "two test suites are named %s\n", name.c_str());
        std::abort();
    }
}

}  // namespace orva::test

int main(int argc, char **argv)
{
    const auto &suites = orva::test::suites();
    const auto found = argc > 1 ? suites.find(argv[1]) : suites.end();
    if (found == suites.end()) {
        std::fprintf(stderr, "usage: %s <suite> [QTest options]\nsuites:\n", argc > 0 ? argv[0] : "tests");
        for (const auto &[name, main] : suites) {
            std::fprintf(stderr, "  %s\n", name.c_str());
        }
        return 2;
    }
    // The suite's name stands as its argv[0], so the application name is the one the suite had
    // as its own executable (its file's name, the executable's name before).
    return found->second(argc - 1, argv + 1);
}
