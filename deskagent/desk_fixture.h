// Test fixture of the desktop agent's product work: a private home with
// agent.dbg and products.dbg open, the agent's mutexes, an empty product
// list, and the test product program placed under any name. Every program a
// test started through it is ended afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/task.h"
#include "deskagent/deskstate.h"
#include "deskagent/products.h"
#include "deskagent/supervise.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

class DeskTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmMutexInit(&zmMutexProductList, "productList");
        zmMutexInit(&zmMutexInstall, "install");
        zmMutexInit(&zmMutexProcess, "process");
        zmProductsReset();
        zmSuperviseReset();
        openLog(&zmDbgDeskAgent, "agent.dbg");
        openLog(&zmDbgDeskProducts, "products.dbg");
    }
    void TearDown() override
    {
        zmPlatClockSetSpeed(1);
        for (const std::string &calls : programs_)
            for (const Call &c : callsOf(calls))
                ::kill(c.pid, SIGKILL);
        zmProductsReset();
        zmDebugRecFree(&zmDbgDeskAgent);
        zmDebugRecFree(&zmDbgDeskProducts);
        ZmHomeTest::TearDown();
    }

    // The test program as rel (in the home), mode 0755; its calls file is
    // watched and its processes ended at the end of the test.
    std::string program(const std::string &rel)
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::filesystem::copy_file(zmTestBinDir() + "/zmdeskproduct" ZM_EXE_SUFFIX, path(rel),
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path(rel).c_str(), 0755);
        programs_.push_back(path(rel) + ".calls");
        return path(rel);
    }

    struct Call {
        std::string args, folder;
        int pid = 0;
    };
    static std::vector<Call> callsOf(const std::string &file)
    {
        std::vector<Call> calls;
        std::istringstream in(zmTestReadFile(file));
        for (std::string line; std::getline(in, line);) {
            size_t a = line.find('|'), b = line.rfind('|');
            if (a == std::string::npos || a == b)
                continue;
            calls.push_back(
                {line.substr(0, a), line.substr(a + 1, b - a - 1), std::stoi(line.substr(b + 1))});
        }
        return calls;
    }
    // The calls of the program at rel once it has made n of them (10 s of
    // real time at most: the program runs on its own).
    std::vector<Call> calls(const std::string &rel, size_t n)
    {
        std::vector<Call> found;
        for (int i = 0; i < 1000; ++i) {
            found = callsOf(path(rel) + ".calls");
            if (found.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
    // Whether the process still runs (a zombie has ended).
    static bool alive(int pid)
    {
        std::string stat = zmTestReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
    static bool ends(int pid)
    {
        for (int i = 0; i < 1000 && alive(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !alive(pid);
    }
    // For a test whose steps wait on real programs (the service manager, a
    // program run with a time-out): the clock runs, ten times faster.
    static void runningClock()
    {
        zmPlatClockReal();
        zmPlatClockSetSpeed(10);
    }
    int count(const std::string &log, const std::string &text)
    {
        std::string all = entries(log);
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }

    // The calls files whose programs are ended afterwards.
    std::vector<std::string> programs_;
};
