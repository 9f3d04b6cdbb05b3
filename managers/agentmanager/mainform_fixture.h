// The agent manager's window under test: a private platform root with the
// agent's service key, a home with the fake console program as ksagent and
// ksagupdater, a scripted prompter, and the real widgets offscreen.
#pragma once

#include <QCheckBox>

#include "managers/agentmanager/agenthome.h"
#include "managers/agentmanager/mainform.h"
#include "managers/lib/fakeconsole_fixture.h"
#include "managers/lib/managerform_fixture.h"
#include "zm/platform/registry.h"

class ZmMainFormTest : public ZmManagerFormTest<ZmMainForm>
{
protected:
    enum HomeValue { kHome, kNoValue, kEmptyValue };
    // The agent's service key under a control set, with home_dir (the test's
    // home, empty) or without it.
    void registerHome(const std::string &set = "CurrentControlSet", HomeValue how = kHome)
    {
        std::string key = "HKLM\\SYSTEM\\" + set + "\\Services\\" ZM_AGENT_SERVICE;
        if (how == kNoValue)
            ASSERT_EQ(zmRegSet(key, "ImagePath", zmRegValueSz("x")), ZM_ERROR_SUCCESS);
        else
            ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueSz(how == kHome ? home.path() : "")),
                      ZM_ERROR_SUCCESS);
    }
    void installPrograms()
    {
        agent = std::make_unique<ZmFakeConsole>(home.sub(ZM_AGENT_EXE));
        updater = std::make_unique<ZmFakeConsole>(home.sub(ZM_UPDATER_EXE));
        agent->script("v", "2.1.1046\n");
        updater->script("v", "\n2.1.0007\n");
    }
    // Registered, installed, started.
    void standardStart(const std::string &cfg = "")
    {
        registerHome();
        installPrograms();
        startWith("remote.cfg", cfg);
    }

    std::unique_ptr<ZmFakeConsole> agent, updater;
};
