// The virtual-agent check against a server that takes its time to answer:
// the list stays free for the virtual-agent thread meanwhile, and the link
// for the heartbeat while a long list is parsed and its devices checked.
#include "agent/core/cfgcheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/core/heartbeat.h"
#include "agent/core/heldpeer_fixture.h"
#include "agent/core/runflags.h"
#include "agent/core/valist.h"
#include "common/crc32.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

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

const char kThreeDevices[] = "VA1\t10.0.0.1\t10.0.0.1\nVA2\t10.0.0.2\t10.0.0.2\nVA3\t10.0.0.3\t10.0.0.3\n";
const char kVa3Cfg[] = "// VA3's configuration\nVa:60\n";

// How the server answers VA2's check in a pass: VA1 is current, VA3 gets
// kVa3Cfg. An unreadable answer (chained frames beyond the message cap,
// never ended) leaves its rest in the stream.
enum class Va2 { Current, Refused, Unreadable, NoServer };

// One pass of a table: the answer to 'b' (0: the pass exchanges no list),
// VA2's, the result and the devices the server was asked for, in turn.
struct Pass {
    char list;
    Va2 va2;
    int ok;
    const char *checked;
};
struct PassesCase {
    const char *name;
    std::vector<Pass> passes;
};

// One pass of `run` on a link of its own, as after a login, against a server
// that answers 'b' with `list` (kThreeDevices with 'B') and the devices'
// checks as above. The ids the server was asked for, in turn.
std::string passOnOwnLink(char list, Va2 va2, const std::function<int()> &run, int *ok)
{
    static const std::vector<char> overCap = [] {
        std::vector<char> frames;
        for (size_t sent = 0; sent <= ZM_MESSAGE_MAX; sent += ZM_FRAME_CHUNK) {
            size_t at = frames.size();
            frames.resize(at + ZM_FRAME_HEADER + ZM_FRAME_CHUNK, 'x');
            zmFrameHeaderPut('B', ZM_FRAME_CHUNK, frames.data() + at);
        }
        return frames;
    }();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        ADD_FAILURE() << "no socket pair";
        return "";
    }
    g_zmComRec.sock = pair[0];
    g_zmComRec.loggedIn = 1;
    g_zmLink.vcm = 0;
    std::string checked;
    {
        ZmHeldPeer server(
            pair[1],
            [&](char cmd, const std::string &payload) {
                if (cmd == 'b')
                    return std::pair<char, std::string>(list, list == 'B' ? kThreeDevices : "");
                if (cmd != 'C')
                    return std::pair<char, std::string>(0, "");
                std::string id = payload.substr(0, 3);
                checked += (checked.empty() ? "" : " ") + id;
                if (id == "VA3")
                    return std::pair<char, std::string>('B', kVa3Cfg);
                if (id != "VA2" || va2 == Va2::Current)
                    return std::pair<char, std::string>('O', "");
                if (va2 == Va2::Refused)
                    return std::pair<char, std::string>('E', "no such device");
                if (va2 == Va2::NoServer)
                    return std::pair<char, std::string>('w', "");
                std::vector<char> frames = overCap;
                std::string err;
                zmSocketWriteFrames(pair[1], frames.data(), frames.size(), &err);
                return std::pair<char, std::string>(0, ""); // the agent has gone
            },
            [](char) { return false; });
        *ok = run();
        // The agent's end first: a writer of the unreadable answer waits
        // for it.
        zmComRecClose(&g_zmComRec);
    }
    ::close(pair[1]);
    return checked;
}

