// The virtual-agent check against a server that takes its time to answer:
// the list stays free for the virtual-agent thread meanwhile.
#include "agent/core/cfgcheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/core/heldpeer_fixture.h"
#include "agent/core/valist.h"
#include "common/crc32.h"

namespace
{
class CfgCheckTest : public ZmHeldLinkTest
{
protected:
    void SetUp() override
    {
        ZmHeldLinkTest::SetUp();
        zmVaListInit();
        std::filesystem::create_directories(home("virtualAgents"));
    }
    std::string home(const std::string &rel) const { return zmHomePath(rel); }
};

TEST_F(CfgCheckTest, TheVirtualAgentListIsFreeWhileItsChecksWaitForTheServer)
{
    const std::string va2Cfg = "// VA2's configuration\nVa:60\n";
    ZmHeldPeer server(
        fds[1],
        [&](char cmd, const std::string &payload) {
            if (cmd == 'b')
                return std::pair<char, std::string>(
                    'B', "VA1\t10.0.0.1\t10.0.0.1\tpublic\nVA2\t10.0.0.2\t10.0.0.2\tpublic\n");
            return std::pair<char, std::string>(payload.rfind("VA2", 0) == 0 ? 'B' : 'O',
                                                payload.rfind("VA2", 0) == 0 ? va2Cfg : "");
        },
        [](char cmd) { return cmd == 'C'; });
    std::atomic<int> checked{-1};
    std::thread check([&] { checked = zmSendVirtualAgentCheck(); });
    ASSERT_TRUE(server.waitHeld(1));

    // The virtual-agent thread looks at the list while the first device's
    // check waits for its answer.
    std::mutex mu;
    std::condition_variable cv;
    size_t seen = 0;
    std::thread vaThread([&] {
        zmMutexLock(&g_zmVaMutex, "vaThread");
        size_t n = zmVaListEntries().size();
        zmMutexUnlock(&g_zmVaMutex, "vaThread");
        std::lock_guard<std::mutex> l(mu);
        seen = n;
        cv.notify_all();
    });
    bool freeWhileWaiting = false;
    {
        std::unique_lock<std::mutex> l(mu);
        freeWhileWaiting = cv.wait_for(l, std::chrono::seconds(5), [&] { return seen > 0; }) &&
                           server.answered() == 0 && checked == -1;
    }
    server.release();
    vaThread.join();
    check.join();
    EXPECT_TRUE(freeWhileWaiting);
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(server.answered(), 2);
    // The configuration the server sent is stored and its CRC kept.
    zmMutexLock(&g_zmVaMutex, "test");
    for (auto &va : zmVaListEntries()) {
        if (va->clientId == "VA2") {
            EXPECT_EQ(va->crc, zmStringCrc32(va2Cfg.c_str()));
        }
    }
    zmMutexUnlock(&g_zmVaMutex, "test");
    EXPECT_EQ(zmTestReadFile(home("virtualAgents/VA2.va")), va2Cfg);
}
} // namespace
