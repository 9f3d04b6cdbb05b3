// The troubleshooting lists and the console tests, against the fake program.
#include <QClipboard>
#include <filesystem>

#include "managers/gatewaymanager/mainform_fixture.h"

namespace
{

const std::string kIni = "serverurl=https://srv/tunnel\r\nlistenport=15000\r\nuseproxy=n\r\n"
                         "proxyserver=px:3128\r\nproxylogin=me\r\nproxypassword=s3cret\r\n"
                         "gatewayid=GW 1\r\ncustomerid=C;1\r\nvarid=VAR with blanks\r\n"
                         "remoteupdateserver=up.example\r\nremoteupdateport=29081\r\n";

using ZmGwListsTest = ZmGwFormTest;

TEST_F(ZmGwListsTest, SavedListsAreCleanedAndOnlyTheUpdaterRestarts)
{
    standardStart(kIni);
    form->iplist->setPlainText(QStringLiteral("  10.0.0.1 \n\n10.0.0.2"));
    form->cidlist->setPlainText(QStringLiteral("any text\n"));
    EXPECT_TRUE(form->MFSave->isEnabled());
    form->save();
    EXPECT_EQ(zmTestReadFile(home.sub("override/iplist.txt")), "10.0.0.1\r\n10.0.0.2\r\n\r\n");
    EXPECT_EQ(zmTestReadFile(home.sub("override/clientlist.txt")), "any text\r\n\r\n");
    EXPECT_EQ(textOf(form->iplist), "10.0.0.1\n10.0.0.2\n");
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text,
              "The changes have been saved.\rThe changes require a restart of Kestrune "
              "Gateway Update.\rRestart now?");
    EXPECT_EQ(ini(), kIni);

    // An emptied list has no file.
    form->clearIpListButton->click();
    form->save();
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/iplist.txt")));
    EXPECT_TRUE(std::filesystem::exists(home.sub("override/clientlist.txt")));
}

TEST_F(ZmGwListsTest, InvalidAddressesBlockTheWholeSave)
{
    zmTestWriteFile(home.sub("override/iplist.txt"), "10.0.0.1\r\n\r\n");
    standardStart(kIni);
    EXPECT_EQ(textOf(form->iplist), "10.0.0.1\n\n");
    type(form->portText, "16000");
    form->iplist->setPlainText(QStringLiteral("gateway.local\n10.0.0.255\n10.0.0.3"));
    form->save();
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "Invalid IP Address: gateway.local");
    EXPECT_EQ(prompter.shown[1].text, "Invalid IP Address: 10.0.0.255");
    for (const ZmShownBox &b : prompter.shown) {
        EXPECT_EQ(b.title, "Information");
        EXPECT_EQ(b.icon, ZmBoxIcon::Exclamation);
    }
    EXPECT_EQ(zmTestReadFile(home.sub("override/iplist.txt")), "10.0.0.1\r\n\r\n");
    EXPECT_EQ(ini(), kIni);
    EXPECT_EQ(form->currentView(), "UpOverride");
}

TEST_F(ZmGwListsTest, AllKnownTakesTheUpdateList)
{
    zmTestWriteFile(home.sub("state/updatelist.sta"), "00-1A-2B\nCID two\n");
    standardStart(kIni);
    form->cidlist->setPlainText(QStringLiteral("old"));
    form->allKnownButton->click();
    EXPECT_EQ(textOf(form->cidlist), "00-1A-2B\nCID two\n");
    std::filesystem::remove(home.sub("state/updatelist.sta"));
    form->allKnownButton->click();
    EXPECT_EQ(textOf(form->cidlist), "");
}

class ZmGwConnTest : public ZmGwFormTest
{
protected:
    void SetUp() override
    {
        ZmGwFormTest::SetUp();
        standardStart(kIni);
        reportInto(*gateway, "isconnect", 2);
    }
    std::string vb2() const { return home.sub("vb2.txt"); }
};

TEST_F(ZmGwConnTest, TheGatewayTestPassesEachValueAloneAndNeverTheCredentials)
{
    gateway->script("isconnect", "Final Result:Passed (3ms)\n");
    click(form->GwConnLabel);
    form->proxyCheck->setChecked(true);
    click(form->GwConnLabel);
    std::vector<ZmFakeRun> runs = gateway->runs();
    ASSERT_EQ(runs.size(), 3u); // the -v of the start-up first
    using V = std::vector<std::string>;
    EXPECT_EQ(runs[1].args, (V{"-isconnect", vb2(), "VAR with blanks", "C;1", "GW 1", "https://srv/tunnel"}));
    EXPECT_EQ(runs[2].args,
              (V{"-isconnect", vb2(), "VAR with blanks", "C;1", "GW 1", "https://srv/tunnel", "px:3128"}));
    EXPECT_EQ(runs[2].cwd, home.path());
    EXPECT_EQ(prompter.titles(), (V{"Connection Successful", "Connection Successful"}));
    EXPECT_FALSE(std::filesystem::exists(vb2()));
    EXPECT_EQ(textOf(form->GwConnLabel), "Test Connection");
    EXPECT_EQ(zmLabelColourOf(form->GwConnLabel), zmColourOf(ZmLabelColour::Idle));
}

