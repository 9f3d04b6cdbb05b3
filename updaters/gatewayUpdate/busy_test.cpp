// The update server with every slot busy. Its threads live as long as the
// process, so each test here starts the one server of its process (CTest
// runs every test in a process of its own).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "common/home.h"
#include "common/log.h"
#include "common/wire/frame.h"
#include "tests/support/nothreads.h"
#include "tests/support/testenv.h"
#include "updaters/core/download.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"
#include "zm/platform/clock.h"

namespace
{
class GwServerBusy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmHomeSet(home.path().c_str());
        zmSocketSetTimeoutsMs(5000, 5000, 5000);
        zmGwListsInit();
        zmBundleListInit(nullptr);
        // The idle slots and the closer sleep until the test moves the clock.
        zmPlatClockFake(1700000000, false);
    }
    void TearDown() override
    {
        for (ZmSocket &s : clients)
            if (zmNetIsValid(s))
                zmNetClose(s);
        zmPlatClockReal();
    }
    void start(int threads, int acceptPauseMs = 0)
    {
        if (zmServerPort() != -1)
            GTEST_SKIP() << "the process has its server already";
        zmServerOptions opt;
        opt.threads = threads;
        opt.downloads = false;
        opt.acceptPauseMs = acceptPauseMs;
        ASSERT_EQ(zmStartServer(opt, zmDownloadSettings()), 0);
        ASSERT_GT(zmServerPort(), 0);
    }
    ZmSocket connect()
    {
        std::string err;
        ZmSocket s = zmSocketConnectTo("127.0.0.1", zmServerPort(), 1, &err);
        EXPECT_TRUE(zmNetIsValid(s)) << err;
        clients.push_back(s);
        return s;
    }
    // A '!' answered once a slot has picked the connection up (the clock
    // moves a second at a time for the idle slots).
    bool served(ZmSocket s)
    {
        std::string err;
        if (!zmSocketWriteMessage(s, '!', "", 0, &err))
            return false;
        for (int i = 0; i < 50; ++i) {
            if (zmNetWaitReadable(s, 100) == 1) {
                char cmd = 0;
                std::string text;
                return zmSocketReadMessage(s, &cmd, &text, &err, 0) && cmd == 'O' && text == "Success";
            }
            zmPlatClockAdvance(1000);
        }
        return false;
    }
    // The busy answer's milliseconds, -1 when none came.
    int busyAnswer(ZmSocket s)
    {
        if (zmNetWaitReadable(s, 3000) != 1)
            return -1;
        char cmd = 0;
        std::string text, err;
        if (!zmSocketReadMessage(s, &cmd, &text, &err, 0) || cmd != '*')
            return -1;
        return std::stoi(text);
    }
    // 1 when the server closed the connection within the wait.
    bool closedWithin(ZmSocket s, int ms)
    {
        if (zmNetWaitReadable(s, ms) != 1)
            return false;
        char c;
        return zmNetRecv(s, &c, 1, ZM_NET_DONTWAIT) == 0;
    }

    ZmTestPlatformRoot root;
    ZmTempDir home;
    std::vector<ZmSocket> clients;
};
} // namespace

TEST_F(GwServerBusy, AllSlotsBusyAnswerStarAndCloseThreeSecondsLater)
{
    start(2);
    ASSERT_TRUE(served(connect()));
    ASSERT_TRUE(served(connect()));
    for (int i = 0; i < 3; ++i) {
        ZmSocket extra = connect();
        int ms = busyAnswer(extra);
        EXPECT_GE(ms, 1000);
        EXPECT_LE(ms, 19000);
        EXPECT_EQ(ms % 1000, 0);
        // Open until the clock has passed 3 s, then closed.
        EXPECT_FALSE(closedWithin(extra, 200));
        zmPlatClockAdvance(2900);
        EXPECT_FALSE(closedWithin(extra, 200));
        zmPlatClockAdvance(100);
        EXPECT_TRUE(closedWithin(extra, 3000));
    }
    std::string log = zmTestReadFile(home.sub("log/gwserver.dbg"));
    EXPECT_NE(log.find("Start of Server Thread.\n"), std::string::npos);
    EXPECT_NE(log.find("Dispatching to thread 0.\n"), std::string::npos);
    EXPECT_NE(log.find("Dispatching to thread 1.\n"), std::string::npos);
    EXPECT_NE(log.find("Too many connections. Sending server busy ("), std::string::npos);
}

TEST_F(GwServerBusy, NoClientThreadsAnswerEveryConnectionBusy)
{
    start(0);
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(busyAnswer(connect()), 1000);
}

TEST_F(GwServerBusy, EveryBusySocketClosesThreeSecondsAfterItsOwnAnswer)
{
    // Many refused at once close together, none waiting for another's close;
    // one refused later closes at its own time.
    start(0);
    std::vector<ZmSocket> first;
    for (int i = 0; i < 8; ++i) {
        first.push_back(connect());
        ASSERT_GE(busyAnswer(first.back()), 1000);
    }
    zmPlatClockAdvance(2000);
    ZmSocket later = connect();
    ASSERT_GE(busyAnswer(later), 1000);
    zmPlatClockAdvance(1000);
    for (ZmSocket s : first)
        EXPECT_TRUE(closedWithin(s, 3000));
    EXPECT_FALSE(closedWithin(later, 200));
    zmPlatClockAdvance(1900);
    EXPECT_FALSE(closedWithin(later, 200));
    zmPlatClockAdvance(100);
    EXPECT_TRUE(closedWithin(later, 3000));
}

TEST_F(GwServerBusy, AsManyClientsAsThreadsConnectAtOnceBeforeTheServerAccepts)
{
    // The server accepts once the clock has passed its pause; until then
    // every connection must find room in the listen queue, or its connect
    // waits for a SYN sent again.
    start(30, 3000);
    for (int i = 0; i < 30; ++i) {
        ZmSocket s = zmNetSocketTcp();
        ASSERT_TRUE(zmNetIsValid(s));
        clients.push_back(s);
        ASSERT_EQ(zmNetConnect(s, "127.0.0.1", zmServerPort(), 2000), 1) << "connection " << i;
    }
    zmPlatClockAdvance(3000);
    for (ZmSocket s : clients)
        EXPECT_TRUE(served(s));
}

TEST_F(GwServerBusy, WithoutAThreadForTheCloserTheBusyAnswerIsClosedAtOnce)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients.push_back(pair[0]);
    {
        ZmNoNewThreads full;
        zmServerBusy(pair[1]);
    }
    EXPECT_GE(busyAnswer(pair[0]), 1000);
    EXPECT_TRUE(closedWithin(pair[0], 0));
}
