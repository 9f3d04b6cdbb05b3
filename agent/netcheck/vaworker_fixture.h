// Test base of the virtual-agent workers: the virtual-agent base with a
// device applied from its .va text, one worker record with its log, names
// that resolve only through a fake resolver, and a fake echo.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/netcheck/va_fixture.h"
#include "agent/netcheck/vaping.h"
#include "agent/netcheck/vaworker.h"
#include "common/log.h"
#include "zm/platform/icmp.h"
#include "zm/platform/net.h"

class ZmVaWorkerTest : public ZmVaTest
{
protected:
    void SetUp() override
    {
        ZmVaTest::SetUp();
        zmNetSetResolver([this](const std::string &host, std::string *out) {
            for (const auto &[name, address] : names)
                if (host == name) {
                    *out = address;
                    return 0;
                }
            return static_cast<int>(ZM_WSAHOST_NOT_FOUND);
        });
        zmDebugRecAllocate("vaThread0.dbg", &worker.log);
        zmDebugOpen(&worker.log, 1);
    }

    void TearDown() override
    {
        zmVaSetEchoFn(nullptr);
        zmNetSetResolver(nullptr);
        zmDebugRecFree(&worker.log);
        ZmVaTest::TearDown();
    }

    // The device VA1 applied with the text, its queue emptied of the
    // status point of its first configuration.
    zmVaCfgRec *device(const std::string &vaText, const std::string &pingHost = "192.0.2.1",
                       const std::string &snmpHost = "127.0.0.1", const std::string &community = "zm-public")
    {
        setList("VA1\t" + pingHost + "\t" + snmpHost + "\t" + community + "\n");
        receiveVa("VA1", vaText);
        zmVaCfgUpdate(0);
        clearQueue();
        worker.va = va("VA1");
        return worker.va;
    }

    void clearQueue()
    {
        std::filesystem::remove_all(path("virtualAgents/data"));
        std::filesystem::create_directories(path("virtualAgents/data"));
    }

    // Echoes answered in turn by the script: 1 an answer of rtt ms from the
    // target, 0 a time-out; past its end every echo times out.
    void echoScript(std::vector<int> answers, uint32_t rtt = 10)
    {
        script = std::move(answers);
        zmVaSetEchoFn([this, rtt](const char *address, int, int, zmIcmpReply *reply) {
            *reply = zmIcmpReply{};
            bool answer = echoes < script.size() && script[echoes];
            ++echoes;
            reply->status = answer ? ZM_IP_SUCCESS : ZM_IP_REQ_TIMED_OUT;
            reply->rtt = answer ? rtt : 0;
            reply->ttl = 64;
            std::strcpy(reply->address, answer ? address : "");
            return 1;
        });
    }

    // The types and texts of the points queued since the last clear.
    std::vector<std::pair<char, std::string>> points() const
    {
        std::vector<std::pair<char, std::string>> out;
        for (const ZmExtDp &d : vaDps())
            out.push_back({d.type, d.payload});
        return out;
    }
    std::string workerLog() const { return entries("log/vaThread0.dbg"); }

    // The header of a point at the fake clock's time now.
    static std::string head(const std::string &id, const std::string &stamp = "20240115120000")
    {
        return "VA1\nVAR1\n" + id + "\n" + stamp + "\n" + stamp + "\n";
    }

    zmVaWorkerRec worker;
    std::vector<std::pair<std::string, std::string>> names = {{"device.example", "192.0.2.1"}};
    std::vector<int> script;
    size_t echoes = 0;
};
