// Test fixture of the URL checks: the collection fixture's agent home with
// its spool, exclude list and identity, the URL module started, and
// helpers that build UU lines and find records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "agent/collect/alarm_fixture.h"
#include "agent/netcheck/url.h"
#include "agent/netcheck/urlthread.h"
#include "common/cabundle.h"
#include "zm/platform/net.h"

class ZmUrlTest : public ZmCollectTest
{
protected:
    void SetUp() override
    {
        ZmCollectTest::SetUp();
        zmUrlInit();
        openLog(&zmDbgAlarm, "alarm.dbg");
        g_zmUrlCfg.firstParse = 1;
        zmUrlCfgReset();
    }
    void TearDown() override
    {
        zmUrlThreadPoolStop();
        zmUrlSetFetchFn(nullptr);
        zmUrlCfgReset();
        zmNetSetResolver(nullptr);
        zmCaBundleReload();
        ZmCollectTest::TearDown();
    }

    // One UU line of the nine fields.
    static std::string uu(const std::string &name, const std::string &url, int frequency = 60,
                          int timeout = 5, int threshold = -1, const std::string &pattern = "ZM_EMPTY",
                          int patternCase = 0, const std::string &anti = "ZM_EMPTY", int antiCase = 0)
    {
        return "UU:" + name + "\t" + url + "\t" + std::to_string(frequency) + "\t" + std::to_string(timeout) +
               "\t" + std::to_string(threshold) + "\t" + pattern + "\t" + std::to_string(patternCase) + "\t" +
               anti + "\t" + std::to_string(antiCase) + "\n";
    }
    static zmUrlRec *rec(const std::string &name)
    {
        for (zmListNode *n = g_zmUrlList.head; n; n = n->next) {
            zmUrlRec *r = static_cast<zmUrlRec *>(n->data);
            if (r && r->name && name == r->name)
                return r;
        }
        return nullptr;
    }
    static int records()
    {
        int n = 0;
        for (zmListNode *node = g_zmUrlList.head; node; node = node->next)
            n++;
        return n;
    }
    // Raises codes of a record as a pass would, under its own id.
    static void raise(zmUrlRec *r, int code, const char *id)
    {
        r->alarms[code].raised = 1;
        r->alarms[code].failing = 1;
        std::snprintf(r->alarms[code].alarmId, sizeof r->alarms[code].alarmId, "%s", id);
    }
    // The head of a DP of the fixture's identity.
    static std::string head(const std::string &id, const std::string &t)
    {
        return "CLIENT1\nVAR1\n" + id + "\n" + t + "\n" + t + "\n";
    }
    // The fixture clock's time text.
    static constexpr const char *kNow = "20240115120000";
};
