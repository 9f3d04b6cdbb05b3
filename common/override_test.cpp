#include "common/override.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/home_fixture.h"

namespace
{

class Override : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgAgent, "agent.dbg");
    }
    bool has(const std::string &name) const { return zmPathExists(path("override/" + name).c_str()); }
    std::string logText() const { return entries("log/agent.dbg"); }
};

TEST_F(Override, PlainAndTxtNamesAndTheirFirstLine)
{
    char value[ZM_OVERRIDE_LEN];
    EXPECT_EQ(zmOverrideExists("agenttype", 0), 0);
    EXPECT_EQ(zmOverrideRead("agenttype", value), 0);
    EXPECT_STREQ(value, "");

    ASSERT_TRUE(write("override/agenttype", "Plain\n"));
    EXPECT_EQ(zmOverrideExists("agenttype", 0), 1);
    zmOverrideRead("agenttype", value);
    EXPECT_STREQ(value, "Plain");
    ASSERT_TRUE(write("override/agenttype.txt", "12\r\nmore lines\n")); // the .txt form comes first
    zmOverrideRead("agenttype", value);
    EXPECT_STREQ(value, "12");
    int n = 0;
    EXPECT_EQ(zmOverrideReadInt("agenttype", &n), 1);
    EXPECT_EQ(n, 12);

    // A first line longer than the value's 511 characters is refused, never
    // cut: the cut text would be used as another value (a URL, a name).
    ASSERT_TRUE(write("override/long.txt", std::string(511, 'v') + "\r\n"));
    EXPECT_EQ(zmOverrideRead("long", value), 1);
    EXPECT_EQ(std::string(value), std::string(511, 'v'));
    ASSERT_TRUE(write("override/long.txt", std::string(700, 'v') + "\nnext\n"));
    std::string why;
    EXPECT_EQ(zmOverrideRead("long", value, &why), 1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(why, "the first line of override 'long' is longer than 511 characters");
    EXPECT_EQ(zmOverrideReadInt("long", &n), 0);
    ASSERT_TRUE(write("override/empty.txt", ""));
    EXPECT_EQ(zmOverrideRead("empty", value), 1);
    EXPECT_STREQ(value, "");
}

TEST_F(Override, OneShotTriggersAreConsumed)
{
    ASSERT_TRUE(write("override/sendmeta.txt", ""));
    EXPECT_EQ(zmOverrideSendMeta(), 1);
    EXPECT_FALSE(has("sendmeta.txt"));
    EXPECT_EQ(zmOverrideSendMeta(), 0);

    // Both forms: only the .txt file goes, so the trigger fires once more.
    ASSERT_TRUE(write("override/sendtrend.txt", ""));
    ASSERT_TRUE(write("override/sendtrend", ""));
    EXPECT_EQ(zmOverrideSendTrend(), 1);
    EXPECT_TRUE(has("sendtrend"));
    EXPECT_EQ(zmOverrideSendTrend(), 1);
    EXPECT_EQ(zmOverrideSendTrend(), 0);

    ASSERT_TRUE(write("override/advlog", ""));
    EXPECT_EQ(zmOverrideAdvLog(), 1); // a switch stays
    EXPECT_EQ(zmOverrideAdvLog(), 1);
    EXPECT_EQ(zmOverrideSendCfgChk() + zmOverrideSendProfile() + zmOverrideMemChk() + zmOverrideMutexChk(),
              0);
}

TEST_F(Override, SetAndCreate)
{
    EXPECT_EQ(zmOverrideSet("b64", 1), 1); // the folder is made on demand
    EXPECT_TRUE(has("b64.txt"));
    EXPECT_EQ(zmOverrideSet("b64", 0), 1);
    EXPECT_FALSE(has("b64.txt"));
    ASSERT_TRUE(write("override/restartagent", "old value\n"));
    EXPECT_EQ(zmOverrideCreate("restartagent"), 1);
    EXPECT_EQ(read("override/restartagent"), "");
}

TEST_F(Override, NamesThatLeaveTheFolderAreRefused)
{
    ASSERT_TRUE(write("escape.txt", "x"));
    for (const char *name : {"../escape", "a/b", "..", "", "a\\b"}) {
        EXPECT_EQ(zmOverrideExists(name, 1), 0) << name;
        EXPECT_EQ(zmOverrideSet(name, 1), 0) << name;
        EXPECT_EQ(zmOverrideCreate(name), 0) << name;
    }
    EXPECT_TRUE(zmPathExists(path("escape.txt").c_str()));
    EXPECT_EQ(zmOverrideExists(nullptr, 0), 0);
}

struct Clamp {
    const char *value; // nullptr: no file
    int result;
};

// Sets the value of an override (nullptr: none) and reads it through fn.
class OverrideClamp : public Override
{
protected:
    void check(const char *name, int (*fn)(int *), std::initializer_list<Clamp> cases)
    {
        for (const Clamp &c : cases) {
            zmFileDelete(path(std::string("override/") + name).c_str());
            if (c.value) {
                ASSERT_TRUE(write(std::string("override/") + name, c.value));
            }
            int out = 0;
            EXPECT_EQ(fn(&out), c.result) << name << " " << (c.value ? c.value : "absent");
            EXPECT_EQ(out, c.result);
        }
    }
};

TEST_F(OverrideClamp, MaxDpsAndUpdateSizeKeepTheirLimits)
{
    check("maxdps", zmOverrideMaxDps,
          {{nullptr, 100},
           {"", 100},
           {"0", 100},
           {"-3", 100},
           {"1", 20},
           {"5", 20},
           {"20", 20},
           {"150", 150},
           {"200", 200},
           {"500", 200},
           {"abc", 100},
           {"42x", 42}});
    check("maxupdatekb", zmOverrideUpdateSize,
          {{nullptr, 10000},
           {"0", 10000},
           {"3000", 5000},
           {"5000", 5000},
           {"7000", 7000},
           {"20000", 20000},
           {"25000", 20000}});
    EXPECT_NE(logText().find("zmOverrideUpdateSize(): Max Updater Size: 5000 KB\n"), std::string::npos);
}

TEST_F(Override, MaxDpsLogsOnlyAChange)
{
    int cap = 0;
    zmOverrideMaxDps(&cap); // the first call always logs: the cap starts at 0
    zmOverrideMaxDps(&cap);
    ASSERT_TRUE(write("override/maxdps.txt", "150\n"));
    zmOverrideMaxDps(&cap);
    EXPECT_EQ(logText(), "zmOverrideMaxDps(): Max Store and Forward DPs : 100\n"
                         "zmOverrideMaxDps(): Max Store and Forward DPs : 150\n");
}

TEST_F(Override, OtherValues)
{
    char ip[64] = "10.0.0.1";
    EXPECT_EQ(zmOverrideIpAddress(ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.0.0.1"); // left alone without a value
    ASSERT_TRUE(write("override/ipaddress.txt", "192.168.7.7\n"));
    EXPECT_EQ(zmOverrideIpAddress(ip, sizeof ip), 1);
    EXPECT_STREQ(ip, "192.168.7.7");
    char shortField[8] = "kept"; // a value that does not fit is not cut into it
    EXPECT_EQ(zmOverrideIpAddress(shortField, sizeof shortField), 0);
    EXPECT_STREQ(shortField, "kept");

    struct {
        const char *name;
        int (*fn)(int *);
        const char *value;
        int start, result;
        const char *log;
    } cases[] = {
        {"rebootdelay", zmOverrideRebootDelay, nullptr, 300, 300, ""},
        {"rebootdelay", zmOverrideRebootDelay, "60", 300, 60, ""},
        {"rebootdelay", zmOverrideRebootDelay, "-5", 300, 0, ""},
        {"urlthreads", zmOverrideUrlThreads, nullptr, 4, 4, ""},
        {"urlthreads", zmOverrideUrlThreads, "", 4, 4, ""},
        {"urlthreads", zmOverrideUrlThreads, "-2", 4, 1,
         "zmOverrideUrlThreads(): Overriding number of URL threads to 1.\n"},
        {"urlthreads", zmOverrideUrlThreads, "8", 4, 8,
         "zmOverrideUrlThreads(): Overriding number of URL threads to 8.\n"},
        {"eventLogTrend", zmOverrideEventLogTrend, "0", 5, 0,
         "zmOverrideEventLogTrend(): Overriding number of EventLog Trend to 0.\n"},
        {"eventLogTrend", zmOverrideEventLogTrend, "-1", 5, 1,
         "zmOverrideEventLogTrend(): Overriding number of EventLog Trend to 1.\n"},
    };
    for (auto &c : cases) {
        zmFileDelete(path(std::string("override/") + c.name).c_str());
        if (c.value) {
            ASSERT_TRUE(write(std::string("override/") + c.name, c.value));
        }
        zmDebugRecFree(&zmDbgAgent);
        openLog(&zmDbgAgent, "agent.dbg");
        int v = c.start;
        c.fn(&v);
        EXPECT_EQ(v, c.result) << c.name << " " << (c.value ? c.value : "absent");
        EXPECT_EQ(logText(), c.log);
    }
}

} // namespace