TEST_F(ZmGwConnTest, TheLastLineOfTheReportDecides)
{
    struct Case {
        const char *report, *title;
    } cases[] = {
        {"Opening.....Passed \nFinal Result:Passed (1ms)\n", "Connection Successful"},
        {"Final Result:Passed (1ms)", "Connection Successful"},
        {"", "Connection Failed"},
        {"Opening.....Passed \nFinal Result:FAILED \n", "Connection Failed"},
    };
    for (const Case &c : cases) {
        gateway->script("isconnect", c.report);
        prompter.shown.clear();
        click(form->GwConnLabel);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].title, c.title) << c.report;
        EXPECT_EQ(prompter.shown[0].text, c.report);
    }
}

TEST_F(ZmGwConnTest, AStaleReportIsNotReadAndARunningTestIsNotStartedAgain)
{
    std::filesystem::remove(gateway->path() + ".isconnect.to"); // this run writes no report
    zmTestWriteFile(vb2(), "Final Result:Passed (1ms)\n");
    click(form->GwConnLabel);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Connection Failed");
    EXPECT_EQ(prompter.shown[0].text, "Connection to Kestrune Gateway failed.\nNo output given.");
    EXPECT_FALSE(std::filesystem::exists(vb2()));

    size_t runs = gateway->runs().size();
    form->GwConnLabel->setText(QStringLiteral("Running"));
    click(form->GwConnLabel);
    form->UpConnLabel->setText(QStringLiteral("Running"));
    click(form->UpConnLabel);
    EXPECT_EQ(gateway->runs().size(), runs);
    EXPECT_EQ(updater->count("-connect"), 0);
}

TEST_F(ZmGwConnTest, TheUpdaterTestFollowsTheUpdateSwitch)
{
    updater->script("connect", "\r\nFinal Result: Passed (2 ms).\r\n");
    EXPECT_FALSE(form->updateCheck->isChecked());
    click(form->UpConnLabel);
    form->updateCheck->setChecked(true);
    click(form->UpConnLabel);
    updater->script("connect", "Final Result: FAILED.\n");
    click(form->UpConnLabel);
    std::vector<ZmFakeRun> runs = updater->runs();
    using V = std::vector<std::string>;
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[runs.size() - 3].args, (V{"-connect", "up.example", "29081"}));
    EXPECT_EQ(runs.back().args, (V{"-connect", "127.0.0.1", "15000"}));
    EXPECT_EQ(prompter.titles(), (V{"Connection Successful", "Connection Successful", "Connection Failed"}));
    EXPECT_EQ(prompter.shown[0].text, "Final Result: Passed (2 ms).");
}

TEST_F(ZmGwConnTest, TheSupportViewRunsEachTestWithItsReportFile)
{
    const std::string vb8 = home.sub("vb8.txt");
    reportInto(*gateway, "isconnect", 2);
    reportInto(*gateway, "v", 2);
    reportInto(*updater, "connect", 6);
    gateway->script("isconnect", "Using URL:https://srv/tunnel\nFinal Result:FAILED \n");
    gateway->script("v", "2.1.1045");
    updater->script("connect", "Final Result: Passed (1 ms).\n");
    using V = std::vector<std::string>;
    struct Case {
        const char *component, *test;
        V args;
        const char *shown;
    } cases[] = {
        {"Gateway",
         "connect",
         {"-isconnect", vb8, "VAR with blanks", "C;1", "GW 1", "https://srv/tunnel"},
         "Using URL:https://srv/tunnel\nFinal Result:FAILED \n"},
        {"Gateway", "version", {"-v", vb8}, "2.1.1045"},
        {"Gateway Update",
         "connect",
         {"-connect", "up.example", "29081", "VAR with blanks", "C;1", vb8},
         "Final Result: Passed (1 ms).\n"},
        {"Gateway Update", "fileid", {"-fileid", vb8}, "[No Output]"},
    };
    for (const Case &c : cases) {
        form->componentCombo->setCurrentText(QString::fromLatin1(c.component));
        form->testCombo->setCurrentText(QString::fromLatin1(c.test));
        zmTestWriteFile(vb8, "stale\n");
        form->runButton->click();
        const ZmFakeConsole &fake = std::string(c.component) == "Gateway" ? *gateway : *updater;
        EXPECT_EQ(fake.runs().back().args, c.args) << c.test;
        EXPECT_EQ(textOf(form->outputText), c.shown) << c.test;
        EXPECT_TRUE(form->runButton->isEnabled());
        EXPECT_FALSE(std::filesystem::exists(vb8));
    }
    form->copyButton->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "[No Output]");
    form->outputClearButton->click();
    EXPECT_EQ(textOf(form->outputText), "");
    EXPECT_TRUE(prompter.shown.empty());
}

} // namespace
