// Test base of the agent core: a private platform root and agent home, the
// configuration buffer empty, the record and the identity at their start
// values.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

// What fn writes into the stream it is given (console modes, option rows).
template <typename Fn> std::string zmTestPrinted(Fn fn)
{
    FILE *out = std::tmpfile();
    fn(out);
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    return text;
}
