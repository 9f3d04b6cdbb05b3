#include "updaters/core/apimeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/meta.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/spool.h"
#include "common/spool_fixture.h"

namespace
{

// The agent updater's home is the agent home: the files it writes are read
// here by the agent's own reader.
class ApiMeta : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmDirMakePath(path("api").c_str());
        zmAgentIdentReset();
        zmLogIdInit();
        zmDpQueueInit();
        g_zmAgent.clientId = "CID1";
        g_zmAgent.varId = "VAR1";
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
    // Payloads of the meta data points in the spool.
    std::vector<std::string> metas() const { return zmTestSpoolPayloads(); }
};

TEST_F(ApiMeta, TheAgentUpdatersThreeFilesByteForByte)
{
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 45123, 40000), 1);
    EXPECT_EQ(zmApiMetaUpdaterVersion("5.2.1"), 1);
    EXPECT_EQ(zmApiMetaUpdated(1), 1);
    EXPECT_EQ(read("api/internalAlert.mi"),
              "col=Internal Alert\nval=Restarting agent due to potential memory leak (45123 > 40000 kb)\n");
    EXPECT_EQ(read("api/update-version.mi"), "col=ZM_Updater\nval=5.2.1\n");
    EXPECT_EQ(read("api/updated.mi"), "col=Updated\nval=1\n");
    EXPECT_EQ(zmApiMetaUpdated(0), 1);
    EXPECT_EQ(read("api/updated.mi"), "col=Updated\nval=0\n");
    // Written whole through a temporary name that the reader skips: none is left.
    EXPECT_EQ(apiFiles(), (std::vector<std::string>{"internalAlert.mi", "update-version.mi", "updated.mi"}));

    zmApi();
    std::vector<std::string> got = metas();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(
        got,
        (std::vector<std::string>{
            "CID1\nVAR1\nInternal Alert\nRestarting agent due to potential memory leak (45123 > 40000 kb)\n",
            "CID1\nVAR1\nUpdated\n0\n",
            "CID1\nVAR1\nZM_Updater\n5.2.1\n",
        }));
    EXPECT_TRUE(apiFiles().empty());
}

TEST_F(ApiMeta, TheNewestAlertWins)
{
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 41000, 40000), 1);
    EXPECT_EQ(zmApiMetaInternalAlert(zmHomeGet(), "agent", 52000, 40000), 1);
    EXPECT_EQ(read("api/internalAlert.mi"),
              "col=Internal Alert\nval=Restarting agent due to potential memory leak (52000 > 40000 kb)\n");
    zmApi();
    EXPECT_EQ(metas(), (std::vector<std::string>{"CID1\nVAR1\nInternal Alert\nRestarting agent due to "
                                                 "potential memory leak (52000 > 40000 kb)\n"}));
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
