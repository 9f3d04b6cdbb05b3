// Test helpers of the agent updater's link: a scripted update server in the
// test's own process (each connection runs the test's handler on a thread
// of its own, so a test can answer anything, hostile frames included), and
// AgLinkTest, a fixture with update.dbg open, the link reset and a record
// for client "C1" pointed at such a server, on the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/home_fixture.h"
#include "common/log.h"
#include "common/password.h"
#include "common/wire/frame.h"
#include "updaters/agentUpdate/link.h"
#include "zm/platform/net.h"

class ZmScriptedServer
{
public:
    using Handler = std::function<void(int index, ZmSocket s)>;

    explicit ZmScriptedServer(Handler handler) : handler_(std::move(handler))
    {
        listener_ = zmNetListen("127.0.0.1", 0, 16);
        EXPECT_TRUE(zmNetIsValid(listener_));
        port_ = zmNetLocalPort(listener_);
        accept_ = std::thread([this] { acceptLoop(); });
    }
    ZmScriptedServer(const ZmScriptedServer &) = delete;
    ~ZmScriptedServer()
    {
        stopping_ = true;
        zmNetShutdown(listener_);
        zmNetClose(listener_);
        accept_.join();
        for (std::thread &t : conns_)
            t.join();
    }
    int port() const { return port_; }
    int connections() const { return count_; }

    // One message, joined from its frames, bytes as sent.
    static bool read(ZmSocket s, char *cmd, std::string *payload)
    {
        std::string err;
        return zmSocketReadMessage(s, cmd, payload, &err, 0) == 1;
    }
    static bool send(ZmSocket s, char cmd, const std::string &payload)
    {
        std::string err;
        return zmSocketWriteMessage(s, cmd, payload.data(), payload.size(), &err) == 1;
    }
    // One frame of any length the header can say, as a hostile server would.
    static bool sendFrame(ZmSocket s, char cmd, const std::string &payload)
    {
        std::string err;
        return zmSocketWriteFrame(s, cmd, payload.data(), payload.size(), &err) == 1;
    }
    // Reads a login and checks its password; answers it with cmd.
    static bool login(ZmSocket s, char answer = 'B', const std::string &payload = "")
    {
        char cmd = 0;
        std::string got;
        if (!read(s, &cmd, &got) || cmd != 'L' || got.compare(0, 2, "9u") != 0)
            return false;
        size_t idEnd = got.find('\0');
        std::string id = got.substr(2, idEnd - 2);
        std::string pwd = got.substr(got.size() - 2 * id.size());
        bool ok = zmPasswordMatchesId(id, reinterpret_cast<const uint8_t *>(pwd.data()), pwd.size());
        send(s, ok ? answer : 'E', ok ? payload : "Password invalid");
        return ok;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            std::string peer;
            ZmSocket s = zmNetAccept(listener_, &peer);
            if (stopping_ || !zmNetIsValid(s)) {
                if (zmNetIsValid(s))
                    zmNetClose(s);
                return;
            }
            int index = count_++;
            conns_.emplace_back([this, index, s] {
                handler_(index, s);
                zmNetShutdown(s);
                zmNetClose(s);
            });
        }
    }

    Handler handler_;
    ZmSocket listener_ = ZM_INVALID_SOCKET;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stopping_{false};
    std::thread accept_;
    std::vector<std::thread> conns_;
};

// Messages a handler saw, shared with the test.
struct ZmSeen {
    std::mutex m;
    std::vector<std::pair<char, std::string>> msgs;
    void add(char c, const std::string &p)
    {
        std::lock_guard<std::mutex> g(m);
        msgs.emplace_back(c, p);
    }
    std::vector<std::pair<char, std::string>> all()
    {
        std::lock_guard<std::mutex> g(m);
        return msgs;
    }
    std::string commands()
    {
        std::string out;
        for (auto &p : all())
            out += p.first;
        return out;
    }
    // The commands once at least n have come, or after 10 s of real time: the
    // server's thread may note a message after the client has its answer.
    std::string commandsOnce(size_t n)
    {
        for (int i = 0; i < 1000 && all().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return commands();
    }
};

class AgLinkTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmLogSetStyle(ZM_LOG_FORCE_LF); // as the updaters write
        openLog(&zmDbgUpdate, "update.dbg");
        openLog(&zmDbgUpdateErrors, "updateErrors.dbg");
        zmUpdLinkReset();
        g_zmUpdLink.seeded = true;
        g_zmUpdLink.version = "2.1.1046";
        zmSocketSetTimeoutsMs(5000, 5000, 5000);
        rec.conn.clientId = "C1";
        rec.conn.computerName = "host1";
        rec.conn.varId = "VAR";
        rec.conn.customerId = "CUST";
        rec.conn.server = rec.ipAddr = "127.0.0.1";
        ASSERT_TRUE(zmUpdComGeneratePwd(&rec));
    }
    void TearDown() override
    {
        if (zmNetIsValid(rec.sock))
            zmUpdSocketClose(&rec);
        zmDebugRecFree(&zmDbgUpdate);
        zmDebugRecFree(&zmDbgUpdateErrors);
        ZmHomeTest::TearDown();
    }
    std::string log() const { return entries("log/update.dbg"); }

    zmUpdaterComRec rec;
};
