#include "managers/lib/servicesform.h"

#include <gtest/gtest.h>

#include "common/svcctl_fixture.h"
#include "managers/lib/prompter_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

class ServicesFormTest : public ::testing::Test
{
protected:
    ZmTestPlatformRoot root;
    ZmTestServices services;
    ZmScriptedPrompter prompter;
    ZmServicesForm form{prompter};

    std::string state(const char *name) { return form.zmServiceStatus(name); }
    void waitFor(const char *name, const std::string &want)
    {
        for (int i = 0; i < 500 && state(name) != want; ++i)
            usleep(10000);
    }
};

TEST_F(ServicesFormTest, StateTexts)
{
    ZmScHandle slow = services.create("Slow", {"--slow-start", "3000", "--slow-stop", "3000"});
    ZmScHandle plain = services.create("Plain");
    EXPECT_EQ(state("Plain"), "Stopped");
    EXPECT_EQ(state("Missing"), "");
    ASSERT_TRUE(zmStartService(slow, 0, nullptr));
    EXPECT_EQ(state("Slow"), "Start Pending");
    ASSERT_TRUE(ZmTestServices::bringTo(plain, "Plain", "Running"));
    EXPECT_EQ(state("Plain"), "Running");
    waitFor("Slow", "Running");
    ZmServiceStatus st;
    ASSERT_TRUE(zmControlService(slow, ZM_SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(state("Slow"), "Stop Pending");
}

TEST_F(ServicesFormTest, StateChangeCodes)
{
    services.create("Svc");
    EXPECT_TRUE(form.zmServiceStateChange("Svc", 1));
    waitFor("Svc", "Running");
    EXPECT_EQ(state("Svc"), "Running");
    // The service does not take the pause control; other codes do nothing.
    EXPECT_FALSE(form.zmServiceStateChange("Svc", 2));
    EXPECT_FALSE(form.zmServiceStateChange("Svc", 7));
    EXPECT_EQ(state("Svc"), "Running");
    EXPECT_TRUE(form.zmServiceStateChange("Svc", 0));
    EXPECT_TRUE(form.zmServiceWaitStopped("Svc", 5000));
    EXPECT_FALSE(form.zmServiceStateChange("Svc", 0)); // not active
    for (uint32_t code : {0u, 1u, 2u})
        EXPECT_FALSE(form.zmServiceStateChange("Missing", code)) << code;
}

TEST_F(ServicesFormTest, StartTypes)
{
    struct Case {
        ZmDword startType;
        const char *text;
    } cases[] = {
        {ZM_SERVICE_AUTO_START, "Auto"},     {ZM_SERVICE_BOOT_START, "Boot"},
        {ZM_SERVICE_DEMAND_START, "Demand"}, {ZM_SERVICE_DISABLED, "Disabled"},
        {ZM_SERVICE_SYSTEM_START, "1"},
    };
    for (const Case &c : cases) {
        std::string name = std::string("Svc ") + c.text;
        services.create(name.c_str());
        const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name;
        ASSERT_EQ(zmRegSet(key, "Start", zmRegValueDword(c.startType)), ZM_ERROR_SUCCESS);
        EXPECT_EQ(form.zmServiceStartType(name), c.text);
    }
    EXPECT_EQ(form.zmServiceStartType("Missing"), "");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ServicesFormTest, StartTypeAutoChangesNothingElse)
{
    services.create("Svc", {"--slow-stop", "10"}, "Display", ZM_SERVICE_DISABLED);
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Svc";
    ZmRegValue before;
    ASSERT_EQ(zmRegGet(key, "ImagePath", &before), ZM_ERROR_SUCCESS);
    EXPECT_EQ(form.zmServiceStartType("Svc"), "Disabled");
    form.zmServiceStartTypeAuto("Svc");
    EXPECT_EQ(form.zmServiceStartType("Svc"), "Auto");
    ZmRegValue after, display;
    ASSERT_EQ(zmRegGet(key, "ImagePath", &after), ZM_ERROR_SUCCESS);
    EXPECT_EQ(after.data, before.data);
    ASSERT_EQ(zmRegGet(key, "DisplayName", &display), ZM_ERROR_SUCCESS);
    EXPECT_EQ(display.data, zmRegValueSz("Display").data);
    form.zmServiceStartTypeAuto("Missing"); // passed over silently
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ServicesFormTest, WaitStoppedIsBoundedOnThePlatformClock)
{
    ZmScHandle svc = services.create("Svc", {"--slow-stop", "600000"});
    ASSERT_TRUE(ZmTestServices::bringTo(svc, "Svc", "Stopping"));
    zmPlatClockFake(1700000000);
    int64_t before = zmPlatMonoMs();
    EXPECT_FALSE(form.zmServiceWaitStopped("Svc", 30000));
    EXPECT_GE(zmPlatMonoMs() - before, 30000);
    zmPlatClockReal();
    EXPECT_FALSE(form.zmServiceWaitStopped("Missing", 30000));
}

} // namespace
