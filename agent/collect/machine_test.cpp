// The collectors against the real machine: what the test itself opens and
// starts must show up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/collect/icmp.h"
#include "sysinfo/killproc.h"
#include "sysinfo/netstat.h"
#include "sysinfo/processes.h"
#include "zm/platform/icmp.h"
#include "zm/platform/process.h"

extern char **environ;

namespace
{

pid_t spawn(std::vector<const char *> argv)
{
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv.data()), environ) != 0)
        return -1;
    return pid;
}

TEST(MachineCollectors, ListeningSocketAppearsInTheTcpTable)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    zmNetstatInit();
    zmNetstatGet();
    zmNetstatRec *row = zmNetstatFindConn(ZM_NETSTAT_TCP, htonl(INADDR_LOOPBACK), port, 0, 0);
    ASSERT_NE(row, nullptr) << port;
    EXPECT_EQ(row->state, ZM_NETSTAT_LISTEN);
    close(fd);
    zmNetstatGet();
    EXPECT_EQ(zmNetstatFindConn(ZM_NETSTAT_TCP, htonl(INADDR_LOOPBACK), port, 0, 0), nullptr);
}

TEST(MachineCollectors, ChildInTheSnapshotAndKillingItsTreeRemovesAllOfIt)
{
    // The children die first: a shell left to end on its own once its wait
    // returns would beat its own kill, so it becomes a sleep of its own.
    pid_t shell = spawn({"sh", "-c", "sleep 300 & sleep 300 & wait; exec sleep 300"});
    ASSERT_GT(shell, 0);
    std::vector<ZmProcInfo> table;
    std::vector<uint32_t> children;
    // Generous bounds: on a loaded machine the shell may take seconds to fork.
    for (int i = 0; i < 1000 && children.size() < 2; i++) {
        usleep(10000);
        children.clear();
        ASSERT_TRUE(zmPlatProcSnapshot(&table, nullptr, "/proc"));
        for (const ZmProcInfo &p : table)
            if (p.ppid == uint32_t(shell) && p.name == "sleep")
                children.push_back(p.pid);
    }
    ASSERT_EQ(children.size(), 2u);

    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessTableRead(&list), 1);
    zmProcessRec *rec = zmProcessFindByPid(&list, children[0]);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->name, "sleep");
    EXPECT_STREQ(rec->lowerName, "sleep");
    zmProcessListFree(&list);

    ASSERT_EQ(zmProcessTerminate(uint32_t(shell), 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (uint32_t child : children) {
        ZmProcInfo p;
        // Reparented and reaped, or ended and waiting for its new parent;
        // a signalled process takes a moment to end.
        bool alive = true;
        for (int i = 0; i < 1000 && alive; i++) {
            alive = zmPlatProcRead(child, &p, nullptr, "/proc") && p.running;
            if (alive)
                usleep(10000);
        }
        EXPECT_FALSE(alive) << child;
    }
    EXPECT_EQ(zmProcessTerminate(uint32_t(shell), 0), 0);
}

TEST(MachineCollectors, IcmpEchoToLoopbackAnswers)
{
    ZmIcmpHandle h = zmIcmpCreateFile();
    if (!h)
        GTEST_SKIP() << "this process may open neither a raw nor a datagram ICMP socket";
    zmIcmpCloseHandle(h);
    zmIcmpReply reply{};
    ASSERT_EQ(zmIcmpEcho("127.0.0.1", 2, 64, &reply), 1);
    EXPECT_EQ(reply.status, 0);
    EXPECT_STREQ(reply.address, "127.0.0.1");
    EXPECT_GT(reply.ttl, 0);
    // No name resolution here, and no broadcast.
    zmIcmpReply untouched{};
    untouched.status = 77;
    EXPECT_EQ(zmIcmpEcho("localhost", 1, 64, &untouched), 0);
    EXPECT_EQ(zmIcmpEcho("255.255.255.255", 1, 64, &untouched), 0);
    EXPECT_EQ(untouched.status, 77);
}

} // namespace
