// One client connection to a slot of the update server, over a socket pair:
// the slot's thread serves one end, the test speaks on the other, with the
// server's logs open in the home of the base fixture.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/home.h"
#include "common/log.h"
#include "common/password.h"
#include "common/wire/frame.h"
#include "common/wire/wirekey.h"
#include "tests/support/testenv.h"
#include "updaters/core/download.h"
#include "updaters/core/migrate.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"
#include "zm/platform/clock.h"

struct ZmGwReply {
    char cmd = 0;
    std::string payload;
};

// A gateway home with its main log and an empty bundle list, on the fake
// clock.
class ZmGwHomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmWireKeysReload();
        zmHomeSet(home.path().c_str());
        zmPlatClockFake(1700000000);
        zmDebugRecAllocate("gwupdate.dbg", &gwLog);
        zmDebugOpen(&gwLog, 1);
        zmBundleListInit(&gwLog);
        zmWebDownloadFlag = 0;
    }
    void TearDown() override
    {
        zmDebugRecFree(&gwLog);
        zmPlatClockReal();
        zmHomeSet("");
    }
    ZmTestPlatformRoot root;
    ZmTempDir home;
    zmDebugRec *gwLog = nullptr;
};

// A connected slot on any home fixture that sets the home.
template <class Base> class ZmGwSlotOn : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        zmSocketSetTimeoutsMs(5000, 5000, 5000);
        for (auto [name, rec] : {std::pair{"errors.dbg", &zmDbgErrors},
                                 {"troubleshoot.dbg", &zmDbgTroubleshoot},
                                 {"clientThread0.dbg", &slot.log}}) {
            zmDebugRecAllocate(name, rec);
            zmDebugOpen(rec, 1);
        }
        zmGwListsInit();
        connect();
    }
    void TearDown() override
    {
        disconnect();
        for (zmDebugRec **rec : {&zmDbgErrors, &zmDbgTroubleshoot, &slot.log})
            zmDebugRecFree(rec);
        Base::TearDown();
    }
    void connect(const char *ip = "127.0.0.1")
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        client = sv[1];
        slot.ip = ip;
        slot.peer = std::string(ip) + ":40000";
        slot.sock = sv[0];
        server = std::thread([this] { zmClientServe(&slot); });
    }
    void disconnect()
    {
        if (client >= 0) {
            zmNetShutdown(client);
            zmNetClose(client);
            client = -1;
        }
        if (server.joinable())
            server.join();
    }
    void send(char cmd, const std::string &payload)
    {
        std::string err;
        ASSERT_EQ(zmSocketWriteMessage(client, cmd, payload.data(), payload.size(), &err), 1) << err;
    }
    // The next message, or cmd 0 when none comes within the wait.
    ZmGwReply answer(int waitMs = 3000)
    {
        ZmGwReply r;
        if (zmNetWaitReadable(client, waitMs) != 1)
            return r;
        std::string err;
        if (!zmSocketReadMessage(client, &r.cmd, &r.payload, &err, 0))
            r.cmd = 0;
        return r;
    }
    ZmGwReply request(char cmd, const std::string &payload)
    {
        send(cmd, payload);
        return answer();
    }
    static std::string login(const std::string &id)
    {
        std::vector<uint8_t> pwd = zmPasswordFromId(id, 1);
        std::string p = "9u" + id + std::string(1, '\0') + "VAR" + std::string(1, '\0') + "CUST" +
                        std::string(1, '\0') + "3.0.7" + std::string(1, '\0') + "StandardServer" +
                        std::string(1, '\0');
        return p + std::string(pwd.begin(), pwd.end());
    }
    void logIn(const std::string &id)
    {
        ZmGwReply r = request('L', login(id));
        ASSERT_EQ(r.cmd, 'B');
        ASSERT_EQ(r.payload, "");
    }
    // Lines joined by NUL bytes, each ended by one, as the agent updater sends.
    static std::string nulLines(const std::vector<std::string> &lines)
    {
        std::string p;
        for (const std::string &l : lines)
            p += l + std::string(1, '\0');
        return p;
    }
    // Waits until the slot awaits the next request from the clock's present
    // (the clock moves only when the test moves it).
    bool awaitingRequest()
    {
        for (int i = 0; i < 300; ++i) {
            if (slot.requestDeadline.load() == zmPlatMonoMs() + 30000)
                return true;
            usleep(10000);
        }
        return false;
    }
    std::string slotLog() { return logOf("clientThread0.dbg"); }
    // The slot writes its line after its answer: waits up to 3 s for it.
    bool slotLogged(const std::string &text, const char *name = "clientThread0.dbg")
    {
        for (int i = 0; i < 300; ++i) {
            if (logOf(name).find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    std::string logOf(const char *name) { return zmTestReadFile(zmHomePath(std::string("log/") + name)); }

    zmClientSlot slot;
    ZmSocket client = -1;
    std::thread server;
};

using ZmGwSlotTest = ZmGwSlotOn<ZmGwHomeTest>;
