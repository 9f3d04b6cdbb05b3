// The services panel and the Services menu against the test service.

#include "common/svcctl_fixture.h"
#include "managers/agentmanager/mainform_fixture.h"

namespace
{

class ZmServicesPanelTest : public ZmMainFormTest
{
protected:
    // Both services with the journal and the options given.
    void createBoth(std::vector<std::string> agentOptions = {}, std::vector<std::string> updaterOptions = {})
    {
        agentOptions.insert(agentOptions.end(), {"--journal", home.sub("journal")});
        updaterOptions.insert(updaterOptions.end(), {"--journal", home.sub("journal")});
        agentSvc = services.create(ZM_AGENT_SERVICE, agentOptions);
        updaterSvc = services.create(ZM_UPDATER_SERVICE, updaterOptions);
    }
    void setStartType(const char *name, ZmDword type)
    {
        ASSERT_EQ(zmRegSet(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + name, "Start",
                           zmRegValueDword(type)),
                  ZM_ERROR_SUCCESS);
    }

    ZmTestServices services;
    ZmScHandle agentSvc = nullptr, updaterSvc = nullptr;
};

TEST_F(ZmServicesPanelTest, StatesVersionsAndStamps)
{
    createBoth({"--slow-start", "20000"});
    ASSERT_TRUE(ZmTestServices::bringTo(updaterSvc, ZM_UPDATER_SERVICE, "Running"));
    ASSERT_TRUE(ZmTestServices::bringTo(agentSvc, ZM_AGENT_SERVICE, "Starting"));
    zmTestWriteFile(home.sub("state/startagent.sta"), "Thu, Jan 04, 2024 at 13:05:09");
    zmTestWriteFile(home.sub("state/startupdate.sta"), "abcd");
    standardStart();
    expectLabel(form->agentStatus, "Start Pending", ZmLabelColour::Placeholder);
    expectLabel(form->updateStatus, "Running", ZmLabelColour::Running);
    expectLabel(form->agentVersion, "2.1.1046", ZmLabelColour::ButtonText);
    expectLabel(form->updateVersion, "", ZmLabelColour::ButtonText);
    expectLabel(form->agentStart, "Thu, Jan 04, 2024 at 13:05:09", ZmLabelColour::ButtonText);
    expectLabel(form->updateStart, "Unknown", ZmLabelColour::ButtonText);
    EXPECT_TRUE(form->EnableServicesButton->isHidden());

    // A missing updater program shows an empty version; a missing service an
    // empty state in the placeholder colour.
    std::filesystem::remove(home.sub(ZM_UPDATER_EXE));
    std::filesystem::remove(home.sub("state/startagent.sta"));
    services.endAll();
    deleteService(ZM_UPDATER_SERVICE);
    form->refreshScreen();
    expectLabel(form->agentStatus, "Stopped", ZmLabelColour::Stopped);
    expectLabel(form->updateStatus, "", ZmLabelColour::Placeholder);
    expectLabel(form->updateVersion, "", ZmLabelColour::ButtonText);
    expectLabel(form->agentStart, "Unknown", ZmLabelColour::ButtonText);
}

TEST_F(ZmServicesPanelTest, ADisabledServiceOffersTheEnableAction)
{
    createBoth();
    setStartType(ZM_AGENT_SERVICE, ZM_SERVICE_DISABLED);
    setStartType(ZM_UPDATER_SERVICE, ZM_SERVICE_DEMAND_START);
    standardStart();
    expectLabel(form->agentStatus, "DISABLED", ZmLabelColour::Stopped);
    expectLabel(form->updateStatus, "Stopped", ZmLabelColour::Stopped);
    EXPECT_FALSE(form->EnableServicesButton->isHidden());
    click(form->EnableServicesButton);
    EXPECT_EQ(form->services().zmServiceStartType(ZM_AGENT_SERVICE), "Auto");
    EXPECT_EQ(form->services().zmServiceStartType(ZM_UPDATER_SERVICE), "Auto");
    expectLabel(form->agentStatus, "Stopped", ZmLabelColour::Stopped);
    EXPECT_TRUE(form->EnableServicesButton->isHidden());
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmServicesPanelTest, EveryServicesMenuEntryMakesItsRequestsInOrder)
{
    createBoth();
    standardStart();
    const std::string A = ZM_AGENT_SERVICE, U = ZM_UPDATER_SERVICE;
    struct Case {
        const char *entry;
        bool startRunning;
        std::vector<std::string> journal;
        const char *agentAfter, *updaterAfter;
    } cases[] = {
        {"MSAStop", true, {U + " stop", A + " stop"}, "Stopped", "Stopped"},
        {"MSAStart", false, {A + " running"}, "Running", "Stopped"},
        {"MSARestart",
         true,
         {U + " stop", A + " stop", A + " running", U + " running"},
         "Running",
         "Running"},
        {"MSUStop", true, {U + " stop"}, "Running", "Stopped"},
        {"MSUStart", false, {U + " running"}, "Stopped", "Running"},
        {"MSURestart", true, {U + " stop", U + " running"}, "Running", "Running"},
        {"MSStopBoth", true, {U + " stop", A + " stop"}, "Stopped", "Stopped"},
        {"MSStartBoth", false, {A + " running", U + " running"}, "Running", "Running"},
        {"MSRestartBoth",
         true,
         {U + " stop", A + " stop", A + " running", U + " running"},
         "Running",
         "Running"},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(
            bringServices({{agentSvc, ZM_AGENT_SERVICE}, {updaterSvc, ZM_UPDATER_SERVICE}}, c.startRunning));
        zmTestWriteFile(home.sub("journal"), "");
        int versions = agent->count("-v");
        action(c.entry)->trigger();
        EXPECT_EQ(journal(c.journal.size()), c.journal) << c.entry;
        ZmTestServices::waitState(ZM_AGENT_SERVICE, c.agentAfter);
        ZmTestServices::waitState(ZM_UPDATER_SERVICE, c.updaterAfter);
        EXPECT_EQ(ZmTestServices::status(ZM_AGENT_SERVICE), c.agentAfter) << c.entry;
        EXPECT_EQ(ZmTestServices::status(ZM_UPDATER_SERVICE), c.updaterAfter) << c.entry;
        EXPECT_EQ(agent->count("-v"), versions + 1) << c.entry; // the panel was refreshed
    }
}

TEST_F(ZmServicesPanelTest, ARestartOfASlowlyStoppingServiceEndsRunning)
{
    createBoth({"--slow-stop", "2000"}, {"--slow-stop", "1500"});
    ASSERT_TRUE(ZmTestServices::bringTo(agentSvc, ZM_AGENT_SERVICE, "Running"));
    ASSERT_TRUE(ZmTestServices::bringTo(updaterSvc, ZM_UPDATER_SERVICE, "Running"));
    standardStart();
    action("MSARestart")->trigger();
    expectLabel(form->agentStatus, "Running", ZmLabelColour::Running);
    EXPECT_EQ(ZmTestServices::status(ZM_UPDATER_SERVICE), "Running");
    EXPECT_EQ(ZmTestServices::status(ZM_AGENT_SERVICE), "Running");
}

} // namespace
