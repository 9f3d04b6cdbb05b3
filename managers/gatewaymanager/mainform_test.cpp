// The window's start-up, its views and the exit question.
#include "managers/gatewaymanager/mainform_fixture.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QStackedWidget>

// Qt's font set-up leaves blocks inside fontconfig that are not ours to free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

using ZmGwStartTest = ZmGwFormTest;

TEST_F(ZmGwStartTest, TheHomeIsFoundControlSetByControlSet)
{
    // Only the third control set holds the key; a trailing separator is cut.
    registerHome("ControlSet002", home.path() + "/");
    installPrograms();
    zmTestWriteFile(home.sub("gateway.ini"), "listenport=15001\r\n");
    ASSERT_TRUE(startManager());
    EXPECT_EQ(form->gatewayHome(), home.path());
    EXPECT_EQ(textOf(form->portText), "15001");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmGwStartTest, WithoutTheUpdatersKeyTheProgramEnds)
{
    installPrograms();
    EXPECT_FALSE(startManager());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Error: Gateway Not Installed");
    EXPECT_EQ(prompter.shown[0].text, "The Kestrune Gateway is not installed.");
    EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Critical);
    EXPECT_EQ(gateway->runs().size(), 0u);
}

TEST_F(ZmGwStartTest, CaptionHelpTextsAndTheFirstView)
{
    standardStart("serverurl=http://s/t\r\nlistenport=15000\r\n");
    EXPECT_EQ(form->windowTitle().toStdString(), "Kestrune Gateway Manager - v2.0.0005");
    EXPECT_EQ(form->currentView(), "Services");
    EXPECT_FALSE(form->MFSave->isEnabled());
    EXPECT_FALSE(form->MFReload->isEnabled());
    EXPECT_FALSE(form->busy());
    EXPECT_FALSE(form->proxyCheck->isChecked());
    EXPECT_FALSE(form->pserverText->isEnabled());
    EXPECT_TRUE(form->updateCheck->isChecked());
    EXPECT_FALSE(form->remoteupserverText->isEnabled());
    EXPECT_EQ(textOf(form->remoteupserverText), "127.0.0.1");
    EXPECT_EQ(textOf(form->remoteupportText), "15000");
    EXPECT_EQ(form->ppwdText->echoMode(), QLineEdit::Password);
    EXPECT_EQ(textOf(form->gwupUrl), "<auto>");
    EXPECT_EQ(zmFromQt(form->testCombo->currentText()), "connect");
    EXPECT_EQ(form->testCombo->count(), 2);

    const std::string br = "\r\n\r\n";
    const std::pair<QLabel *, std::string> help[] = {
        {form->servicesFrameLabel,
         "The Kestrune Gateway is used to relay information from Kestrune Agents to a Kestrune Server. It "
         "translates all packets into html to be transmitted over the internet. Depending on the Gateway's "
         "configuration, this will be transmitted securely via SSL. " +
             br +
             "The Kestrune Gateway Update Service is used to manage the updating of the Gateway components, "
             "as "
             "well as the Agent components that connect via this gateway." +
             br +
             "The Fileid is an internal number used by Kestrune support to know the exact binary that is "
             "installed on this machine. It is also used to determine if updates are available." +
             br +
             "NOTE: When stopping the Kestrune Gateway service, the Kestrune Gateway Update service will "
             "also be "
             "stopped since it contains babysitting functionality for the gateway."},
        {form->gwFrameLabel,
         "Below is the configuration for the Kestrune Gateway Service." + br +
             "The Listening Port will be the port on the local machine in which the Gateway Service will be "
             "listening. When installing Agents, use this port and this machines IP or hostname when asked "
             "for "
             "the Gateway." +
             br +
             "The Remote URL is the web location the Gateway will be forwarding packets it receives from "
             "Agents. "
             "If this machines need a web proxy to gain access to the internet, click the 'Use Proxy Server "
             "to "
             "Access Internet' checkbox and fill in the appropriate information." +
             br +
             "The 'Test Connection' button will test the connection between this gateway and the Remote "
             "URL."},
        {form->upFrameLabel,
         "Below is the configuration for the Kestrune Gateway Update Service." + br +
             "The Listening Port will be the port on the local machine in which the Gateway Update Service "
             "will "
             "be listening. The Gateway will route Agent Update packets to this service instead of "
             "forwarding "
             "the request to the Remote URL." +
             br +
             "Threads specifies the number of concurrent connections the Gateway Update Service can handle. "
             "These "
             "connections are very quick, so there is no need to set this number high." +
             br +
             "Click the 'Use Local Gateway to Connect to Update Server' to use the connection information "
             "specified in the Gateway View. This is the default behavior and should only be changed in "
             "advanced "
             "configurations when needed."},
        {form->ownFrameLabel,
         "Below is the ownership configuration for the Kestrune Gateway and Kestrune Gateway Update "
         "Services." +
             br +
             "The Gateway ID must be a unique value amongst the gateways belonging to the VAR ID and "
             "Customer ID "
             "specified below. By default a locally detected MAC Address is used." +
             br +
             "The VAR ID and Customer ID should match what was setup on the Kestrune website. If they do "
             "not, "
             "then the Gateway and Gateway Update Services will not be able to get updated from the Kestrune "
             "Explorer when new versions are available."},
        {form->troubleshootLabel,
         "Along with the normal debug files, information on connecting agent update requests for IP "
         "Addresses "
         "and Client IDs specified in the lists below will be written to troubleshoot.dbg."},
    };
    for (const auto &[label, text] : help)
        EXPECT_EQ(textOf(label), text) << label->objectName().toStdString();
}

