// Test fixture of the profile, inventory and autostart modules: the
// collection fixture with a profile record on its disk list, profile.dbg and
// alarm.dbg open, the server's address set and one process for the
// diagnostics that follow every change packet.
#pragma once

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/apps.h"
#include "agent/collect/packets.h"
#include "agent/collect/profile.h"
#include "common/hostfacts.h"

// A profile record beside the collection fixture: home, spool, exclude list,
// agent ping, poll record and trend; profile.dbg open.
class ProfileTest : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        openLog(&zmDbgProfile, "profile.dbg");
        openLog(&zmDbgAlarm, "alarm.dbg");
        zmProfileInit(&rec_);
        rec_.disks = &disks_;
        // A failed scan of an earlier test would make the packets list what was known.
        zmAppsReadFailedClear();
        g_zmComRec.serverAddr = "10.1.1.1";
        // The diagnostic lists processes; without any it raises an internal alert.
        addProcess("ksagent", 100, "SYSTEM", 1.0);
    }
    void TearDown() override
    {
        zmProfileFree(&rec_);
        g_zmComRec.serverAddr.clear();
        zmHostFactsSetAddrTable(nullptr);
        ZmPollTest::TearDown();
    }
    void set(zmProfileEntry zmProfileRec::*field, const char *value)
    {
        zmProfileEntrySet(&(rec_.*field), value);
    }
    zmDiskRec *disk(const char *mount, double size, int active, int present, int isNew)
    {
        zmDiskRec *d = addDisk(mount, 10, active);
        d->size = size;
        d->present = present;
        d->isNew = isNew;
        return d;
    }
    zmAppRec *app(const char *name, const char *version, int active)
    {
        zmGetAppsWin32(&rec_.apps, name, version, 1);
        zmAppRec *a = zmAppFind(&rec_.apps, name, version);
        a->active = active;
        return a;
    }
    int change(int send)
    {
        return zmProfileChange(&rec_, &g_zmTrendCfg, trend_, &procs_, kStart, stamp(), stamp(), send);
    }
    static const char *stamp()
    {
        static char text[ZM_DP_ID_LEN];
        return zmTimeText(kStart, text);
    }

    zmProfileRec rec_{};
};
