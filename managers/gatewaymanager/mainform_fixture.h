// The gateway manager's window under test: a private platform root with the
// gateway updater's service key, a home with the fake console program as
// ksgateway and ksgwupdater, a scripted prompter, the real widgets offscreen.
#pragma once

#include <QCheckBox>
#include <QPushButton>

#include "managers/gatewaymanager/gwhome.h"
#include "managers/gatewaymanager/mainform.h"
#include "managers/lib/fakeconsole_fixture.h"
#include "managers/lib/managerform_fixture.h"
#include "zm/platform/registry.h"

class ZmGwFormTest : public ZmManagerFormTest<ZmGwMainForm>
{
protected:
    void registerHome(const std::string &set = "CurrentControlSet", const std::string &value = "")
    {
        ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\" + set + "\\Services\\" ZM_GWUP_SERVICE, "home_dir",
                           zmRegValueSz(value.empty() ? home.path() : value)),
                  ZM_ERROR_SUCCESS);
    }
    void installPrograms()
    {
        gateway = std::make_unique<ZmFakeConsole>(home.sub(ZM_GW_EXE));
        updater = std::make_unique<ZmFakeConsole>(home.sub(ZM_GWUP_EXE));
    }
    // The fake writes its output for the option into the file named by its
    // argv[n] (argv[1] is the option) instead of printing it.
    static void reportInto(const ZmFakeConsole &fake, const std::string &option, int n)
    {
        zmTestWriteFile(fake.path() + "." + option + ".to", std::to_string(n));
    }
    void standardStart(const std::string &ini = "")
    {
        registerHome();
        installPrograms();
        startWith("gateway.ini", ini);
    }
    std::string ini() const { return zmTestReadFile(home.sub("gateway.ini")); }

    std::unique_ptr<ZmFakeConsole> gateway, updater;
};