TEST_F(ZmGwStartTest, MenusAndJumpLinksShowTheirViews)
{
    standardStart();
    auto *views = form->findChild<QStackedWidget *>();
    struct Case {
        const char *entry; // a Views menu entry or a jump link
        const char *view, *frame;
    } cases[] = {
        {"MVGWCfg", "GWCfg", "GWCfgFrame"},          {"GWJumpToUP", "UPCfg", "UPCfgFrame"},
        {"UPJumpToOwn", "GWOwn", "OwnCfgFrame"},     {"MVGWUPCfg", "UPCfg", "UPCfgFrame"},
        {"UPJumpToGW", "GWCfg", "GWCfgFrame"},       {"MVOGWUP", "UpOverride", "UpOverrideFrame"},
        {"MVSupport", "Support", "SupportFrame"},    {"MVOWNCFG", "GWOwn", "OwnCfgFrame"},
        {"MVServices", "Services", "ServicesFrame"},
    };
    for (const Case &c : cases) {
        if (QAction *a = action(c.entry))
            a->trigger();
        else
            click(form->findChild<ZmActionLabel *>(QString::fromLatin1(c.entry)));
        EXPECT_EQ(form->currentView(), c.view) << c.entry;
        EXPECT_EQ(views->currentWidget()->objectName().toStdString(), c.frame) << c.entry;
    }
    // Refresh on a configuration view does nothing; on Services it runs -v.
    int before = gateway->count("-v");
    action("MVGWCfg")->trigger();
    action("MFRefresh")->trigger();
    EXPECT_EQ(gateway->count("-v"), before);
    action("MVServices")->trigger();
    action("MFRefresh")->trigger();
    EXPECT_EQ(gateway->count("-v"), before + 2);
}

TEST_F(ZmGwStartTest, ExitAsksAndWarnsOfUnsavedChanges)
{
    standardStart("listenport=1\r\n");
    prompter.answers = {false};
    EXPECT_FALSE(form->close());
    EXPECT_EQ(prompter.shown.back().text, "Are you sure you want to exit?");
    EXPECT_EQ(prompter.shown.back().title, "Exit Confirmation");
    type(form->portText, "2");
    prompter.answers = {true};
    EXPECT_TRUE(form->close());
    EXPECT_EQ(prompter.shown.back().text, "All changes will be LOST!\rAre you sure you want to exit?");
}

} // namespace
