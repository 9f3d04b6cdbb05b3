#include "managers/agentmanager/mainform.h"

#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <sys/stat.h>

#include "managers/agentmanager/mainform_fixture.h"
#include "zm/platform/clock.h"

// Qt's font set-up leaves blocks inside fontconfig that are not ours to free;
// the leak checker of the sanitizer build is told so.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

using ZmStartUpTest = ZmMainFormTest;

TEST_F(ZmStartUpTest, TheHomeComesFromTheFirstControlSetThatHasTheKey)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, HomeValue>> keys;
        bool programs;
        bool starts;
        std::string boxTitle;
    } cases[] = {
        {"only ControlSet002", {{"ControlSet002", kHome}}, true, true, ""},
        {"CurrentControlSet without home_dir",
         {{"CurrentControlSet", kNoValue}, {"ControlSet002", kHome}},
         true,
         false,
         "Error: Agent Not Installed"},
        {"empty home_dir",
         {{"ControlSet001", kEmptyValue}, {"ControlSet002", kHome}},
         true,
         false,
         "Error: Agent Not Installed"},
        {"no key", {}, true, false, "Error: Agent Not Installed"},
        {"no ksagent", {{"CurrentControlSet", kHome}}, false, false, "Information"},
    };
    for (const Case &c : cases) {
        ZmTestPlatformRoot caseRoot;
        std::filesystem::remove(home.sub(ZM_AGENT_EXE));
        for (const auto &[set, how] : c.keys)
            registerHome(set, how);
        if (c.programs)
            installPrograms();
        prompter.shown.clear();
        EXPECT_EQ(startManager(), c.starts) << c.what;
        if (c.starts) {
            EXPECT_EQ(form->agentHome(), home.path()) << c.what;
            EXPECT_TRUE(prompter.shown.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(prompter.shown.size(), 1u) << c.what;
        EXPECT_EQ(prompter.shown[0].title, c.boxTitle) << c.what;
        if (c.boxTitle == "Information") {
            EXPECT_EQ(prompter.shown[0].text, "Could not locate ksagent.");
            EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
        } else {
            EXPECT_EQ(prompter.shown[0].text, "The Kestrune Agent is not installed.");
            EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Critical);
        }
    }
}

TEST_F(ZmStartUpTest, AProgramOfAnotherCaseIsNoAgent)
{
    registerHome();
    ZmFakeConsole wrongCase(home.sub("KsAgent"));
    EXPECT_FALSE(startManager());
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Information"});
}

TEST_F(ZmStartUpTest, TitleStateAndTheFirstView)
{
    registerHome();
    installPrograms();
    agent->script("osid", "\nLinux_6\r\nsecond\n");
    ASSERT_TRUE(startManager());
    EXPECT_EQ(form->windowTitle().toStdString(), "Kestrune Agent Manager (StandardServer) - v2.1.0045");
    EXPECT_EQ(form->osId(), "Linux_6\r\nsecond");
    EXPECT_EQ(form->currentView(), "Services");
    EXPECT_FALSE(form->loading());
    EXPECT_FALSE(form->MFSave->isEnabled());
    EXPECT_FALSE(form->MFReload->isEnabled());
    EXPECT_TRUE(form->MFRefresh->isEnabled());
    EXPECT_TRUE(form->updateCheck->isChecked());
    EXPECT_FALSE(form->autoCheck->isChecked());
    EXPECT_EQ(textOf(form->agentVersion), "2.1.1046");
    EXPECT_EQ(textOf(form->updateVersion), ""); // first line only, and it is empty
    EXPECT_NE(textOf(form->agCfgLabel).find("the detected MAC Address. NOTE:"), std::string::npos);
    // Every console run took the home as its working folder.
    for (const ZmFakeRun &r : agent->runs())
        EXPECT_EQ(std::filesystem::canonical(r.cwd), std::filesystem::canonical(home.path()));

    ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" ZM_AGENT_SERVICE, "agent_type",
                       zmRegValueSz("GatewayServer")),
              ZM_ERROR_SUCCESS);
    ASSERT_TRUE(startManager());
    EXPECT_EQ(form->windowTitle().toStdString(), "Kestrune Agent Manager (GatewayServer) - v2.1.0045");
}

using ZmViewsTest = ZmMainFormTest;

