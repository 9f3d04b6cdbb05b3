// Test fixture of the runtime library: a private home, a fake clock that
// records every sleep, UTC local time and the library's switches at their
// start values; every module log is freed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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

    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        zmHomeSet(dir_.path().c_str());
        zmPlatClockFake(kStart);
        zmPlatClockOnSleep([this](int64_t ms) { sleeps.push_back(ms); });
        zmLogSetOff(0);
        zmLogSetAdvanced(1);
        zmLogSetCap(ZM_LOG_CAP_DEFAULT);
        zmLogSetStyle(0);
        zmLogSetCollectLA(0);
        zmMutexTraceSet(0, 0);
        zmDebugMutexInit();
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
        zmHomeSet("");
    }

    // A module log of the home, made and opened.
    void openLog(zmDebugRec **rec, const char *name)
    {
        zmDebugRecAllocate(name, rec);
        zmDebugOpen(rec, 1);
    }

    std::string path(const std::string &rel) const { return dir_.sub(rel); }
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
    ZmTempDir dir_;
    ZmTestPlatformRoot root_;
};
