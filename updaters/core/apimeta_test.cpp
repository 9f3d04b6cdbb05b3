#include "updaters/core/apimeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "tests/support/metafiles.h"

namespace
{

// The agent updater's home is the agent home: the agent reads the files it
// writes there (their bytes are shared with the agent's tests).
class ApiMeta : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmDirMakePath(path("api").c_str());
    }
    // The names in the api folder.
    std::vector<std::string> apiFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path("api")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ApiMeta, TheAgentUpdatersThreeFilesByteForByte)
{
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 45123, 40000), 1);
    EXPECT_EQ(zmApiMetaUpdaterVersion("5.2.1"), 1);
    EXPECT_EQ(zmApiMetaUpdated(1), 1);
    EXPECT_EQ(read("api/updated.mi"), "col=Updated\nval=1\n");
    EXPECT_EQ(zmApiMetaUpdated(0), 1);
    // The files the agent's tests read (tests/support/metafiles.h).
    std::vector<std::string> names;
    for (const ZmMetaFileGolden &g : kZmUpdaterMetaFiles) {
        EXPECT_EQ(read(std::string("api/") + g.name), g.text) << g.name;
        names.push_back(g.name);
    }
    // Written whole through a temporary name that the reader skips: none is left.
    EXPECT_EQ(apiFiles(), names);
}

TEST_F(ApiMeta, TheNewestAlertWins)
{
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 41000, 40000), 1);
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 52000, 40000), 1);
    EXPECT_EQ(read("api/internalAlert.mi"),
              "col=Internal Alert\nval=Restarting agent due to potential memory leak (52000 > 40000 kb)\n");
}

TEST_F(ApiMeta, WhatIsNotWritten)
{
    const std::string file = path("api/x.mi");
    struct Case {
        const char *what;
        const char *path, *column, *value;
    };
    const Case cases[] = {
        {"no path", nullptr, "C", "v"},
        {"empty path", "", "C", "v"},
        {"no column", file.c_str(), nullptr, "v"},
        {"empty column", file.c_str(), "", "v"},
        {"no value", file.c_str(), "C", nullptr},
        {"empty value", file.c_str(), "C", ""},
        // A line break would make a line of its own in the file.
        {"line feed in the value", file.c_str(), "C", "1\ncol=Forged"},
        {"carriage return in the value", file.c_str(), "C", "1\r"},
        {"line feed in the column", file.c_str(), "C\nval=2", "v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zmApiMetaWriteFile(c.path, c.column, c.value), 0);
        EXPECT_TRUE(apiFiles().empty());
    }
    // The named writer keeps to the api folder.
    for (const char *name :
         std::initializer_list<const char *>{"../escaped", "sub/inner", "sub\\inner", "..", "", nullptr}) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(zmApiMetaWrite("C", "v", name), 0);
    }
    EXPECT_FALSE(zmPathExists(path("escaped.mi").c_str()));
    EXPECT_TRUE(apiFiles().empty());
    EXPECT_EQ(zmApiMetaWrite("C", "v", "plain"), 1);
    EXPECT_EQ(read("api/plain.mi"), "col=C\nval=v\n");
}

} // namespace
