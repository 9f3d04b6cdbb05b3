// Test base of the agent core: a private platform root and agent home, the
// configuration buffer empty, the record and the identity at their start
// values.
#pragma once

#include <gtest/gtest.h>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "common/home.h"
#include "tests/support/testenv.h"

class ZmAgentCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmHomeSet(home.path().c_str());
        zmCfgBufInit();
        zmComRecReset();
        zmAgentIdentReset();
    }
    ZmTestPlatformRoot root;
    ZmTempDir home;
};
