#include "deskagent/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "deskagent/deskweb.h"
#include "zm/platform/registry.h"

namespace
{

class Identity : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgDeskAgent, "agent.dbg");
        g_zmDesk.givenUrl.clear();
        g_zmDesk.proxy = zmDeskProxy();
        zmSisSettingsReload();
        zmSetUrlBase(0);
    }
    void TearDown() override
    {
        zmDebugRecFree(&zmDbgDeskAgent);
        zmWebReset();
        ZmHomeTest::TearDown();
    }
    static std::string value(const char *name, ZmDword *type = nullptr)
    {
        ZmRegValue v;
        if (zmRegGet(std::string("HKLM\\") + ZM_DESK_KEY, name, &v) != ZM_ERROR_SUCCESS)
            return "(none)";
        if (type)
            *type = v.type;
        return std::string(v.data.begin(), v.data.end() - 1);
    }
    static void set(const char *key, const char *name, const std::string &text)
    {
        ASSERT_EQ(zmRegSet(std::string("HKLM\\") + key, name, zmRegValueSz(text)), ZM_ERROR_SUCCESS);
    }
};

TEST_F(Identity, RequestFileKeysValuesAndLineEnds)
{
    struct Case {
        const char *text;
        zmRegisterRequest want;
    } cases[] = {
        {"login=Someone@Example\r\nPwd=Se cr&t\r\n",
         {"Someone@Example", "Se cr&t", "", "", "", "", "", 0, "", "", "", "", ""}},
        {"LOGIN=a\nPROXYPWD=px\nPWD=pw\nDEBUG on\nproxyserver=proxy.test\nPROXYPORT=8080\nPROXYUSER=u\n",
         {"a", "pw", "", "proxy.test", "8080", "u", "px", 1, "", "", "", "", ""}},
        {"LOGIN=\nPWD=keep\r\r\nGROUP=G\rH\nCOMPUTER=PC\nHOSTNAME=h.test\nDESCRIPTION=d\nTAG=t\nURL=http://x",
         {"", "keep\r", "http://x", "", "", "", "", 0, "PC", "h.test", "d", "t", "G\rH"}},
        {"debugging=1\nunknown=2\n LOGIN=blank first\n", {"", "", "", "", "", "", "", 1, "", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        zmRegisterRequest r;
        zmParseRegisterRequest(c.text, &r);
        EXPECT_EQ(r.login, c.want.login);
        EXPECT_EQ(r.pwd, c.want.pwd);
        EXPECT_EQ(r.url, c.want.url);
        EXPECT_EQ(r.proxyServer, c.want.proxyServer);
        EXPECT_EQ(r.proxyPort, c.want.proxyPort);
        EXPECT_EQ(r.proxyUser, c.want.proxyUser);
        EXPECT_EQ(r.proxyPwd, c.want.proxyPwd);
        EXPECT_EQ(r.debug, c.want.debug);
        EXPECT_EQ(r.computer, c.want.computer);
        EXPECT_EQ(r.hostName, c.want.hostName);
        EXPECT_EQ(r.description, c.want.description);
        EXPECT_EQ(r.tag, c.want.tag);
        EXPECT_EQ(r.group, c.want.group);
    }
    EXPECT_EQ(zmMaskRegisterRequest("LOGIN=a\r\npwd=secret\r\nProxyPwd=other\nGROUP=g"),
              "LOGIN=a\r\npwd=xxxxxxxxxxxx\nProxyPwd=xxxxxxxxxxxx\nGROUP=g");
}

TEST_F(Identity, RegistrationReplies)
{
    struct Case {
        const char *page;
        int ok;
        const char *id, *secret, *error;
    } cases[] = {
        {"<r><RobotId>id-1</RobotId><RobotSecret>s-1</RobotSecret></r>", 1, "id-1", "s-1", ""},
        {"<r><Error>Bad login</Error><RobotId>x</RobotId></r>", 0, "", "", "Bad login"},
        {"<r><RobotSecret>s</RobotSecret></r>", 0, "", "", "Could not find tag 'RobotId'."},
        {"<r><RobotId>i</RobotId></r>", 0, "", "", "Could not find tag 'RobotSecret'."},
        {"<r><RobotId>i</RobotId><RobotSecret></RobotSecret></r>", 0, "", "",
         "Could not find tag 'RobotSecret'."},
        {nullptr, 0, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page ? c.page : "(none)");
        std::string id, secret, error;
        EXPECT_EQ(zmParseRegisterReply(c.page, &id, &secret, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(secret, c.secret);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Identity, UrlBaseFromOptionRegistryOrDefault)
{
    set(ZM_DESK_KEY, "AgentURL", "http://stored.test");
    struct Case {
        const char *given;
        int skip;
        std::string base;
    } cases[] = {
        {"web.test", 0, "https://web.test"}, {"http://web.test:8080", 0, "http://web.test:8080"},
        {"", 0, "http://stored.test"},       {"", 1, zmDeskDefaultUrlBase()},
        {"web.test", 1, "https://web.test"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        g_zmDesk.givenUrl = c.given;
        zmSetUrlBase(c.skip);
        EXPECT_EQ(g_zmDesk.urlBase, c.base);
        EXPECT_EQ(g_zmDesk.serviceUrl, c.base + "/remotews3/tdwl_agent_ws.asmx");
        EXPECT_EQ(zmWebServiceUrl(), g_zmDesk.serviceUrl);
    }
    EXPECT_EQ(zmDeskDefaultUrlBase().compare(0, 8, "https://"), 0);
}

TEST_F(Identity, KeysAndSettingsAreOneWrite)
{
    set(ZM_DESK_KEY, "ProxyServer", "old.proxy");
    g_zmDesk.proxy.on = 1;
    g_zmDesk.proxy.server = "proxy.test";
    g_zmDesk.proxy.port = 3128;
    g_zmDesk.proxy.authOn = 1;
    g_zmDesk.proxy.auth = "user:pa:ss";
    char err[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmStoreAgentKeys("id-1", "secret-1", "https://other.test", err, 0), 1);
    ZmDword type = 0;
    EXPECT_EQ(value("AgentID", &type), "id-1");
    EXPECT_EQ(type, ZM_REG_EXPAND_SZ);
    EXPECT_EQ(value("AgentSS"), "secret-1");
    EXPECT_EQ(value("AgentURL"), "https://other.test");
    EXPECT_EQ(value("ProxyServer"), "proxy.test");
    EXPECT_EQ(value("ProxyPort"), "3128");
    std::string stored = value("ProxyAuth");
    char *plain = zmTextUnscramble(stored.c_str(), zmSisScrambleForm());
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "user:pa:ss");
    std::free(plain);

    // Without a proxy and on the default base, a new registration empties the settings.
    g_zmDesk.proxy = zmDeskProxy();
    ASSERT_EQ(zmStoreAgentKeys("id-2", "secret-2", zmDeskDefaultUrlBase(), err, 0), 1);
    for (const char *name : {"AgentURL", "ProxyServer", "ProxyPort", "ProxyAuth"})
        EXPECT_EQ(value(name), "") << name;

    // The portable edition's ProxyAuth is copied as it is and nothing is emptied.
    set(ZM_DESK_KEY, "AgentURL", "http://kept.test");
    g_zmDesk.proxy.on = 1;
    g_zmDesk.proxy.server = "p";
    g_zmDesk.proxy.authOn = 1;
    g_zmDesk.proxy.auth = "123456";
    g_zmDesk.proxy.authScrambled = 1;
    ASSERT_EQ(zmStoreAgentKeys("id-3", "secret-3", zmDeskDefaultUrlBase(), err, 1), 1);
    EXPECT_EQ(value("ProxyAuth"), "123456");
    EXPECT_EQ(value("AgentURL"), "http://kept.test");
}

TEST_F(Identity, AFailedWriteLeavesTheOldKeysTogether)
{
    char err[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmStoreAgentKeys("old-id", "old-secret", zmDeskDefaultUrlBase(), err, 0), 1);
    std::string hive = std::string(std::getenv("ZM_PLATFORM_ROOT")) + "/registry/HKLM.reg";
    std::filesystem::create_directory(hive + ".tmp");
    sleeps.clear();
    EXPECT_EQ(zmStoreAgentKeys("new-id", "new-secret", zmDeskDefaultUrlBase(), err, 0), 0);
    EXPECT_STREQ(err, "Failed to store keys.");
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));
    std::filesystem::remove(hive + ".tmp");
    EXPECT_EQ(value("AgentID"), "old-id");
    EXPECT_EQ(value("AgentSS"), "old-secret");
}

// The robot reads the keys the migration stores: keys it would not take
// stay where they are, or the two programs would hold different ones.
TEST_F(Identity, MigrationTakesOnlyKeysTheRobotTakes)
{
    set(ZM_DESK_ROBOT_KEY, "RobotSS", "old-secret");
    set(ZM_DESK_ROBOT_KEY, "RobotID", std::string(100, 'i'));
    zmMigrateRobotKeys();
    EXPECT_EQ(value("AgentID"), "(none)");
    EXPECT_NE(entries("log/agent.dbg").find("zmMigrateRobotKeys(): RobotId is longer than 99 characters.\n"),
              std::string::npos);
    set(ZM_DESK_ROBOT_KEY, "RobotID", std::string(99, 'i'));
    zmMigrateRobotKeys();
    EXPECT_EQ(value("AgentID"), std::string(99, 'i'));
}

TEST_F(Identity, StartUpKeysOverridesWinThenRegistryThenRetriesEveryTenSeconds)
{
    set(ZM_DESK_KEY, "AgentID", "reg-id");
    set(ZM_DESK_KEY, "AgentSS", "reg-secret");
    ASSERT_TRUE(write("override/agentaid.txt", "over-id\n"));
    zmAgentInit();
    EXPECT_EQ(g_zmDesk.agentId, "over-id");
    EXPECT_EQ(g_zmDesk.agentSecret, "reg-secret");

    ASSERT_EQ(zmRegDelete(std::string("HKLM\\") + ZM_DESK_KEY, "AgentSS"), ZM_ERROR_SUCCESS);
    ASSERT_TRUE(write("override/register", "LOGIN=\n"));
    // Neither keys nor a usable request: the line every 10 s, until keys come.
    int waits = 0;
    zmPlatClockOnSleep([&](int64_t ms) {
        if (ms == 10000 && ++waits == 3)
            write("override/agentsec", "late-secret\n");
    });
    zmAgentInit();
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(g_zmDesk.agentSecret, "late-secret");
    std::string log = entries("log/agent.dbg");
    size_t count = 0;
    for (size_t at = 0; (at = log.find("zmAgentInit(): Failed to get keys. Trying again in 10 seconds...\n",
                                       at)) != std::string::npos;
         ++at)
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_FALSE(zmPathExists(path("override/register").c_str()));
    EXPECT_NE(log.find("zmAgentInit(): Agent ID: 'over-id'.\n"), std::string::npos);
}

} // namespace
