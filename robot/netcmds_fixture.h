// Test fixture of the network, session and power commands: a robot home
// with its tmp folder, a platform root of its own, and commands built from
// parameter pairs and run through a handler.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "robot/cmdlist.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

class ZmRobotCmdTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmDirMakePath(path("tmp").c_str());
    }
    void TearDown() override
    {
        zmPlatClockSetSpeed(1.0);
        ZmHomeTest::TearDown();
    }
    // Programs run for real: the fake clock would time them out at once. The
    // pauses of the commands pass faster (a loaded machine still wants some).
    void realClock(double speed = 20)
    {
        zmPlatClockReal();
        zmPlatClockSetSpeed(speed);
    }
    using Params = std::vector<std::pair<std::string, std::string>>;
    static std::string block(const Params &params)
    {
        std::string b;
        for (const auto &[n, v] : params)
            b += "<NV><N>" + n + "</N><V>" + v + "</V></NV>";
        return b;
    }
    zmCmd *command(const std::string &op, const Params &params, int worker = 0)
    {
        texts_.push_back(op);
        char *opCode = texts_.back().data();
        texts_.push_back(block(params));
        cmds_.push_back(std::make_unique<zmCmd>());
        zmCmd *c = cmds_.back().get();
        c->opCode = opCode;
        c->parameters = texts_.back().data();
        c->workerNumber = worker;
        std::snprintf(c->status, sizeof c->status, "SUCCESS");
        return c;
    }
    // The text the worker would send: the dynamic result when it is not
    // empty, else the static one.
    static std::string sent(zmCmd *c)
    {
        std::string r = c->dynamicResult && *c->dynamicResult ? c->dynamicResult : c->result;
        zmFreeAndNull(&c->dynamicResult);
        return r;
    }
    std::string run(void (*handler)(zmCmd *), const std::string &op, const Params &params, int worker = 0)
    {
        return sent(runCmd(handler, op, params, worker));
    }
    zmCmd *runCmd(void (*handler)(zmCmd *), const std::string &op, const Params &params, int worker = 0)
    {
        zmCmd *c = command(op, params, worker);
        handler(c);
        return c;
    }
    // A program of the layer's table: a script at <platform root>/programs/<key>.
    void program(const std::string &key, const std::string &script)
    {
        std::string p = root_.path() + "/programs/" + key;
        ASSERT_TRUE(zmTestWriteFile(p, script));
        chmod(p.c_str(), 0755);
    }
    // A stand-in that writes its arguments, one a line, to <key>.args and
    // prints what it is given.
    void recorder(const std::string &key, const std::string &printed)
    {
        program(key, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args(key) +
                         "'\nprintf '%s' '" + printed + "'\n");
    }
    // What run gives while neither a placed program nor one in $PATH exists.
    std::string runWithoutPrograms(void (*handler)(zmCmd *), const std::string &op, const Params &params)
    {
        const char *saved = std::getenv("PATH");
        std::string keep = saved ? saved : "";
        setenv("PATH", path("nothing-here").c_str(), 1);
        std::string result = run(handler, op, params);
        setenv("PATH", keep.c_str(), 1);
        return result;
    }
    std::string args(const std::string &key) const { return root_.path() + "/" + key + ".args"; }

    ZmTestPlatformRoot root_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<zmCmd>> cmds_;
};
