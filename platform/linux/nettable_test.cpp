#include "zm/platform/nettable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/collect_test_support.h"
#include "zm/platform/winerror.h"

namespace
{

std::string addr(uint32_t networkOrder)
{
    in_addr a{networkOrder};
    return inet_ntoa(a);
}

std::string tcpText(const ZmTcpRow &r)
{
    return std::to_string(r.state) + " " + addr(r.localAddr) + ":" + std::to_string(ntohs(r.localPort)) +
           " " + addr(r.remoteAddr) + ":" + std::to_string(ntohs(r.remotePort));
}

std::vector<std::string> tcpTexts(const std::vector<ZmTcpRow> &rows)
{
    std::vector<std::string> out;
    for (const ZmTcpRow &r : rows)
        out.push_back(tcpText(r));
    return out;
}

} // namespace

TEST(NetTable, TcpRowsFromBothFiles)
{
    if (!zmCollectLittleEndian())
        GTEST_SKIP() << "fixtures are little-endian";
    std::vector<ZmTcpRow> rows;
    ASSERT_EQ(zmGetTcpTable(&rows, false, zmCollectFixture("proc-collect-1")), ZM_ERROR_SUCCESS);
    // Kernel order; :: listeners as 0.0.0.0 (22 is listed once), v4-mapped
    // rows as IPv4, ::1 left out, the broken line passed over.
    EXPECT_EQ(tcpTexts(rows), (std::vector<std::string>{
                                  "2 0.0.0.0:22 0.0.0.0:0",
                                  "2 127.0.0.1:3306 0.0.0.0:0",
                                  "5 10.0.2.15:22 10.0.2.2:50000",
                                  "11 10.0.2.15:40960 216.90.192.46:443",
                                  "4 10.0.2.15:80 10.0.2.3:40000",
                                  "2 0.0.0.0:8080 0.0.0.0:0",
                                  "5 10.0.2.15:8080 10.0.2.2:54321",
                              }));
    ASSERT_EQ(zmGetTcpTable(&rows, true, zmCollectFixture("proc-collect-1")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(tcpTexts(rows), (std::vector<std::string>{
                                  "2 0.0.0.0:22 0.0.0.0:0",
                                  "2 0.0.0.0:8080 0.0.0.0:0",
                                  "5 10.0.2.15:22 10.0.2.2:50000",
                                  "4 10.0.2.15:80 10.0.2.3:40000",
                                  "5 10.0.2.15:8080 10.0.2.2:54321",
                                  "11 10.0.2.15:40960 216.90.192.46:443",
                                  "2 127.0.0.1:3306 0.0.0.0:0",
                              }));
}

TEST(NetTable, UdpRowsFromBothFiles)
{
    if (!zmCollectLittleEndian())
        GTEST_SKIP() << "fixtures are little-endian";
    std::vector<ZmUdpRow> rows;
    ASSERT_EQ(zmGetUdpTable(&rows, true, zmCollectFixture("proc-collect-1")), ZM_ERROR_SUCCESS);
    std::vector<std::string> texts;
    for (const ZmUdpRow &r : rows)
        texts.push_back(addr(r.localAddr) + ":" + std::to_string(ntohs(r.localPort)));
    // The connected socket by its local end; ::ffff:127.0.0.1:53 is 127.0.0.1:53
    // again; the link-local IPv6 socket is left out.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"0.0.0.0:68", "0.0.0.0:5353", "10.0.2.15:41394", "127.0.0.1:53"}));
}

TEST(NetTable, MissingFilesAreAnError)
{
    std::vector<ZmTcpRow> tcp;
    std::vector<ZmUdpRow> udp;
    EXPECT_EQ(zmGetTcpTable(&tcp, true, "/nonexistent"), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmGetUdpTable(&udp, true, "/nonexistent"), ZM_ERROR_FILE_NOT_FOUND);
}

TEST(NetTable, SocketsOfThisProcessAppear)
{
    int v4 = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(v4, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(v4, 4), 0);
    ASSERT_EQ(getsockname(v4, reinterpret_cast<sockaddr *>(&a), &len), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    sockaddr_in c{};
    len = sizeof c;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr *>(&c), &len), 0);

    // A dual-stack listener on :: is an IPv4 listener on 0.0.0.0 too.
    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    int off = 0;
    bool haveV6 = v6 >= 0 && setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                  bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0 && listen(v6, 4) == 0;
    len = sizeof a6;
    if (haveV6)
        getsockname(v6, reinterpret_cast<sockaddr *>(&a6), &len);

    std::vector<ZmTcpRow> rows;
    ASSERT_EQ(zmGetTcpTable(&rows, true), ZM_ERROR_SUCCESS);
    auto has = [&](ZmDword state, uint32_t la, uint16_t lp, uint32_t ra, uint16_t rp) {
        return std::any_of(rows.begin(), rows.end(), [&](const ZmTcpRow &r) {
            return r.state == state && r.localAddr == la && r.localPort == lp && r.remoteAddr == ra &&
                   r.remotePort == rp;
        });
    };
    EXPECT_TRUE(has(ZM_MIB_TCP_STATE_LISTEN, a.sin_addr.s_addr, a.sin_port, 0, 0));
    EXPECT_TRUE(has(ZM_MIB_TCP_STATE_ESTAB, c.sin_addr.s_addr, c.sin_port, a.sin_addr.s_addr, a.sin_port));
    EXPECT_TRUE(has(ZM_MIB_TCP_STATE_ESTAB, a.sin_addr.s_addr, a.sin_port, c.sin_addr.s_addr, c.sin_port));
    if (haveV6) {
        EXPECT_TRUE(has(ZM_MIB_TCP_STATE_LISTEN, 0, a6.sin6_port, 0, 0));
    }
    close(client);
    close(v4);
    if (v6 >= 0)
        close(v6);
}
