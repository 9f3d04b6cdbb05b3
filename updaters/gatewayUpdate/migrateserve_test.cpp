// The migration request of a slot against a migration list that the
// download side filled from the web files' stand-in.
#include <gtest/gtest.h>

#include "updaters/core/download_fixture.h"
#include "updaters/gatewayUpdate/server_fixture.h"

namespace
{
class MigrateServe : public ZmGwSlotOn<ZmDownloadTest>
{
protected:
    void SetUp() override
    {
        ZmGwSlotOn<ZmDownloadTest>::SetUp();
        zmBundleListAdd("agent-Win32_XP");
        publish("migrate/migrate.map", "Win32_XP agent/xp\n");
        publishBundle("migrate/agent/xp", "xp package");
        publish("migrate/VAR7.allow", "AGENT-OK\nKS_CUST_C5\n");
        zmMigrateDriver(settings);
        ASSERT_EQ(read("migrate/agent/xp.zip"), "xp package");
    }
    std::string offer() { return std::to_string(crc("xp package")) + "\nagent\\xp"; }
};
} // namespace

TEST_F(MigrateServe, AnswersByAvailabilityAndPermission)
{
    struct Case {
        std::vector<std::string> lines;
        char reply;
        std::string text;
    } cases[] = {
        {{"AGENT-X", "x", "C1", "Win32_NT"}, 'm', "Migration bundle is not available."},
        {{"AGENT-X", "x", "C1", "Win32_XP"}, 'm', "Migration is not allowed."},
        {{"AGENT-OK", "x", "C1", "Win32_XP"}, 'c', offer()},
        {{"AGENT-X", "x", "C5", "Win32_XP"}, 'c', offer()},
    };
    for (const Case &c : cases) {
        ZmGwReply r = request('m', nulLines(c.lines));
        EXPECT_EQ(r.cmd, c.reply) << c.lines[0];
        EXPECT_EQ(r.payload, c.text) << c.lines[0];
        if (r.cmd != 'c')
            continue;
        // The client asks for the bundle offered and gets it.
        r = request('}', std::string("agent\\xp") + '\0');
        EXPECT_EQ(r.cmd, 'B');
        EXPECT_EQ(r.payload, "xp package");
    }
    EXPECT_TRUE(slotLogged("Migration is available and allowed. Sending chksum " +
                           std::to_string(crc("xp package"))));
    EXPECT_TRUE(slotLogged("[127.0.0.1:40000] Sending migration bundle 'agent\\xp'."));
    EXPECT_TRUE(slotLogged("[127.0.0.1:40000] Migrate proto was successful.\n"));
}

TEST_F(MigrateServe, OnlyTheOfferedBundleIsSent)
{
    zmTestWriteFile(path("migrate/other.zip"), "another file");
    for (const char *name :
         {"other", "agent/xp/../../migrate/other", "/etc/passwd", "agent\\xp\\..\\..\\other"}) {
        ZmGwReply r = request('m', nulLines({"AGENT-OK", "x", "C1", "Win32_XP"}));
        ASSERT_EQ(r.cmd, 'c');
        send('}', std::string(name) + '\0');
        EXPECT_EQ(answer(300).cmd, 0) << name;
    }
    EXPECT_TRUE(slotLogged("Migrate proto FAILED. Error: 'Failed to send migration bundle.'.\n"));
    // Another command after the offer.
    ASSERT_EQ(request('m', nulLines({"AGENT-OK", "x", "C1", "Win32_XP"})).cmd, 'c');
    send('X', "");
    EXPECT_TRUE(slotLogged("Migrate proto FAILED. Error: 'Unknown cmdCode 'X''.\n"));
    // Three lines or fewer: nothing at all.
    send('m', nulLines({"AGENT-OK", "x", "C1"}));
    EXPECT_EQ(answer(300).cmd, 0);
}
