#include "updaters/core/migrate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "updaters/core/download_fixture.h"
#include "zm/platform/clock.h"

namespace
{

class MigrateTest : public ZmDownloadTest
{
protected:
    void SetUp() override
    {
        ZmDownloadTest::SetUp();
        for (const char *name : {"agent-Win32_2008", "agent-Win32_XP", "agent-Win32_2003", "agent-Win32_7",
                                 "gateway-Win32_2003"})
            zmBundleListAdd(name);
        publish("migrate/migrate.map", "Win32_2008R2 r2/pkg\n"
                                       "Win32_XP agent/xp\r\n"
                                       "Win32_2003 agent/xp\n"
                                       "Win32_7 ../../escaped\n"
                                       "Win32_NT agent/nt\n");
        publishBundle("migrate/agent/xp", "xp package");
        publishBundle("migrate/agent/nt", "nt package");
        publishBundle("migrate/r2/pkg", "r2 package");
    }
    // The driver's pass 120 s after the last; its log lines.
    std::string pass()
    {
        zmPlatClockAdvance(ZM_MIGRATE_INTERVAL * 1000);
        zmMigrateDriver(settings);
        return newLines("log/migrate.dbg");
    }
    struct Ready {
        int ok;
        uint32_t crc;
        std::string path;
    };
    static Ready available(const char *osId)
    {
        Ready r{0, 0, ""};
        r.ok = zmMigrateAvailable(osId, &r.crc, &r.path);
        return r;
    }
};

TEST_F(MigrateTest, MapAndBundles)
{
    std::string log = pass();
    EXPECT_NE(log.find("zmMigrateUpdates(): Start of migrate log.\n"), std::string::npos);
    // Two OS ids of one URL part share one download.
    EXPECT_EQ(requests("/migrate/agent/xp.zip"), 1u);
    EXPECT_EQ(requests("/migrate/agent/xp.sum"), 1u);
    EXPECT_EQ(read("migrate/agent/xp.zip"), "xp package");
    Ready xp = available("Win32_XP"), w2003 = available("Win32_2003");
    EXPECT_EQ(xp.ok, 1);
    EXPECT_EQ(xp.crc, crc("xp package"));
    EXPECT_EQ(xp.path, "agent\\xp");
    EXPECT_EQ(w2003.ok, 1);
    EXPECT_EQ(w2003.path, "agent\\xp");
    // "Win32_2008" does not take the line of "Win32_2008R2"; ".." is refused.
    EXPECT_EQ(available("Win32_2008").ok, 0);
    EXPECT_EQ(requests("/migrate/r2/pkg.sum"), 0u);
    EXPECT_EQ(available("Win32_7").ok, 0);
    EXPECT_NE(log.find("zmMigrateUpdates(): Map line of 'Win32_7' refused: bad path.\n"), std::string::npos);
    EXPECT_FALSE(zmPathExists(path("escaped.zip").c_str()));
    std::string xpCrc = std::to_string(crc("xp package"));
    EXPECT_NE(log.find("Migrate List Changed:\n"
                       "   Migrate Record 1:\n"
                       "      OSID: Win32_2008\n"
                       "      URL:  \n"
                       "      Path: \n"
                       "      PCS:  0\n"
                       "      TCS:  0\n"
                       "   Migrate Record 2:\n"
                       "      OSID: Win32_XP\n"
                       "      URL:  agent/xp\n"
                       "      Path: agent\\xp\n"
                       "      PCS:  " +
                       xpCrc +
                       "\n"
                       "      TCS:  " +
                       xpCrc + "\n"),
              std::string::npos)
        << log;

    // An OS id that a client asks for is looked up at the next pass.
    EXPECT_EQ(available("Win32_NT").ok, 0);
    EXPECT_NE(newLines("log/migrate.dbg").find("Migrate List Changed (zmMigrateAvailable):\n"),
              std::string::npos);
    EXPECT_EQ(available("Win32_NT").ok, 0);
    pass();
    EXPECT_EQ(available("Win32_NT").ok, 1);
    EXPECT_EQ(read("migrate/agent/nt.zip"), "nt package");
}

TEST_F(MigrateTest, SumAndZipCases)
{
    struct Case {
        const char *what;
        std::string sum, zip, sumFault, zipFault, tmp, line;
        int ready;
    };
    Case cases[] = {
        {"sum missing", "", "xp package", "404", "", "", "zmMigrateUpdates(): FAILED to download sum.\n", 0},
        {"zip missing", "", "xp package", "", "404", "", "zmMigrateUpdates(): FAILED to download zip.\n", 0},
        {"zip truncated", "", "xp package", "", "truncate", "",
         "zmMigrateUpdates(): FAILED to download zip.\n", 0},
        {"zip not the published one", std::to_string(crc("other")), "xp package", "", "", "",
         "zmMigrateUpdates(): Downlaoded files did not match expected chksum.\n", 0},
        {"tmp copy current", "", "xp package", "", "404", "xp package",
         "zmMigrateUpdates(): Tmp Bundle is up-to-date.\n"
         "zmMigrateUpdates(): Copying tmp to production.\n"
         "zmMigrateUpdates(): Copy was a success.\n",
         1},
        {"downloaded", "", "xp package", "", "", "",
         "zmMigrateUpdates(): Download successful.\n"
         "zmMigrateUpdates(): Copying tmp to production.\n"
         "zmMigrateUpdates(): Copy was a success.\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmMigrateReset(1);
        std::remove(path("migrate/agent/xp.zip").c_str());
        std::remove(path("tmp/migrate/agent/xp.zip").c_str());
        if (!c.tmp.empty())
            write("tmp/migrate/agent/xp.zip", c.tmp);
        publishBundle("migrate/agent/xp", c.zip, c.sum);
        fault("migrate/agent/xp.sum", c.sumFault);
        fault("migrate/agent/xp.zip", c.zipFault);
        std::string log = pass();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // Offered once the map named it, with the CRC of what production
        // holds (none: 4294967295).
        Ready xp = available("Win32_XP");
        EXPECT_EQ(xp.ok, 1);
        EXPECT_EQ(xp.crc, c.ready ? crc("xp package") : ZM_CRC_NONE);
        EXPECT_EQ(zmPathExists(path("migrate/agent/xp.zip").c_str()), c.ready);
    }
    // Production current: nothing but the .sum is fetched.
    size_t zips = requests("/migrate/agent/xp.zip");
    EXPECT_NE(pass().find("zmMigrateUpdates(): Migrate Prod is up-to-date.\n"), std::string::npos);
    EXPECT_EQ(requests("/migrate/agent/xp.zip"), zips);
    fault("migrate/migrate.map", "404");
    zmMigrateReset(1);
    EXPECT_NE(pass().find("zmMigrateUpdates(): FAILED TO DOWNLOAD MAP.\n"), std::string::npos);
}

TEST_F(MigrateTest, MapThatCannotBeHadSkipsOnlyTheLookUps)
{
    pass();
    ASSERT_EQ(available("Win32_XP").crc, crc("xp package"));
    struct Case {
        const char *what, *fault, *map, *line, *content, *osId;
    } cases[] = {
        {"map missing", "404", nullptr, "zmMigrateUpdates(): FAILED TO DOWNLOAD MAP.\n", "xp package 2",
         "Win32_ME"},
        {"map empty", "", "", "zmMigrateUpdates(): FAILED TO READ MAP.\n", "xp package 3", "Win32_98"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fault("migrate/migrate.map", c.fault);
        if (c.map)
            publish("migrate/migrate.map", c.map);
        publishBundle("migrate/agent/xp", c.content);
        zmBundleListAdd((std::string("agent-") + c.osId).c_str());
        size_t sums = requests("/migrate/agent/xp.sum");
        std::string log = pass();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The known record still gets its check and the new bundle.
        EXPECT_EQ(requests("/migrate/agent/xp.sum"), sums + 1);
        EXPECT_EQ(read("migrate/agent/xp.zip"), c.content);
        Ready xp = available("Win32_XP");
        EXPECT_EQ(xp.ok, 1);
        EXPECT_EQ(xp.crc, crc(c.content));
        // The new OS id of the bundle list is added, for a later map.
        EXPECT_NE(log.find(std::string("Migrate List Changed:\n")), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("      OSID: ") + c.osId + "\n"), std::string::npos) << log;
        EXPECT_EQ(available(c.osId).ok, 0);
        EXPECT_EQ(newLines("log/migrate.dbg").find("(zmMigrateAvailable)"), std::string::npos);
    }
}

// A slow migration host holds only the pass: a client's question meanwhile
// is answered at once, and the pass's results land when it is done.
TEST_F(MigrateTest, TheFetchesDoNotHoldTheListTheClientsAsk)
{
    pass();
    publishBundle("migrate/agent/xp", "xp package 2");
    fault("migrate/agent/xp.sum", "stall:1500");
    std::thread updates([this] { pass(); });
    for (int i = 0; i < 300 && requests("/migrate/agent/xp.sum") < 2; ++i)
        usleep(10000);
    auto asked = std::async(std::launch::async, [] { return available("Win32_XP"); });
    ASSERT_EQ(asked.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    EXPECT_EQ(asked.get().crc, crc("xp package"));
    updates.join();
    EXPECT_EQ(available("Win32_XP").crc, crc("xp package 2"));
}

// OS ids that clients make up stay within a bound, are written to the log
// one each, and leave at the next pass that finds no map line for them; the
// bundle list's and the mapped ones stay. An OS id that the map names is
// real: made-up ones that fill the list keep it out no longer than the pass
// that fetches its bundle.
TEST_F(MigrateTest, MadeUpOsIdsHaveABoundAndLeave)
{
    pass();
    for (int i = 0; i < 1100; ++i)
        available(("Made_" + std::to_string(i)).c_str());
    std::string log = newLines("log/migrate.dbg");
    const size_t added = 1024 - 4; // the bundle list brought four
    size_t records = 0;
    for (size_t at = log.find("      OSID: "); at != std::string::npos; at = log.find("      OSID: ", at + 1))
        ++records;
    EXPECT_EQ(records, added);
    EXPECT_NE(
        log.find("zmMigrateAvailable(): The migrate list holds 1024 OS ids: 'Made_1020' is not added.\n"),
        std::string::npos);
    EXPECT_EQ(available("Win32_ME").ok, 0);
    EXPECT_NE(newLines("log/migrate.dbg").find("'Win32_ME' is not added"), std::string::npos);
    EXPECT_EQ(available("Win32_NT").ok, 0);
    EXPECT_NE(newLines("log/migrate.dbg")
                  .find("Migrate List Changed (zmMigrateAvailable):\n"
                        "   Migrate Record 1025:\n"
                        "      OSID: Win32_NT\n"),
              std::string::npos);

    log = pass();
    EXPECT_NE(log.find("zmMigrateUpdates(): No map line for 'Made_0': it leaves the migrate list.\n"),
              std::string::npos);
    EXPECT_EQ(log.find("No map line for 'Win32_2008'"), std::string::npos);
    EXPECT_EQ(log.find("No map line for 'Win32_NT'"), std::string::npos);
    EXPECT_EQ(available("Win32_NT").ok, 1);
    EXPECT_EQ(read("migrate/agent/nt.zip"), "nt package");
    EXPECT_EQ(available("Win32_XP").ok, 1);
    EXPECT_EQ(available("Win32_2008").ok, 0);
}

TEST_F(MigrateTest, AllowFile)
{
    EXPECT_EQ(zmMigrateAllowed("GW0042", "CUST9"), 0); // no allow text yet
    publish("migrate/VAR7.allow", "XAGENT01\nGW0042\r\nKS_CUST_CUST9\n");
    std::string log = pass();
    EXPECT_NE(log.find("zmMigrateAllow(): Client ID's Allowed to Migrate:\n"), std::string::npos);
    struct Case {
        const char *client, *customer;
        int allowed;
    } cases[] = {
        {"GW0042", "C1", 1},  {"AGENT01", "C1", 0}, // the end of a longer id
        {"XAGENT0", "C1", 0}, {"ANY", "CUST9", 1},  {"ANY", "CUST", 0}, {"KS_CUST_CUST9", "", 1}, {"", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmMigrateAllowed(c.client, c.customer), c.allowed) << c.client << " " << c.customer;
    // A failed download keeps the text; KS_ALL lets everyone.
    fault("migrate/VAR7.allow", "404");
    EXPECT_NE(pass().find("zmMigrateAllow(): FAILED TO DOWNLOAD ALLOW FILE.\n"), std::string::npos);
    EXPECT_EQ(zmMigrateAllowed("GW0042", "C1"), 1);
    fault("migrate/VAR7.allow", "");
    publish("migrate/VAR7.allow", "KS_ALL\n");
    pass();
    EXPECT_EQ(zmMigrateAllowed("SOMEONE", "C2"), 1);
}

} // namespace
