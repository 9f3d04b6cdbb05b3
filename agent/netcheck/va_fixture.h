// Test base of the virtual agents: the extension base (agent home on the fake
// clock, identity CID1 / VAR1, queues, the extension module) with the
// virtual-agent module started in it, the home as the current folder (where
// the SNMP library writes its log), and the list side of the records set as
// the communication thread sets it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/valist.h"
#include "agent/netcheck/ext_fixture.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vaload.h"
#include "common/crc32.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

class ZmVaTest : public ZmExtTest
{
protected:
    void SetUp() override
    {
        ZmExtTest::SetUp();
        savedCwd_ = getcwd(nullptr, 0);
        if (chdir(path("").c_str()) != 0)
            std::perror("chdir");
        for (const char *folder : {"virtualAgents/state", "virtualAgents/data"})
            std::filesystem::create_directories(path(folder));
        zmVaInit();
    }

    void TearDown() override
    {
        zmVaListSetPrintHook(nullptr);
        zmVaListInit();
        zmVaLoadReset();
        if (savedCwd_ && chdir(savedCwd_) != 0)
            std::perror("chdir");
        free(savedCwd_);
        ZmExtTest::TearDown();
    }

    // A new list, parsed and stamped as the virtual-agent check does.
    void setList(const std::string &text)
    {
        zmMutexLock(&g_zmVaMutex, "test");
        zmVaListParse(text);
        zmVaListSetCheckTime(zmPlatNow());
        zmMutexUnlock(&g_zmVaMutex, "test");
    }

    // A .va file as the check writes it, with the entry's CRC.
    void receiveVa(const std::string &id, const std::string &text)
    {
        write("virtualAgents/" + id + ".va", text);
        if (zmVaCfgRec *r = va(id))
            r->crc = zmCrc32Update(0, text.data(), text.size());
    }

    static zmVaCfgRec *va(const std::string &id)
    {
        for (auto &r : zmVaListEntries())
            if (r->clientId == id)
                return r.get();
        return nullptr;
    }

    std::vector<ZmExtDp> vaDps() const { return dps("virtualAgents/data"); }
    std::vector<std::string> vaPayloads() const
    {
        std::vector<std::string> out;
        for (const ZmExtDp &d : vaDps())
            out.push_back(d.payload);
        return out;
    }

    // The status text of a device: header at the fake clock's time, then
    // each class with its two empty lines.
    static std::string status(const std::string &id, const std::string &classes)
    {
        std::string text = id + "\nVAR1\nNOT_SET\n20240115120000\n20240115120000\n";
        for (char c : classes)
            text += std::string(1, c) + "\n\n\n";
        return text;
    }

    // The lines of a log written since `from` characters.
    std::string logSince(size_t from, const char *log = "log/virtualAgent.dbg") const
    {
        std::string all = entries(log);
        return from < all.size() ? all.substr(from) : std::string();
    }
    size_t logSize(const char *log = "log/virtualAgent.dbg") const { return entries(log).size(); }

private:
    char *savedCwd_ = nullptr;
};
