// Test fixtures of the runtime library: a private home, a fake clock that
// records every sleep, UTC local time and the library's switches at their
// start values; every module log is freed afterwards. ZmAgentHomeTest adds
// an open agent.dbg.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/cabundle.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

class ZmHomeTest : public ::testing::Test
{
protected:
    // 01-02-2024 03:04:05 UTC
    static constexpr time_t kStart = 1704164645;

    explicit ZmHomeTest(time_t start = kStart) : start_(start) {}

    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        savedTz_ = tz ? tz : "";
        setenv("TZ", "UTC0", 1);
        tzset();
        zmHomeSet(dir_.path().c_str());
        zmPlatClockFake(start_);
        zmPlatClockOnSleep([this](int64_t ms) { sleeps.push_back(ms); });
        zmLogSetOff(0);
        zmLogSetAdvanced(1);
        zmLogSetCap(ZM_LOG_CAP_DEFAULT);
        zmLogSetStyle(0);
        zmLogSetCollectLA(0);
        zmMutexTraceSet(0, 0);
        zmDebugMutexInit();
        zmCaBundleReload(); // the settings of this test's registry
    }

    void TearDown() override
    {
        for (zmDebugRec **rec :
             {&zmDbgAgent, &zmDbgData, &zmDbgPoll, &zmDbgCollection, &zmDbgProfile, &zmDbgTrend,
              &zmDbgAgentPing, &zmDbgCommunication, &zmDbgAlarm, &zmDbgUrl, &zmDbgVirtualAgent, &zmDbgIca})
            zmDebugRecFree(rec);
        zmAdvLogClearHooks();
        zmMutexTraceSet(0, 0);
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
        zmCaBundleReload();
        zmHomeSet("");
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // A module log of the home, made and opened.
    void openLog(zmDebugRec **rec, const char *name)
    {
        zmDebugRecAllocate(name, rec);
        zmDebugOpen(rec, 1);
    }

    std::string path(const std::string &rel) const { return dir_.sub(rel); }
    std::string agentLog() const { return read("log/agent.dbg"); }
    std::string read(const std::string &rel) const { return zmTestReadFile(path(rel)); }
    bool write(const std::string &rel, const std::string &content) const
    {
        return zmTestWriteFile(path(rel), content);
    }
    // A module log's entries without their 20-character time prefixes.
    std::string entries(const std::string &rel) const
    {
        std::string log = read(rel), text;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            end = end == std::string::npos ? log.size() : end + 1;
            text += log.substr(std::min(at + 20, end), end - std::min(at + 20, end));
            at = end;
        }
        return text;
    }
    int64_t slept() const
    {
        int64_t total = 0;
        for (int64_t ms : sleeps)
            total += ms;
        return total;
    }

    std::vector<int64_t> sleeps;

private:
    time_t start_;
    std::string savedTz_;
    bool hadTz_ = false;
    ZmTempDir dir_;
    ZmTestPlatformRoot root_;
};

class ZmAgentHomeTest : public ZmHomeTest
{
protected:
    // 2024-01-15 12:00:00 UTC, a Monday.
    static constexpr time_t kStart = 1705320000;

    ZmAgentHomeTest() : ZmHomeTest(kStart) {}

    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgAgent, "agent.dbg");
    }
};
