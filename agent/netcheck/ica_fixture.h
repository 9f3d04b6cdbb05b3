// Test fixture of the ICA checker: the collection fixture's agent home with
// its spool, exclude list and identity, the ICA module started with its
// configuration reset, and helpers that build II lines and find records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "agent/collect/alarm_fixture.h"
#include "agent/netcheck/ica.h"
#include "zm/platform/net.h"

class ZmIcaTest : public ZmCollectTest
{
protected:
    void SetUp() override
    {
        ZmCollectTest::SetUp();
        zmIcaInit();
        openLog(&zmDbgAlarm, "alarm.dbg");
        openLog(&zmDbgTrend, "trend.dbg");
        zmIcaCfgReset();
        zmIcaThreadReset();
    }
    void TearDown() override
    {
        zmIcaSetProbeFn(nullptr);
        zmIcaCfgReset();
        zmIcaThreadReset();
        zmNetSetResolver(nullptr);
        ZmCollectTest::TearDown();
    }

    // One II line of the five fields.
    static std::string ii(const std::string &host, int port = 1494, int frequency = 60, int threshold = -1,
                          int timeout = 5)
    {
        return "II:" + host + "\t" + std::to_string(port) + "\t" + std::to_string(frequency) + "\t" +
               std::to_string(threshold) + "\t" + std::to_string(timeout) + "\n";
    }
    static zmIcaRec *rec(const std::string &host)
    {
        for (zmListNode *n = g_zmIcaList.head; n; n = n->next) {
            zmIcaRec *r = static_cast<zmIcaRec *>(n->data);
            if (r && r->host && host == r->host)
                return r;
        }
        return nullptr;
    }
    static int records()
    {
        int n = 0;
        for (zmListNode *node = g_zmIcaList.head; node; node = node->next)
            n++;
        return n;
    }
    // Opens an alarm of a record as a written pass would.
    static void open(zmIcaRec *r, int alarm, const char *id)
    {
        r->slots[alarm].active = 1;
        std::snprintf(r->slots[alarm].dpId, sizeof r->slots[alarm].dpId, "%s", id);
        r->sent = 1;
    }
    // The head of a DP of the fixture's identity.
    static std::string head(const std::string &id, const std::string &t)
    {
        return "CLIENT1\nVAR1\n" + id + "\n" + t + "\n" + t + "\n";
    }
    // The clear of one alarm as the server gets it.
    static std::string clear(const std::string &id, const std::string &t, const std::string &item)
    {
        return head(id, t) + "b\n" + item + "\n\n";
    }
    // The fixture clock's time text.
    static constexpr const char *kNow = "20240115120000";
};