TEST_F(CfgCheckTest, TheVirtualAgentListIsFreeWhileItsChecksWaitForTheServer)
{
    const std::string va2Cfg = "// VA2's configuration\nVa:60\n";
    ZmHeldPeer server(
        fds[1],
        [&](char cmd, const std::string &payload) {
            if (cmd == '.')
                return std::pair<char, std::string>(0, ""); // a heartbeat has no answer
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
// Three devices whose second check the server answers as each pass says,
// every pass on a link of its own (the agent logs in again after a failed
// one). A refusal passes over that device alone. An answer that cannot be
// read (beyond the message cap) leaves its rest in the stream, so the link
// goes with it and the pass ends there; the next begins after that device,
// which so holds back none of the others.
TEST_F(CfgCheckTest, ADeviceWhoseCheckFailsHoldsBackNoneOfTheOthers)
{
    using enum Va2;
    const PassesCase cases[] = {
        {"current", {{0, Current, 1, "VA1 VA2 VA3"}, {0, Current, 1, "VA1 VA2 VA3"}}},
        {"refused", {{0, Refused, 0, "VA1 VA2 VA3"}, {0, Refused, 0, "VA1 VA2 VA3"}}},
        {"unreadable every time",
         {{0, Unreadable, 0, "VA1 VA2"},
          {0, Unreadable, 0, "VA3 VA1 VA2"},
          {0, Unreadable, 0, "VA3 VA1 VA2"}}},
        // A pass that went through all of them leaves the next in list order.
        {"unreadable once",
         {{0, Unreadable, 0, "VA1 VA2"}, {0, Current, 1, "VA3 VA1 VA2"}, {0, Current, 1, "VA1 VA2 VA3"}}},
    };
    zmComRecClose(&g_zmComRec);
    for (const PassesCase &c : cases) {
        SCOPED_TRACE(c.name);
        zmVaListInit();
        std::filesystem::remove(home("virtualAgents/VA3.va"));
        zmMutexLock(&g_zmVaMutex, "test");
        zmVaListParse(kThreeDevices);
        zmMutexUnlock(&g_zmVaMutex, "test");
        for (const Pass &p : c.passes) {
            int ok = -1;
            std::string checked = passOnOwnLink(p.list, p.va2, zmVaCheckAllConfigs, &ok);
            EXPECT_EQ(ok, p.ok) << checked;
            EXPECT_EQ(checked, p.checked);
        }
        EXPECT_EQ(zmTestReadFile(home("virtualAgents/VA3.va")), kVa3Cfg);
    }
}

// Passes through the list's exchange, each on a link of its own: the server
// answers 'b' with the list the first time and, later, as each pass says:
// 'O' (the list is unchanged), 'B' (a list again) or 'w' (a gateway without
// its server). A pass that the link left at one device is finished on the
// next check whatever the list's answer, beginning after that device and
// asking only the devices it still owes; a finished pass and an unchanged
// list ask the server nothing more, and no configuration check goes out
// while a gateway stands in for the server.
TEST_F(CfgCheckTest, APassTheLinkLeftIsFinishedAlsoWhenTheListIsUnchanged)
{
    using enum Va2;
    const PassesCase cases[] = {
        {"finished", {{'B', Current, 1, "VA1 VA2 VA3"}, {'O', Current, 1, ""}}},
        {"refused", {{'B', Refused, 0, "VA1 VA2 VA3"}, {'O', Current, 1, ""}}},
        {"unreadable once",
         {{'B', Unreadable, 0, "VA1 VA2"}, {'O', Current, 1, "VA3 VA2"}, {'O', Current, 1, ""}}},
        {"unreadable twice",
         {{'B', Unreadable, 0, "VA1 VA2"},
          {'O', Unreadable, 0, "VA3 VA2"},
          {'O', Current, 1, "VA2"},
          {'O', Current, 1, ""}}},
        {"a list again",
         {{'B', Unreadable, 0, "VA1 VA2"}, {'B', Current, 1, "VA3 VA1 VA2"}, {'O', Current, 1, ""}}},
        {"the list through a gateway without its server",
         {{'B', Unreadable, 0, "VA1 VA2"}, {'w', Current, 1, ""}, {'O', Current, 1, "VA3 VA2"}}},
        {"a device through a gateway without its server",
         {{'B', NoServer, 1, "VA1 VA2"}, {'O', Current, 1, "VA3 VA2"}, {'O', Current, 1, ""}}},
    };
    zmComRecClose(&g_zmComRec);
    for (const PassesCase &c : cases) {
        SCOPED_TRACE(c.name);
        zmVaListInit();
        std::filesystem::remove(home("virtualAgents/VA3.va"));
        for (size_t n = 0; n < c.passes.size(); n++) {
            const Pass &p = c.passes[n];
            SCOPED_TRACE("pass " + std::to_string(n + 1));
            const uint64_t stamp = zmVaListStamp();
            int ok = -1;
            std::string checked = passOnOwnLink(p.list, p.va2, zmSendVirtualAgentCheck, &ok);
            EXPECT_EQ(ok, p.ok) << checked;
            EXPECT_EQ(checked, p.checked);
            // The virtual-agent thread applies what a pass wrote.
            EXPECT_EQ(zmVaListStamp() != stamp, *p.checked != 0);
        }
        EXPECT_EQ(zmTestReadFile(home("virtualAgents/VA3.va")), kVa3Cfg);
    }
}

// A heartbeat step started while the list is parsed; whether it ended
// within 5 s (it waits for the link's lock while the parse holds it).
std::thread g_beat;
std::atomic<bool> g_beatDone{false};
bool g_beatInTime = false;
void beatDuringParse(const char *)
{
    if (g_beat.joinable())
        return; // one step is enough
    g_beatDone = false;
    g_beat = std::thread([] {
        doHeartbeatWrapper();
        g_beatDone = true;
    });
    for (int i = 0; i < 500 && !g_beatDone; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_beatInTime = g_beatDone;
}

// A heartbeat goes out while the list is parsed and between the devices'
// checks whenever a period has passed, never between a request and its
// reply; a server that answers at once gets no more than before.
TEST_F(CfgCheckTest, HeartbeatsGoOnWhileAListIsParsedAndItsDevicesChecked)
{
    struct Case {
        int hbRate;
        int64_t answerMs; // what each device's check takes the server
        int firstCheckDone;
        const char *got; // the commands the server read, in turn
    } cases[] = {
        {10, 10000, 1, "Cb.C.C.C"},
        {10, 0, 1, "Cb.CCC"},
        {10, 6000, 1, "Cb.CC.C"},
        {0, 10000, 1, "CbCCC"}, // no heartbeat at all
        // The first check at start: the heartbeat thread waits for its end,
        // the checks' own heartbeats do not.
        {10, 10000, 0, "Cb.C.C.C"},
        {10, 0, 0, "Cb.CCC"},
    };
    g_zmRun.serverType = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.got) + (c.firstCheckDone ? "" : " at start"));
        g_zmFirstCheckDone = c.firstCheckDone;
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        g_zmComRec.sock = pair[0];
        g_zmComRec.loggedIn = 1;
        g_zmComRec.hbRate = c.hbRate;
        zmVaListInit();
        zmHeartbeatStateReset();
        std::mutex mu;
        std::string got;
        {
            ZmHeldPeer server(
                pair[1],
                [&](char cmd, const std::string &payload) {
                    {
                        std::lock_guard<std::mutex> l(mu);
                        got += cmd;
                    }
                    if (cmd == '.')
                        return std::pair<char, std::string>(0, "");
                    if (cmd == 'b')
                        return std::pair<char, std::string>(
                            'B',
                            "VA1\t10.0.0.1\t10.0.0.1\nVA2\t10.0.0.2\t10.0.0.2\nVA3\t10.0.0.3\t10.0.0.3\n");
                    if (payload.rfind("VA", 0) == 0)
                        zmPlatClockAdvance(c.answerMs);
                    return std::pair<char, std::string>('O', "");
                },
                [](char) { return false; });
            zmVaListSetPrintHook(beatDuringParse);
            time_t due = -1, previous = 0;
            checkCfgWrapper(&due, &previous);
            zmVaListSetPrintHook(nullptr);
            if (g_beat.joinable())
                g_beat.join();
            EXPECT_TRUE(g_beatInTime);
            EXPECT_NE(due, -1) << log();
        }
        ::close(pair[1]);
        zmComRecClose(&g_zmComRec);
        std::lock_guard<std::mutex> l(mu);
        EXPECT_EQ(got, c.got);
    }
}
} // namespace
