// Test fixture of the collection modules: an agent home with the spool, the
// exclude list, the alarm list and agent ping set up, the collect section at
// its defaults, and the data points the test queued read back in id order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/collect/agentping.h"
#include "agent/collect/alarm.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/poll.h"
#include "agent/collect/trend.h"
#include "agent/core/comrec.h"
#include "common/exclude.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/spool.h"
#include "sysinfo/disks.h"
#include "sysinfo/processes.h"

struct ZmQueuedDp {
    std::string file; // "<id><type>.dat"
    char type;
    std::string payload;
};

class ZmCollectTest : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmLogIdInit();
        zmDpQueueInit();
        zmDpQueueSetCap(1000);
        zmExcludeListInit();
        zmAlarmInit();
        zmAgentPingInit();
        zmDiagCacheInit();
        g_zmAgent.clientId = "CLIENT1";
        g_zmAgent.varId = "VAR1";
        g_zmServerStats = 0;
        g_zmCollect.firstParse = 1;
        zmCollectCfgReset();
    }
    void TearDown() override
    {
        zmCollectCfgReset();
        zmExcludeListReset();
        zmAlarmListFree();
        zmAgentPingFree();
        zmDiagCacheDrop();
        g_zmAlarmMonitors = {};
        zmAgentIdentReset();
        ZmAgentHomeTest::TearDown();
    }

    // Every DP of the data folder, files in id order.
    std::vector<ZmQueuedDp> queued() const
    {
        std::vector<ZmQueuedDp> out;
        for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER)) {
            std::vector<zmDpRecord> dps;
            char err[ZM_ERR_LEN] = "";
            EXPECT_EQ(zmDpFileRead(ZM_DP_FOLDER, name.c_str(), dps, err), 1) << err;
            for (const zmDpRecord &dp : dps)
                out.push_back({name, dp.type, dp.payload});
        }
        return out;
    }
    // Removes the queued DPs, so that the next look sees only new ones.
    std::vector<ZmQueuedDp> take()
    {
        std::vector<ZmQueuedDp> out = queued();
        for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER))
            std::remove(path(std::string(ZM_DP_FOLDER) + "/" + name).c_str());
        return out;
    }
};

// With a poll record of its own, its disk list, process list and trend
// statistics, as the collection thread hands them to the checks.
class ZmPollTest : public ZmCollectTest
{
protected:
    void SetUp() override
    {
        ZmCollectTest::SetUp();
        zmPollRecClear(&poll_);
        zmListInit(&disks_);
        poll_.disks = &disks_;
        zmProcessListInit(&procs_);
        zmTrendInit(&trend_);
        trend_.disks = &disks_;
    }
    void TearDown() override
    {
        zmProcessListFree(&procs_);
        zmDiskListFree(&disks_);
        ZmCollectTest::TearDown();
    }

    // A running process, placed in the top tables (memory follows CPU).
    zmProcessRec *addProcess(const char *name, uint32_t pid, const char *owner, double cpu)
    {
        zmProcessRec *p = zmProcessRecAllocate();
        p->name = zmStrDup(name);
        p->lowerName = zmStrDup(name);
        p->owner = zmStrDup(owner);
        p->pid = pid;
        p->cpu = cpu;
        p->memory = static_cast<int32_t>(cpu * 1000);
        p->active = 1;
        zmListAppend(&procs_.list, p);
        zmProcessTopInsert(&procs_, p);
        return p;
    }
    // A disk of 1000 MB.
    zmDiskRec *addDisk(const char *mount, double used, int active)
    {
        zmDiskRec *d = diskAllocateRecord();
        d->mountPoint = zmStrDup(mount);
        d->size = 1000;
        d->free = 1000 - used * 10;
        d->used = used;
        d->active = active;
        zmListAppend(&disks_, d);
        return d;
    }

    zmPollRec poll_{};
    zmList disks_{};
    zmProcessList procs_{};
    zmTrendRec trend_{};
};
