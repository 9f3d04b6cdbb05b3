// Connection tests, look-ups and registration through the console options.
#include "managers/agentmanager/conntests.h"

#include <cstdlib>

#include "managers/agentmanager/mainform_fixture.h"
#include "tests/support/netpeer_fixture.h"

namespace
{

const std::string kFile = "ID:a\r\nCN:b\r\nCU:CUST\r\nDE:VAR1\r\nSV:127.0.0.1\r\nSP:29080\r\nAD:FALSE\r\n";

using ZmConnTestsTest = ZmMainFormTest;

TEST_F(ZmConnTestsTest, TheVerdictComesFromTheMarkerAnywhereInTheOutput)
{
    standardStart(kFile);
    struct Case {
        const char *output;
        const char *title;
        ZmBoxIcon icon;
    } cases[] = {
        {"Agent Version:  '2.1'\n   5. Disconnecting..................Passed.\n\nFinal Result: Passed (12 "
         "ms).\n",
         "Connection Successful", ZmBoxIcon::Information},
        {"x Final Result: Passed y", "Connection Successful", ZmBoxIcon::Information},
        {"\nFinal Result: FAILED.\n", "Connection Failed", ZmBoxIcon::Exclamation},
        {"final result: passed\n", "Connection Failed", ZmBoxIcon::Exclamation},
        {"", "Connection Failed", ZmBoxIcon::Exclamation},
    };
    for (const Case &c : cases) {
        agent->script("connect", c.output);
        prompter.shown.clear();
        click(form->AgConnLabel);
        ASSERT_EQ(prompter.shown.size(), 1u) << c.output;
        EXPECT_EQ(prompter.shown[0].title, c.title) << c.output;
        EXPECT_EQ(prompter.shown[0].icon, c.icon) << c.output;
        // The whole output, as zmCmdLine gives it.
        EXPECT_EQ(prompter.shown[0].text, form->functions().zmCmdLine(agent->path(), {"-connect"}))
            << c.output;
        EXPECT_EQ(textOf(form->AgConnLabel), "Test Connection");
        EXPECT_EQ(zmLabelColourOf(form->AgConnLabel), zmColourOf(ZmLabelColour::Idle));
        EXPECT_TRUE(form->AgConnLabel->alignment() & Qt::AlignLeft);
    }
    EXPECT_FALSE(zmConnTestPassed("Final Result: FAILED."));
}

TEST_F(ZmConnTestsTest, EachFieldIsOneArgumentAndARunningTestIsNotStartedAgain)
{
    standardStart(kFile);
    type(form->gwipText, "gw host");
    type(form->varidText, "");
    type(form->customeridText, "C \"1\"");
    form->updateCheck->setChecked(false);
    type(form->upportText, "29081");
    click(form->AgConnLabel);
    click(form->UpConnLabel);
    auto runs = agent->runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().args, (std::vector<std::string>{"-connect", "gw host", "29080", "", "C \"1\""}));
    ASSERT_EQ(updater->count("-connect"), 1);
    EXPECT_EQ(updater->runs().back().args, (std::vector<std::string>{"-connect", "gw host", "29081"}));

    int before = agent->count("-connect");
    form->AgConnLabel->setText(QStringLiteral("Running"));
    prompter.shown.clear();
    click(form->AgConnLabel);
    EXPECT_EQ(agent->count("-connect"), before);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmConnTestsTest, AutoDetectNeedsExactlyTwoLongEnoughLines)
{
    struct Case {
        const char *output;
        bool offered;
        const char *host, *port;
    } cases[] = {
        {"server: gw.example\nport: 29090\n", true, "gw.example", "29090"},
        {"\nserver: gw.example\r\nport: 29090\r\n", true, "gw.example", "29090"},
        {"server: gw.example\n", false, "", ""},
        {"server: gw.example\nport: 29090\nthird\n", false, "", ""},
        {"server: \nport: 29090\n", false, "", ""},
        {"server: g\nport: \n", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        for (bool yes : {true, false}) {
            standardStart(kFile);
            agent->script("autodetect", c.output);
            prompter.answers = {yes};
            click(form->autoNowLabel);
            ASSERT_EQ(prompter.shown.size(), 1u) << c.output;
            if (!c.offered) {
                EXPECT_EQ(prompter.shown[0].title, "Error") << c.output;
                EXPECT_EQ(prompter.shown[0].text, "Could not auto-detect gateway.");
                EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
                EXPECT_EQ(textOf(form->gwipText), "127.0.0.1");
                break;
            }
            EXPECT_EQ(prompter.shown[0].title, "Do you wish to use these results?");
            EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::None);
            EXPECT_EQ(textOf(form->gwipText), yes ? c.host : "127.0.0.1") << c.output;
            EXPECT_EQ(textOf(form->gwportText), yes ? c.port : "29080") << c.output;
            // The update fields follow the gateway's while the box is checked.
            EXPECT_EQ(textOf(form->upipText), textOf(form->gwipText));
            EXPECT_EQ(textOf(form->upportText), textOf(form->gwportText));
            EXPECT_EQ(form->MFSave->isEnabled(), yes);
        }
    }
    std::string host, port;
    ASSERT_TRUE(zmAutoDetectResult("server: " + std::string(150, 'h') + "\r\nport: 1", &host, &port));
    EXPECT_EQ(host, std::string(100, 'h'));
}

