// Test base of the extensions: an agent home on the fake clock (UTC, Monday
// 2024-01-15 12:00:00), the agent's identity CID1 / VAR1 / CUST, OS id LNX,
// the module started, and readers for an extension's queue.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "agent/netcheck/ext.h"
#include "common/home_fixture.h"
#include "common/spool.h"

// One data point of a queue folder, with the name of its file.
struct ZmExtDp {
    std::string file;
    char type;
    std::string payload;
    bool operator==(const ZmExtDp &o) const
    {
        return file == o.file && type == o.type && payload == o.payload;
    }
};

inline std::ostream &operator<<(std::ostream &os, const ZmExtDp &d)
{
    return os << d.file << " " << d.type << " [" << d.payload << "]";
}

class ZmExtTest : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmRunFlagsReset();
        zmComRecReset();
        zmAgentIdentReset();
        g_zmAgent.clientId = "CID1";
        g_zmAgent.varId = "VAR1";
        g_zmAgent.customerId = "CUST";
        g_zmProc.consolePrint = 0;
        openLog(&zmDbgAlarm, "alarm.dbg");
        zmDpQueueInit();
        zmLogIdInit();
        zmExtInit();
        ext.name = "EXT";
        g_zmExt.threadCount = 3;
        g_zmExt.metaRequest = 0;
        write("osid", "LNX\n");
        for (const char *folder : {"state", "override", "data", "tmp/ext/cfg", "tmp/install"})
            std::filesystem::create_directories(path(folder));
    }

    void TearDown() override
    {
        zmDebugRecFree(&zmDbgExt);
        zmRunFlagsReset();
        ZmAgentHomeTest::TearDown();
    }

    std::vector<ZmExtDp> dps(const std::string &folder = "ext/EXT/data") const
    {
        std::vector<ZmExtDp> out;
        for (const std::string &name : zmDpQueueList(folder.c_str())) {
            std::vector<zmDpRecord> recs;
            char err[256];
            zmDpFileRead(folder.c_str(), name.c_str(), recs, err);
            for (const zmDpRecord &r : recs)
                out.push_back({name, r.type, r.payload});
        }
        return out;
    }

    bool exists(const std::string &rel) const { return std::filesystem::exists(path(rel)); }

    // The records of one cfg or extension in a list, nullptr when absent.
    static zmExtCfgRec *cfgOf(zmExtList &list, const std::string &ext, const std::string &client,
                              const std::string &cfg)
    {
        zmExtRec *e = zmExtFind(list, ext, &zmExtRec::name);
        zmExtClientRec *c = e ? zmExtFind(e->clients, client, &zmExtClientRec::clientId) : nullptr;
        return c ? zmExtFind(c->cfgs, cfg, &zmExtCfgRec::name) : nullptr;
    }
    static zmExtRec *extOf(zmExtList &list, const std::string &ext)
    {
        return zmExtFind(list, ext, &zmExtRec::name);
    }

    // A record of the extension EXT for tests that build their own.
    zmExtRec ext;
};
