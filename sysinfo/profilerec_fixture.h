// Test fixture of the profile's readers: a profile record and profile.dbg on
// fixture /proc and /sys trees and the test's private registry.
#pragma once

#include <string>

#include "common/hostfacts.h"
#include "sysinfo/procroot_fixture.h"
#include "sysinfo/profilerec.h"
#include "zm/platform/registry.h"

// A profile record and profile.dbg on fixture trees.
class ZmProfileFactsTest : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        ZmProcRootTest::SetUp();
        openLog(&zmDbgProfile, "profile.dbg");
        zmProfileInit(&rec_);
    }
    void TearDown() override
    {
        zmProfileFree(&rec_);
        zmHostFactsSetAddrTable(nullptr);
        zmRegFlushCache();
        ZmProcRootTest::TearDown();
    }
    static std::string value(const zmProfileEntry &e) { return e.value ? e.value : "(none)"; }
    std::string profileLog() const { return entries("log/profile.dbg"); }

    zmProfileRec rec_{};
};