TEST_F(ZmConnTestsTest, MacAndComputerLookUps)
{
    struct Case {
        const char *option;
        const char *output;
        const char *failTitle; // nullptr: the field takes the line
        const char *failText;
    } cases[] = {
        {"mac", "00:11:22:33:44:55\nmore\n", nullptr, nullptr},
        {"mac", "\n00:11:22:33:44:55\n", "MAC Address Failed",
         "Could not discover the MAC Address.\nNo output given."},
        {"mac", "", "MAC Address Failed", "Could not discover the MAC Address.\nNo output given."},
        {"computer", "pc-7\n", nullptr, nullptr},
        {"computer", "\npc-7\n", "Computer Name Failed",
         "Could not discover the Computer Name.\nNo output given."},
    };
    for (const Case &c : cases) {
        standardStart(kFile);
        agent->script(c.option, c.output);
        bool mac = std::string(c.option) == "mac";
        click(mac ? form->useMacLabel : form->useComputerLabel);
        QLineEdit *field = mac ? form->clientidText : form->computerText;
        if (!c.failTitle) {
            EXPECT_TRUE(prompter.shown.empty()) << c.output;
            EXPECT_EQ(textOf(field), std::string(c.output).substr(0, std::string(c.output).find('\n')));
            EXPECT_TRUE(form->MFSave->isEnabled());
            continue;
        }
        ASSERT_EQ(prompter.shown.size(), 1u) << c.output;
        EXPECT_EQ(prompter.shown[0].title, c.failTitle);
        EXPECT_EQ(prompter.shown[0].text, c.failText);
        EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
        EXPECT_EQ(textOf(field), mac ? "a" : "b");
    }
}

TEST_F(ZmConnTestsTest, RegistrationShowsWhatTheAgentSaid)
{
    standardStart(kFile);
    agent->script("management", "Registered.\nId 7\n");
    click(form->regKB);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Kestrune Agent Manager");
    EXPECT_EQ(prompter.shown[0].text, "Registered.\r\nId 7");
    EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::None);
    EXPECT_EQ(agent->runs().back().args, std::vector<std::string>{"-management"});
}

TEST_F(ZmConnTestsTest, ARunWithoutATemporaryFileIsReportedBeforeTheActionsOwnBox)
{
    standardStart(kFile);
    agent->script("mac", "00:11\n");
    setenv("TMPDIR", home.sub("no-such-folder").c_str(), 1);
    click(form->useMacLabel);
    unsetenv("TMPDIR");
    EXPECT_EQ(prompter.titles(), (std::vector<std::string>{"Information", "MAC Address Failed"}));
    EXPECT_NE(prompter.shown[0].text.find("no-such-folder"), std::string::npos);
    EXPECT_EQ(agent->count("-mac"), 0);
    EXPECT_EQ(textOf(form->clientidText), "a");
}

// The real agent's connection test against the NetServer peer.
TEST_F(ZmConnTestsTest, TheRealAgentPassesAgainstThePeer)
{
    ZmNetPeer peer;
    int port = peer.start({});
    ASSERT_GT(port, 0);
    registerHome();
    std::filesystem::create_symlink(zmTestBinDir() + "/ksagent", home.sub(ZM_AGENT_EXE));
    zmTestWriteFile(home.sub("remote.cfg"), "ID:a\r\nCN:b\r\nCU:CUST\r\nDE:VAR1\r\nSV:127.0.0.1\r\nSP:" +
                                                std::to_string(port) + "\r\nAD:FALSE\r\n");
    ASSERT_TRUE(startManager());
    EXPECT_FALSE(textOf(form->agentVersion).empty());
    prompter.shown.clear();
    type(form->varidText, "V 1");
    click(form->AgConnLabel);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Connection Successful"});
    EXPECT_NE(prompter.shown[0].text.find("   VAR ID:      'V 1'\r\n"), std::string::npos)
        << prompter.shown[0].text;
    ASSERT_TRUE(peer.waitMessages("!", 1));
    EXPECT_EQ(peer.messages("!").back()["text"], "V 1\nCUST");

    // An empty VAR ID reaches the agent as not given: it tests with its own.
    type(form->varidText, "");
    prompter.shown.clear();
    click(form->AgConnLabel);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Connection Successful"});
    ASSERT_TRUE(peer.waitMessages("!", 2));
    EXPECT_EQ(peer.messages("!").back()["text"], "VAR1\nCUST");

    // What a person types reaches the agent as its UTF-8 bytes.
    typeText(form->customeridText, QStringLiteral("Şirket İstanbul"));
    prompter.shown.clear();
    click(form->AgConnLabel);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Connection Successful"});
    ASSERT_TRUE(peer.waitMessages("!", 3));
    EXPECT_EQ(peer.messages("!").back()["text"], "VAR1\nŞirket İstanbul");

    // Nothing listens: the agent's failure is shown as it printed it.
    peer.stop();
    prompter.shown.clear();
    click(form->AgConnLabel);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Connection Failed"});
    EXPECT_NE(prompter.shown[0].text.find("Final Result: FAILED."), std::string::npos);
}

} // namespace
