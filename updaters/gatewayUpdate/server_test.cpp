#include "updaters/gatewayUpdate/server.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "updaters/gatewayUpdate/server_fixture.h"

namespace
{
using ServerSlot = ZmGwSlotTest;

} // namespace

TEST(GwServerText, NulsBecomeLinesButTheLastEndsTheText)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("a\0b\0", 4), "a\nb"},   {std::string("a\nb\n", 4), "a\nb\n"},
        {std::string("a\0\0b", 4), "a\n\nb"}, {"", ""},
        {std::string("\0", 1), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmNulsToLines(c.in), c.out);
}

TEST_F(ServerSlot, LoginsAndTheirRefusals)
{
    const std::string good = login("00-1A-2B-3C-4D-5E");
    std::string wrong = good;
    wrong.back() ^= 1;
    struct Case {
        const char *what;
        std::string payload;
        char reply; // 0: nothing sent
        const char *text;
        const char *logLine;
    } cases[] = {
        {"test login", std::string("9utestconnect\0", 14), 'O', "",
         "[127.0.0.1:40000] Login successful for test connect.\n"},
        {"test login of 15 bytes", std::string("9utestconnect\0\0", 15), 0, "",
         "Login FAILED. Error: 'Packet was invalid'\n"},
        {"wrong password", wrong, 'E', "Password invalid", "Login FAILED. Error: 'Password invalid'\n"},
        {"another kind", "9Cabcdef", 'E', "Invalid protocol", "Error: 'Invalid protocol'"},
        {"four bytes", "9uab", 0, "", "Error: 'Packet was invalid'"},
        {"empty", "", 0, "", "Error: 'Packet was empty'"},
        {"password cut short", good.substr(0, good.size() - 1), 0, "", "Error: 'Packet was invalid'"},
        {"field of 512 bytes", login(std::string(512, 'a')), 0, "", "Error: 'Packet was invalid'"},
        {"client id of 256", login(std::string(256, 'a')), 0, "", "Error: 'Packet was invalid'"},
        {"empty client id", login(""), 'E', "Password invalid", "Error: 'Password invalid'"},
        {"good", good, 'B', "", "[127.0.0.1:40000] Login successful [00-1A-2B-3C-4D-5E].\n"},
    };
    for (const Case &c : cases) {
        send('L', c.payload);
        ZmGwReply r = answer(c.reply ? 3000 : 300);
        EXPECT_EQ(r.cmd, c.reply) << c.what;
        EXPECT_EQ(r.payload, c.text) << c.what;
        EXPECT_TRUE(slotLogged(c.logLine)) << c.what;
    }
    // The longest id the slot keeps is accepted.
    EXPECT_EQ(request('L', login(std::string(255, 'b'))).cmd, 'B');
}

TEST_F(ServerSlot, CommandsThatNeedNoLogin)
{
    ZmGwReply r = request('!', "anything");
    EXPECT_EQ(r.cmd, 'O');
    EXPECT_EQ(r.payload, "Success"); // a frame of 10 bytes
    for (char old : {'5', 'A', 'C'}) {
        r = request(old, "x");
        EXPECT_EQ(r.cmd, 'E');
        EXPECT_EQ(r.payload, "The 1.6 GW does not use this protocol.");
    }
    r = request('Q', "");
    EXPECT_EQ(r.cmd, 'E');
    EXPECT_EQ(r.payload, "Unknown cmdCode: Q");
}

TEST_F(ServerSlot, UpdateChecksAndBundleRequestsBeforeLoginGetNoAnswer)
{
    for (char cmd : {'8', '}'}) {
        send(cmd, nulLines({"agent-Win32_7", "0"}));
        EXPECT_EQ(answer(300).cmd, 0);
        EXPECT_TRUE(slotLogged(std::string("Client not logged in yet. Cannot do proto '") + cmd + "'."));
    }
    // A refused login logs out again.
    logIn("agent-one");
    send('L', "9uab");
    EXPECT_EQ(answer(300).cmd, 0);
    send('8', nulLines({"agent-one", "host", "Win32_7", "StandardServer", "agent-Win32_7", "0"}));
    EXPECT_EQ(answer(300).cmd, 0);
}