TEST_F(ZmViewsTest, AViewChosenAgainIsNotRefreshedAndF5RefreshesOnlyWhereItMay)
{
    standardStart();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(agent->count("-v"), 1);
    action("MVServices")->trigger();
    EXPECT_EQ(agent->count("-v"), 1);
    QTest::keyClick(form.get(), Qt::Key_F5);
    EXPECT_EQ(agent->count("-v"), 2);
    EXPECT_EQ(updater->count("-v"), 2);

    struct Case {
        const char *entry;
        const char *view;
        bool refreshable;
    } cases[] = {
        {"MVCAgent", "AgentCfg", false},
        {"MVCUpdate", "UpdateCfg", false},
        {"MVCManagement", "ManagementCfg", false},
        {"MVOAgent", "AgentOverrides", true},
        {"MVOUpdate", "UpdateOverrides", true},
        {"MVExt", "Extensions", true},
        {"MVSupport", "Support", false},
        {"MVIca", "Ica", false},
        {"MVUrl", "Url", false},
        {"MVSnmp", "SNMP", false},
        {"MVRC", "RemoteControl", false},
        {"MVServices", "Services", true},
    };
    for (const Case &c : cases) {
        int before = agent->count("-v");
        action(c.entry)->trigger();
        EXPECT_EQ(form->currentView(), c.view);
        EXPECT_TRUE(form->frame(c.view)->isVisible()) << c.view;
        for (const Case &other : cases) {
            if (std::string(other.view) != c.view) {
                EXPECT_FALSE(form->frame(other.view)->isVisible()) << other.view << " with " << c.view;
            }
        }
        EXPECT_EQ(form->MFRefresh->isEnabled(), c.refreshable) << c.view;
        QTest::keyClick(form.get(), Qt::Key_F5);
        // Services is refreshed when shown, and again by F5; the others never.
        int runs = std::string(c.view) == "Services" ? 2 : 0;
        EXPECT_EQ(agent->count("-v"), before + runs) << c.view;
    }
    // Jump links run their menu entries.
    const std::pair<const char *, const char *> jumps[] = {
        {"AGJumpToUP", "UpdateCfg"},       {"UPJumpToMGMT", "ManagementCfg"}, {"MgmtJumpAG", "AgentCfg"},
        {"AGOJumpUPO", "UpdateOverrides"}, {"UPOJumpAGO", "AgentOverrides"},
    };
    for (const auto &[name, view] : jumps) {
        link(name)->onClick();
        EXPECT_EQ(form->currentView(), view) << name;
    }
}

TEST_F(ZmViewsTest, ExitAndCloseAskAndNoKeepsTheWindowAndItsEdits)
{
    struct Case {
        bool edit;
        bool viaClose;
        bool yes;
    } cases[] = {
        {false, false, false}, {false, false, true}, {true, false, false}, {true, false, true},
        {false, true, false},  {true, true, false},  {true, true, true},
    };
    for (const Case &c : cases) {
        standardStart("ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:e\r\nSP:1\r\nAD:FALSE\r\n");
        form->show();
        if (c.edit)
            type(form->clientidText, "edited");
        prompter.answers = {c.yes};
        if (c.viaClose)
            form->close();
        else
            action("MFExit")->trigger();
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].title, "Exit Confirmation");
        EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::None);
        EXPECT_EQ(prompter.shown[0].text, c.edit ? "All changes will be LOST!\rAre you sure you want to exit?"
                                                 : "Are you sure you want to exit?");
        EXPECT_EQ(form->isVisible(), !c.yes);
        if (!c.yes && c.edit) {
            EXPECT_EQ(textOf(form->clientidText), "edited");
        }
        EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")).find("edited"), std::string::npos);
    }
}

// A real box: its title, text and icon, and No pressed.
TEST_F(ZmViewsTest, TheExitQuestionIsARealMessageBox)
{
    standardStart();
    ZmQtPrompter real(form.get());
    ZmMainForm window(real);
    struct Seen {
        std::string title, text;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool pressed = false;
    };
    // Answers the next box with No and notes what it showed.
    auto answerNo = [](Seen *seen) {
        QTimer::singleShot(0, [seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen->title = box->windowTitle().toStdString();
            seen->text = box->text().toStdString();
            seen->icon = box->icon();
            if (QAbstractButton *no = box->button(QMessageBox::No)) {
                QTest::mouseClick(no, Qt::LeftButton);
                seen->pressed = true;
            }
        });
    };
    Seen unchanged, changed;
    answerNo(&unchanged);
    EXPECT_FALSE(window.confirmExit());
    EXPECT_TRUE(unchanged.pressed);
    EXPECT_EQ(unchanged.title, "Exit Confirmation");
    EXPECT_EQ(unchanged.text, "Are you sure you want to exit?");
    EXPECT_EQ(unchanged.icon, QMessageBox::NoIcon);

    // The text's carriage return is a line break on screen.
    type(window.clientidText, "x");
    answerNo(&changed);
    EXPECT_FALSE(window.confirmExit());
    EXPECT_TRUE(changed.pressed);
    EXPECT_EQ(changed.text, "All changes will be LOST!\nAre you sure you want to exit?");
}

} // namespace
