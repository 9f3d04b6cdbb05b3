// Test services of the platform's manager for the tests of the service
// control and of the services monitor: the small test service installed
// under a name, its state read as the control routines read it, and every
// process started from them ended when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/svcctl.h"
#include "tests/support/testenv.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/scm.h"

class ZmTestServices
{
public:
    ~ZmTestServices() { endAll(); }

    // The test service with its options (display name as the name unless
    // given); the handle stays open until endAll.
    ZmScHandle create(const char *name, std::vector<std::string> options = {}, const char *display = nullptr,
                      ZmDword startType = ZM_SERVICE_DEMAND_START)
    {
        options.insert(options.begin(), zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX);
        return createProgram(name, options, display, startType);
    }

    // A service that runs the command line given (a program of the build).
    ZmScHandle createProgram(const char *name, const std::vector<std::string> &commandLine,
                             const char *display = nullptr, ZmDword startType = ZM_SERVICE_DEMAND_START)
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        EXPECT_NE(scm, nullptr);
        std::string image = zmLaunchJoinCommandLine(commandLine);
        ZmScHandle svc = zmCreateService(scm, name, display ? display : name, ZM_SERVICE_ALL_ACCESS,
                                         ZM_SERVICE_WIN32_OWN_PROCESS, startType, ZM_SERVICE_ERROR_NORMAL,
                                         image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        zmCloseServiceHandle(scm);
        EXPECT_NE(svc, nullptr) << name;
        if (svc)
            all_.push_back(svc);
        return svc;
    }

    // "Running", "Stopped", ... or "(none)".
    static std::string status(const char *name)
    {
        std::string text = "(none)";
        zmServiceStatus(name, &text);
        return text;
    }

    // A start or stop does not wait for the service to get there; a test
    // does, for five seconds of real time at most.
    static void waitState(const char *name, const char *state)
    {
        for (int i = 0; i < 500 && status(name) != state; ++i)
            usleep(10000);
    }

    // Brings a service that is stopped to "Stopped", "Starting", "Running"
    // or "Stopping" (its options keep it pending); true once it is there.
    static bool bringTo(ZmScHandle svc, const char *name, const std::string &state)
    {
        if (state != "Stopped") {
            if (!zmStartService(svc, 0, nullptr))
                return false;
            if (state != "Starting")
                waitState(name, "Running");
        }
        if (state == "Stopping") {
            ZmServiceStatus st;
            if (!zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st))
                return false;
        }
        return status(name) == state;
    }

    // What another process leaves in the HKLM hive file, written behind this
    // process's back: the start type of `changed` set to `start`, and a new
    // automatic service `added`. false when the file is not as expected.
    static bool anotherProcessWrites(const std::string &changed, ZmDword start, const std::string &added)
    {
        const std::string file = zmPlatRoot() + "/registry/HKLM.reg",
                          services = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\";
        std::string text = zmTestReadFile(file);
        size_t key = text.find(services + changed + "]\n");
        size_t at = key == std::string::npos ? key : text.find("\"Start\"=dword:", key);
        if (at == std::string::npos)
            return false;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(start));
        text.replace(at + 14, 8, hex);
        text += services + added + "]\n\"Type\"=dword:00000010\n\"Start\"=dword:00000002\n" +
                "\"ImagePath\"=\"/bin/true\"\n\n";
        return zmTestWriteFile(file, text);
    }

    // Ends every process of the services and closes their handles.
    void endAll()
    {
        for (ZmScHandle svc : all_) {
            ZmServiceStatusProcess st;
            if (zmQueryServiceStatusEx(svc, &st) && st.processId)
                kill(-static_cast<int>(st.processId), SIGKILL);
            zmCloseServiceHandle(svc);
        }
        all_.clear();
    }

private:
    std::vector<ZmScHandle> all_;
};
