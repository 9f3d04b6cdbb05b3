// The console frame's option readers.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(ConsoleFrame, OptionReaders)
{
    std::vector<std::string> words = {"ksagent", "-url", "-u", "http://x", "-c", "-f", "out.txt", "-t"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    const int argc = int(argv.size());
    struct Case {
        const char *opt;
        const char *value; // nullptr: none
        int set;
    };
    const Case cases[] = {
        {"-u", "http://x", 1},   {"-f", "out.txt", 1}, {"-c", "-f", 1}, // a flag's next word is its "value"
        {"-t", nullptr, 1},                                             // last: no value
        {"-x", nullptr, 0},      {"-U", nullptr, 0},                    // case-sensitive
        {"ksagent", nullptr, 0},                                        // argv[0] is not looked at
        {"-url", "-u", 1},
    };
    for (const Case &c : cases) {
        const char *v = zmArgGetValue(argc, argv.data(), c.opt);
        EXPECT_EQ(v ? std::string(v) : "<none>", c.value ? c.value : "<none>") << c.opt;
        EXPECT_EQ(zmArgIsSet(argc, argv.data(), c.opt), c.set) << c.opt;
    }
    // The first match wins.
    std::string a0 = "ksagent", a1 = "-x", a2 = "-s", a3 = "one", a4 = "-s", a5 = "two";
    char *twice[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data()};
    EXPECT_STREQ(zmArgGetValue(6, twice, "-s"), "one");
}

} // namespace