TEST_F(ServerSlot, LoginDuringAWebCheckIsAnsweredBusy)
{
    zmWebDownloadFlag = 1;
    for (int i = 0; i < 5; ++i) {
        ZmGwReply r = request('L', login("agent-one"));
        ASSERT_EQ(r.cmd, '*');
        int ms = std::stoi(r.payload);
        EXPECT_GE(ms, 10000);
        EXPECT_LE(ms, 29000);
        EXPECT_EQ(ms % 1000, 0);
    }
    EXPECT_TRUE(slotLogged("Bundles being checked/downloaded from web site. Sending server busy ("));
    zmWebDownloadFlag = 0;
}

TEST_F(ServerSlot, ClosingAndBrokenConnectionsEndTheSlot)
{
    disconnect();
    EXPECT_TRUE(slotLogged("[127.0.0.1:40000] Client terminated socket. Closing on our end.\n"));
    EXPECT_FALSE(zmNetIsValid(slot.sock.load()));

    connect();
    // A header that promises more than comes.
    const char half[] = {'8', 0, 10, 'a'};
    ASSERT_EQ(zmNetSend(client, half, sizeof half, ZM_NET_BLOCK), long(sizeof half));
    zmNetShutdown(client);
    server.join();
    EXPECT_TRUE(slotLogged("zmSocketRead failed. Error: '"));
    EXPECT_TRUE(slotLogged("'. Closing socket to client.\n"));
}

TEST_F(ServerSlot, TroubleshootingCopiesTheLinesOfListedClients)
{
    zmTestWriteFile(home.sub("override/clientlist.txt"), "agent-listed\n");
    zmTestWriteFile(home.sub("override/iplist.txt"), "10.9.8.7\n");
    zmTroubleshootLoad();
    logIn("agent-other");
    request('!', "");
    logIn("agent-listed");
    request('!', "");
    disconnect();
    std::string ts = logOf("troubleshoot.dbg");
    EXPECT_EQ(ts.find("agent-other"), std::string::npos);
    EXPECT_NE(ts.find("Login successful [agent-listed]"), std::string::npos);
    EXPECT_NE(ts.find("Client terminated socket"), std::string::npos);

    connect("10.9.8.7");
    logIn("agent-third");
    disconnect();
    EXPECT_NE(logOf("troubleshoot.dbg").find("[10.9.8.7:40000] Login successful [agent-third]"),
              std::string::npos);

    connect("10.9.8.6");
    logIn("agent-fourth");
    disconnect();
    EXPECT_EQ(logOf("troubleshoot.dbg").find("agent-fourth"), std::string::npos);
}

// A client has 30 s for each whole request, counted from the slot's last
// answer: one that sends nothing, or trickles a request a byte at a time,
// loses the slot then; one that asks again in time keeps it.
TEST_F(ServerSlot, ARequestNotWholeWithin30SecondsEndsTheConnection)
{
    const char timedOut[] =
        "[127.0.0.1:40000] zmSocketRead failed. Error: 'Timeout on reading information.'. "
        "Closing socket to client.\n";
    auto closedWithin = [this](int ms) {
        if (zmNetWaitReadable(client, ms) != 1)
            return false;
        char c;
        return zmNetRecv(client, &c, 1, ZM_NET_DONTWAIT) == 0;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(awaitingRequest());
        zmPlatClockAdvance(29000);
        ASSERT_EQ(request('!', "").cmd, 'O') << i;
    }
    ASSERT_TRUE(awaitingRequest());
    zmPlatClockAdvance(29900);
    EXPECT_FALSE(closedWithin(200));
    zmPlatClockAdvance(100);
    EXPECT_TRUE(closedWithin(3000));
    EXPECT_TRUE(slotLogged(timedOut));
    disconnect();

    // A login one byte every 10 s: its header is whole after 20 s, its
    // payload never.
    connect();
    ASSERT_TRUE(awaitingRequest());
    std::vector<char> frames;
    std::string payload = login("agent-slow");
    zmFrameEncode('L', payload.data(), payload.size(), &frames);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(zmNetSend(client, &frames[i], 1, ZM_NET_BLOCK), 1);
        EXPECT_FALSE(closedWithin(100)) << i;
        zmPlatClockAdvance(10000);
    }
    EXPECT_TRUE(closedWithin(3000));
    server.join();
    EXPECT_EQ(logOf("clientThread0.dbg").find("Login successful [agent-slow]"), std::string::npos);
    std::string log = slotLog();
    size_t first = log.find(timedOut);
    EXPECT_NE(log.find(timedOut, first + 1), std::string::npos);
}
