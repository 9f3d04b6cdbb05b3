// The services panel, the Services menu and the gateway updater's overrides.
#include <filesystem>

#include "common/svcctl_fixture.h"
#include "managers/gatewaymanager/mainform_fixture.h"

namespace
{

class ZmGwServicesTest : public ZmGwFormTest
{
protected:
    void createBoth()
    {
        gw = services.create(ZM_GW_SERVICE, {"--journal", home.sub("journal")});
        up = services.create(ZM_GWUP_SERVICE, {"--journal", home.sub("journal")});
    }
    ZmTestServices services;
    ZmScHandle gw = nullptr, up = nullptr;
};

TEST_F(ZmGwServicesTest, StatesWholeVersionsAndStamps)
{
    createBoth();
    ASSERT_TRUE(ZmTestServices::bringTo(gw, ZM_GW_SERVICE, "Running"));
    registerHome();
    installPrograms();
    gateway->script("v", "2.1.1045");
    updater->script("v", "\n2.1.1040\nsecond line\n");
    zmTestWriteFile(home.sub("state/startgateway.sta"), "Thu, Jan 04, 2024 at 13:05:09");
    zmTestWriteFile(home.sub("state/startgwupdate.sta"), "abcd");
    ASSERT_TRUE(startManager());
    expectLabel(form->gatewayStatus, "Running", ZmLabelColour::Running);
    expectLabel(form->updateStatus, "Stopped", ZmLabelColour::Stopped);
    expectLabel(form->gatewayVersion, "2.1.1045", ZmLabelColour::ButtonText);
    expectLabel(form->updateVersion, "2.1.1040\r\nsecond line", ZmLabelColour::ButtonText);
    expectLabel(form->gwStart, "Thu, Jan 04, 2024 at 13:05:09", ZmLabelColour::ButtonText);
    expectLabel(form->upStart, "<unknown>", ZmLabelColour::ButtonText);
    EXPECT_EQ(gateway->runs().back().args, (std::vector<std::string>{"-v"}));

    // No service, no program, no stamp: empty texts and "<unknown>".
    services.endAll();
    deleteService(ZM_GW_SERVICE);
    std::filesystem::remove(home.sub(ZM_GW_EXE));
    std::filesystem::remove(home.sub("state/startgateway.sta"));
    form->refreshScreen();
    expectLabel(form->gatewayStatus, "", ZmLabelColour::Placeholder);
    expectLabel(form->gatewayVersion, "", ZmLabelColour::ButtonText);
    expectLabel(form->gwStart, "<unknown>", ZmLabelColour::ButtonText);
}

TEST_F(ZmGwServicesTest, EveryMenuEntryMakesItsRequestsInOrder)
{
    createBoth();
    standardStart();
    const std::string G = ZM_GW_SERVICE, U = ZM_GWUP_SERVICE;
    struct Case {
        const char *entry;
        bool startRunning;
        std::vector<std::string> journal;
        const char *gwAfter, *upAfter;
    } cases[] = {
        {"MSGWStop", true, {U + " stop", G + " stop"}, "Stopped", "Stopped"},
        {"MSGWStart", false, {G + " running"}, "Running", "Stopped"},
        {"MSGWRestart", true, {G + " stop", G + " running"}, "Running", "Running"},
        {"MSGWUPStop", true, {U + " stop"}, "Running", "Stopped"},
        {"MSGWUPStart", false, {U + " running"}, "Stopped", "Running"},
        {"MSGWUPRestart", true, {U + " stop", U + " running"}, "Running", "Running"},
        {"MSStopBoth", true, {U + " stop", G + " stop"}, "Stopped", "Stopped"},
        {"MSStartBoth", false, {G + " running", U + " running"}, "Running", "Running"},
        {"MSRestartBoth",
         true,
         {U + " stop", G + " stop", G + " running", U + " running"},
         "Running",
         "Running"},
    };
    for (const Case &c : cases) {
        // Each start or stop of the set-up is journaled before the journal is cleared.
        ASSERT_NO_FATAL_FAILURE(bringServices({{gw, ZM_GW_SERVICE}, {up, ZM_GWUP_SERVICE}}, c.startRunning));
        zmTestWriteFile(home.sub("journal"), "");
        int versions = gateway->count("-v");
        action(c.entry)->trigger();
        ZmTestServices::waitState(ZM_GW_SERVICE, c.gwAfter);
        ZmTestServices::waitState(ZM_GWUP_SERVICE, c.upAfter);
        EXPECT_EQ(journal(c.journal.size()), c.journal) << c.entry;
        EXPECT_EQ(ZmTestServices::status(ZM_GW_SERVICE), c.gwAfter) << c.entry;
        EXPECT_EQ(ZmTestServices::status(ZM_GWUP_SERVICE), c.upAfter) << c.entry;
        EXPECT_EQ(gateway->count("-v"), versions + 1) << c.entry; // the panel was refreshed
    }
}

TEST_F(ZmGwServicesTest, MaxGatewaySizeIsCheckedWrittenAndRestartsTheUpdater)
{
    createBoth();
    ASSERT_TRUE(ZmTestServices::bringTo(up, ZM_GWUP_SERVICE, "Running"));
    zmTestWriteFile(home.sub("override/maxgwkb"), "12.5\r\n");
    standardStart();
    EXPECT_EQ(textOf(form->gwSize), "200000"); // not a whole number
    prompter.inputs = {"19999", "500001", "300.5", "20000"};
    prompter.answers = {true};
    zmTestWriteFile(home.sub("journal"), "");
    click(form->gwSizeOverride);
    ASSERT_EQ(prompter.shown.size(), 8u);
    EXPECT_EQ(prompter.shown[0].title, ZM_GW_MANAGER_TITLE);
    EXPECT_EQ(prompter.shown[0].text, "Enter a maximum value for Gateway Size (KB):\r\n\r\nMin: 20000, Max: "
                                      "500000\r\nDefault: 200000, Current: 200000");
    for (int box : {1, 3})
        EXPECT_EQ(prompter.shown[box].text,
                  "The number must be between 20000 and 500000.\r\nPlease try again.");
    EXPECT_EQ(prompter.shown[5].text, "New value must be numeric with no decimal.\r\nPlease try again.");
    for (int box : {1, 3, 5}) {
        EXPECT_EQ(prompter.shown[box].title, ZM_GW_MANAGER_TITLE);
        EXPECT_EQ(prompter.shown[box].icon, ZmBoxIcon::Exclamation);
    }
    EXPECT_EQ(prompter.shown[7].title, "Change and Restart Confirmation");
    EXPECT_EQ(zmTestReadFile(home.sub("override/maxgwkb")), "20000\r\n");
    EXPECT_EQ(textOf(form->gwSize), "20000");
    EXPECT_EQ(journal(2), (std::vector<std::string>{ZM_GWUP_SERVICE " stop", ZM_GWUP_SERVICE " running"}));

    // No writes nothing; the default removes both forms after Yes.
    zmTestWriteFile(home.sub("override/maxgwkb.txt"), "30000\r\n");
    prompter.inputs = {"500000"};
    prompter.answers = {false};
    click(form->gwSizeOverride);
    EXPECT_EQ(zmTestReadFile(home.sub("override/maxgwkb")), "20000\r\n");
    EXPECT_EQ(textOf(form->gwSize), "20000");
    prompter.inputs = {"200000"};
    prompter.answers = {true};
    click(form->gwSizeOverride);
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/maxgwkb")));
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/maxgwkb.txt")));
    EXPECT_EQ(textOf(form->gwSize), "200000");
}

TEST_F(ZmGwServicesTest, TheAutoStartSwitchFollowsItsFiles)
{
    zmTestWriteFile(home.sub("override/nogwstart"), "");
    zmTestWriteFile(home.sub("override/nogwstart.txt"), "");
    standardStart();
    EXPECT_TRUE(form->noGwStartCheck->isChecked());
    EXPECT_TRUE(prompter.shown.empty()); // filling the box runs no handler
    // Unticking removes both forms: either one alone keeps the gateway down.
    form->noGwStartCheck->setChecked(false);
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/nogwstart")));
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/nogwstart.txt")));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "Auto-Starting of Gateway when down has been enabled again.");
    form->noGwStartCheck->setChecked(true);
    EXPECT_EQ(zmTestReadFile(home.sub("override/nogwstart.txt")), "\r\n");
    EXPECT_EQ(prompter.shown.back().text, "Auto-Starting of Gateway when down has been disabled.");

    // The updater wrote the file itself since the last refresh.
    form->noGwStartCheck->setChecked(false);
    zmTestWriteFile(home.sub("override/nogwstart"), "");
    prompter.shown.clear();
    form->noGwStartCheck->setChecked(true);
    EXPECT_FALSE(form->noGwStartCheck->isChecked());
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/nogwstart")));
    EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Information"});
}

TEST_F(ZmGwServicesTest, UpdateUrlAndTheNowRequest)
{
    zmTestWriteFile(home.sub("override/gwupurl.txt"), "http://up.example/u\r\n");
    standardStart();
    EXPECT_EQ(textOf(form->gwupUrl), "http://up.example/u");
    EXPECT_EQ(textOf(form->updateTimeLabel), "Unknown");
    prompter.inputs = {"http://up.example/u", nullptr, "", " http://other/ "};
    for (int i = 0; i < 3; ++i)
        click(form->urlOverride);
    EXPECT_EQ(zmTestReadFile(home.sub("override/gwupurl.txt")), "http://up.example/u\r\n");
    EXPECT_EQ(prompter.shown[0].text,
              "Enter the update URL:\r\n\r\nType '<auto>' to allow the gateway updater to "
              "discover on its own.\r\n\r\nDefault: <auto>, Current: http://up.example/u");
    click(form->urlOverride);
    EXPECT_EQ(textOf(form->gwupUrl), " http://other/ ");
    EXPECT_EQ(zmTestReadFile(home.sub("override/gwupurl.txt")), " http://other/ \r\n");
    prompter.inputs = {"<auto>"};
    click(form->urlOverride);
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/gwupurl.txt")));
    zmTestWriteFile(home.sub("override/gwupurl"), "x\r\n");
    form->autoButton->click();
    EXPECT_EQ(textOf(form->gwupUrl), "<auto>");
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/gwupurl")));

    prompter.shown.clear();
    click(form->uodateNow);
    EXPECT_EQ(zmTestReadFile(home.sub("override/updatechk.txt")), "\r\n");
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(
        prompter.shown[0].text,
        "Check Now Override created for Updates.\r\n\r\nUse the F5 key to refresh this page.\r\nRemember "
        "that "
        "the time might not update right away.\r\nIt could take some time depending on the connection to the "
        "Gateway.");
    zmTestWriteFile(home.sub("state/sentupdatechk.sta"), "Fri, Jan 05, 2024 at 10:00:00");
    action("MVOGWUP")->trigger();
    EXPECT_EQ(textOf(form->updateTimeLabel), "Fri, Jan 05, 2024 at 10:00:00");
}

} // namespace
