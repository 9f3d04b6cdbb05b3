// Test fixture: a fresh agent home with an open agent.dbg, local time UTC,
// and the fake clock at a fixed moment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

class ZmAgentHomeTest : public ::testing::Test
{
protected:
    // 2024-01-15 12:00:00 UTC, a Monday.
    static constexpr time_t kStart = 1705320000;

    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        savedTz_ = tz ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
        zmPlatClockFake(kStart);
        zmHomeSet(home_.path().c_str());
        zmPlatMakeDirs(home_.sub("log"));
        if (!zmDbgAgent)
            zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
        zmDebugOpen(&zmDbgAgent, 1);
    }

    void TearDown() override
    {
        zmDebugClose(&zmDbgAgent, 1);
        zmPlatClockReal();
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::string path(const std::string &rel) const { return home_.sub(rel); }
    std::string agentLog() const { return zmTestReadFile(home_.sub("log/agent.dbg")); }

    ZmTempDir home_;

private:
    ZmTestPlatformRoot root_;
    std::string savedTz_;
    bool hadTz_ = false;
};
