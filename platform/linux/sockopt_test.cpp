#include "zm/platform/sockopt.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace
{
int timeoutMs(ZmSocket s, int option)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(s, SOL_SOCKET, option, &tv, &len);
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

TEST(SocketOptions, AcceptedSocketsHaveTheListenersTimeoutsAndLinger)
{
    ZmSocket listener = zmNetSocketTcp();
    ASSERT_TRUE(zmNetSetRecvTimeout(listener, 100));
    ASSERT_TRUE(zmNetSetSendTimeout(listener, 2500));
    ASSERT_TRUE(zmNetSetDontLinger(listener));
    ASSERT_TRUE(zmNetSetReuseAddr(listener));
    ASSERT_TRUE(zmNetBind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(zmNetListenOn(listener, ZM_SOMAXCONN));
    int port = zmNetLocalPort(listener);

    // The accept outlasts the listener's receive time-out.
    std::thread late([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ZmSocket client = zmNetSocketTcp();
        zmNetConnect(client, "127.0.0.1", port, 2000);
        char c;
        zmNetRecv(client, &c, 1);
        zmNetClose(client);
    });
    std::string peer;
    ZmSocket accepted = zmNetAcceptInheriting(listener, &peer);
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(timeoutMs(accepted, SO_RCVTIMEO), 100);
    EXPECT_EQ(zmNetRecvTimeout(accepted), 100);
    EXPECT_EQ(timeoutMs(accepted, SO_SNDTIMEO), 2500);
    EXPECT_EQ(zmNetSendTimeout(accepted), 2500);
    linger l{1, 1};
    socklen_t len = sizeof l;
    getsockopt(accepted, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 0);

    // A second bind to the port in use is refused with Winsock's code.
    ZmSocket other = zmNetSocketTcp();
    EXPECT_FALSE(zmNetBind(other, "127.0.0.1", port));
    EXPECT_EQ(zmNetLastError(), ZM_WSAEADDRINUSE);
    EXPECT_FALSE(zmNetBind(other, "", 70000));
    EXPECT_EQ(zmNetLastError(), ZM_WSAEADDRNOTAVAIL);
    zmNetClose(accepted);
    late.join();
    for (ZmSocket s : {listener, other})
        zmNetClose(s);
}
} // namespace
