// The connection file editor of the two configuration views.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/remotecfg.h"
#include "common/svcctl_fixture.h"
#include "managers/agentmanager/mainform_fixture.h"
#include "zm/platform/clock.h"

namespace
{

const std::string kAgentsFile = "ID:CID1\nCN:pc\nDE:VAR1\nSV:10.0.0.5\nSP:29080\nAD:FALSE\nCU:CUST\nP8:8080\n"
                                "// the updater's proxy\nP5:secret\n";

using ZmEditorTest = ZmMainFormTest;

TEST_F(ZmEditorTest, TheAgentsFileLoadsAndOneEditWritesItByteForByte)
{
    const std::string longValue(150, 'c');
    standardStart(kAgentsFile + "XX:" + longValue + "\n");
    EXPECT_EQ(textOf(form->clientidText), "CID1");
    EXPECT_EQ(textOf(form->computerText), "pc");
    EXPECT_EQ(textOf(form->varidText), "VAR1");
    EXPECT_EQ(textOf(form->customeridText), "CUST");
    EXPECT_EQ(textOf(form->gwipText), "10.0.0.5");
    EXPECT_EQ(textOf(form->gwportText), "29080");
    EXPECT_EQ(textOf(form->upipText), "10.0.0.5");
    EXPECT_EQ(textOf(form->upportText), "29080");
    EXPECT_TRUE(form->updateCheck->isChecked());
    EXPECT_FALSE(form->MFSave->isEnabled());

    form->save();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Information");
    EXPECT_EQ(prompter.shown[0].text, "No changes have been made.");
    EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Information);

    type(form->customeridText, "CUST2");
    EXPECT_TRUE(form->MFSave->isEnabled());
    EXPECT_TRUE(form->MFReload->isEnabled());
    prompter.shown.clear();
    prompter.answers = {false};
    form->MFSave->trigger();
    EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")),
              "ID:CID1\r\nCN:pc\r\nCU:CUST2\r\nDE:VAR1\r\nSV:10.0.0.5\r\nSP:29080\r\nAD:FALSE\r\nP8:8080\r\n"
              "// the updater's proxy\r\nP5:secret\r\nXX:" +
                  longValue + "\r\n");
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
    EXPECT_FALSE(form->MFSave->isEnabled());
    EXPECT_FALSE(form->MFReload->isEnabled());
}

// A value that is no UTF-8 (a Latin-1 name another tool wrote) is shown with
// U+FFFD and written back byte for byte while nobody edits it.
TEST_F(ZmEditorTest, LongValuesAndLatin1BytesSurviveASaveOfAnotherField)
{
    const std::string longId(150, 'i');
    standardStart("ID:" + longId + "\r\nCN:caf\xe9\r\nCU:C\r\nDE:D\r\nSV:s\r\nSP:1\r\nAD:FALSE\r\n");
    EXPECT_EQ(textOf(form->clientidText), longId);
    EXPECT_EQ(form->computerText->text().toStdString(), QStringLiteral("caf\uFFFD").toStdString());
    EXPECT_FALSE(form->MFSave->isEnabled());
    type(form->varidText, "D2");
    form->save();
    EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")),
              "ID:" + longId + "\r\nCN:caf\xe9\r\nCU:C\r\nDE:D2\r\nSV:s\r\nSP:1\r\nAD:FALSE\r\n");
}

// The file's text is UTF-8, whatever the user's locale: what a person types
// is written as its UTF-8 bytes and the agent reads it back as typed; a
// change that a single-byte form would not tell apart is still one.
TEST_F(ZmEditorTest, TypedTextIsWrittenAsUtf8)
{
    standardStart("ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:FALSE\r\n");
    typeText(form->customeridText, QStringLiteral("Şirket İstanbul"));
    typeText(form->computerText, QStringLiteral("Jürgen"));
    prompter.answers = {false};
    form->save();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
    std::map<std::string, std::string> agentReads;
    for (const zmRemoteCfgLine &line :
         zmRemoteCfgRead(zmTestReadFile(home.sub("remote.cfg")), zmRemoteCfgAgentReader)) {
        if (line.kind == zmRemoteCfgKind::Setting)
            agentReads[line.key] = line.value;
    }
    EXPECT_EQ(agentReads["CU"], "Şirket İstanbul");
    EXPECT_EQ(agentReads["CN"], "Jürgen");
    EXPECT_EQ(form->customeridText->text().toStdString(), QStringLiteral("Şirket İstanbul").toStdString());
    EXPECT_FALSE(form->MFSave->isEnabled());
    typeText(form->customeridText, QStringLiteral("Širket İstanbul"));
    EXPECT_TRUE(form->MFSave->isEnabled());
}

TEST_F(ZmEditorTest, EdgeCasesOfTheTwoViews)
{
    const std::string base = "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\n";
    struct Case {
        const char *what;
        std::string file;
        std::function<void(ZmMainForm &)> edit;
        std::string written;    // "" : the file is left as it was
        std::string firstBox;   // title of the first box
        std::string restartFor; // the restart sentence's service words
    } cases[] = {
        {"update fields follow the gateway: no US or UP", base + "AD:FALSE\r\n",
         [](ZmMainForm &f) { type(f.gwipText, "gw2"); },
         "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw2\r\nSP:1\r\nAD:FALSE\r\n", "Restart Confirmation",
         "Kestrune Agent and the Kestrune Update services are restarted."},
        {"another update port alone writes UP", base + "AD:FALSE\r\n",
         [](ZmMainForm &f) {
             f.updateCheck->setChecked(false);
             type(f.upportText, "2");
         },
         base + "AD:FALSE\r\nUP:2\r\n", "Restart Confirmation", "Kestrune Update service is restarted."},
        {"another update host alone writes US", base + "AD:FALSE\r\n",
         [](ZmMainForm &f) {
             f.updateCheck->setChecked(false);
             type(f.upipText, "up");
         },
         base + "AD:FALSE\r\nUS:up\r\n", "Restart Confirmation", "Kestrune Update service is restarted."},
        {"auto-detect on", base + "AD:FALSE\r\n", [](ZmMainForm &f) { f.autoCheck->setChecked(true); },
         base + "AD:TRUE\r\n", "Restart Confirmation", "Kestrune Agent service is restarted."},
        {"True checks the box", base + "AD:True\r\n", [](ZmMainForm &f) { f.autoCheck->setChecked(false); },
         base + "AD:FALSE\r\n", "Restart Confirmation", "Kestrune Agent service is restarted."},
        {"toggling the update box alone is no change", base + "AD:FALSE\r\n",
         [](ZmMainForm &f) { f.updateCheck->setChecked(false); }, "", "Information", ""},
        {"blanks are trimmed", base + "AD:FALSE\r\n", [](ZmMainForm &f) { type(f.computerText, "  b  "); },
         "", "Information", ""},
        {"a field of blanks is refused", base + "AD:FALSE\r\n",
         [](ZmMainForm &f) { type(f.varidText, "   "); }, "", "Invalid VAR ID", ""},
        {"an empty update port is refused", base + "AD:FALSE\r\nUP:5\r\n",
         [](ZmMainForm &f) { f.upportText->clear(); }, "", "Invalid Update Port", ""},
    };
    for (const Case &c : cases) {
        standardStart(c.file);
        c.edit(*form);
        prompter.answers = {false};
        form->save();
        ASSERT_FALSE(prompter.shown.empty()) << c.what;
        EXPECT_EQ(prompter.shown[0].title, c.firstBox) << c.what;
        EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")), c.written.empty() ? c.file : c.written) << c.what;
        if (!c.restartFor.empty()) {
            EXPECT_EQ(prompter.shown[0].text,
                      "The changes have been saved.\r\rThe changes will not take affect until after the " +
                          c.restartFor + "\r\rRestart now?")
                << c.what;
        }
    }
}

TEST_F(ZmEditorTest, AutoDetectDisablesTheGatewayFieldsAndReloadFollowsTheFile)
{
    const std::string file = "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:true\r\nUP:2\r\n";
    standardStart(file);
    EXPECT_TRUE(form->autoCheck->isChecked());
    EXPECT_FALSE(form->gwipText->isEnabled());
    EXPECT_FALSE(form->updateCheck->isChecked());
    EXPECT_TRUE(form->upportText->isEnabled());
    EXPECT_EQ(textOf(form->upportText), "2");
    EXPECT_EQ(textOf(form->upipText), "gw");

    form->reload();
    EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Information"});
    EXPECT_EQ(prompter.shown[0].text, "No changes have been made. Nothing to reload.");

    // Another update host, then a file without US and UP: the box is checked
    // again and the update fields show the gateway's.
    type(form->upipText, "other");
    zmTestWriteFile(home.sub("remote.cfg"), "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw3\r\nSP:3\r\nAD:FALSE\r\n");
    prompter.shown.clear();
    prompter.answers = {false};
    form->reload();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Reload Confirmation"});
    EXPECT_EQ(prompter.shown[0].text, "All changes will be LOST!\rAre you sure you want to reload?");
    EXPECT_EQ(textOf(form->upipText), "other");
    prompter.answers = {true};
    form->reload();
    EXPECT_TRUE(form->updateCheck->isChecked());
    EXPECT_EQ(textOf(form->upipText), "gw3");
    EXPECT_EQ(textOf(form->upportText), "3");
    EXPECT_FALSE(form->upipText->isEnabled());
    EXPECT_FALSE(form->MFSave->isEnabled());
    EXPECT_FALSE(form->autoCheck->isChecked());
}

TEST_F(ZmEditorTest, AHomeThatCannotBeWrittenIsReported)
{
    const std::string file = "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:FALSE\r\n";
    standardStart(file);
    type(form->clientidText, "new");
    // A read-only file system (root writes into a read-only folder too).
    zmFileSetWriteFault([](const std::string &) { return EROFS; });
    form->save();
    zmFileSetWriteFault(nullptr);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Save Failed"});
    EXPECT_NE(prompter.shown[0].text.find(home.sub("remote.cfg")), std::string::npos);
    EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
    EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")), file);
    EXPECT_TRUE(form->MFSave->isEnabled()); // the edit is still unsaved
}

// A home whose folder is gone has no lock file to take: the save says so at
// once, rather than wait for a folder nobody makes while the window waits.
TEST_F(ZmEditorTest, ASaveIntoAMissingHomeSaysSoAtOnce)
{
    standardStart("ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:FALSE\r\n");
    type(form->clientidText, "new");
    std::filesystem::remove_all(home.path());
    std::vector<int64_t> sleeps;
    zmPlatClockFake(1700000000);
    zmPlatClockOnSleep([&](int64_t ms) {
        // Made after a while, so that a save that waits for it ends too.
        if (sleeps.size() == 3)
            std::filesystem::create_directory(home.path());
        sleeps.push_back(ms);
    });
    form->save();
    zmPlatClockOnSleep(nullptr);
    zmPlatClockReal();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Save Failed"});
    EXPECT_TRUE(sleeps.empty()) << sleeps.size() << " sleeps";
    EXPECT_NE(prompter.shown[0].text.find(home.sub("remote.cfg")), std::string::npos)
        << prompter.shown[0].text;
    EXPECT_NE(prompter.shown[0].text.find("No such file or directory"), std::string::npos)
        << prompter.shown[0].text;
    EXPECT_TRUE(form->MFSave->isEnabled());
}

TEST_F(ZmEditorTest, ASaveWaitsForAnotherWriterOfTheFileAndKeepsWhatItWrote)
{
    standardStart(kAgentsFile);
    type(form->customeridText, "CUST2");
    // Another writer (the agent, its console "cfg") holds the file's lock: it
    // has read the file and writes it back with a line of its own.
    zmPlatClockFake(1700000000);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, saveWaits = false;
    std::thread other([&] {
        zmRemoteCfgLock lock(home.sub("remote.cfg"), nullptr, "other");
        std::string text = zmTestReadFile(home.sub("remote.cfg")) + "// written meanwhile\n";
        std::unique_lock<std::mutex> l(mu);
        held = true;
        cv.notify_all();
        // The lock's first step is a pause of the platform clock.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return saveWaits; });
        zmTestWriteFile(home.sub("remote.cfg"), text);
    });
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return held; });
    }
    zmPlatClockOnSleep([&](int64_t) {
        std::lock_guard<std::mutex> l(mu);
        saveWaits = true;
        cv.notify_all();
    });
    prompter.answers = {false};
    form->save();
    other.join();
    zmPlatClockOnSleep(nullptr);
    zmPlatClockReal();
    EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")),
              "ID:CID1\r\nCN:pc\r\nCU:CUST2\r\nDE:VAR1\r\nSV:10.0.0.5\r\nSP:29080\r\nAD:FALSE\r\nP8:8080\r\n"
              "// the updater's proxy\r\nP5:secret\r\n// written meanwhile\r\n");
}

// A pasted line break would add settings nobody typed, NUL would end the
// file for the agent, and a line longer than the agent reads is skipped: the
// save names the field and writes nothing.
TEST_F(ZmEditorTest, AValueThatWouldNotStayItsOneLineIsRefused)
{
    const std::string file = "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:FALSE\r\nP8:600\r\n";
    const UnfitCase cases[] = {
        {&ZmMainForm::computerText, "pc\r\nKK:1", "Invalid Computer", breakRefused("Computer")},
        {&ZmMainForm::varidText, "V1\nSV:elsewhere", "Invalid VAR ID", breakRefused("VAR ID")},
        {&ZmMainForm::customeridText, "c\r", "Invalid Customer ID", breakRefused("Customer ID")},
        {&ZmMainForm::clientidText, std::string("a\0b", 3), "Invalid Client ID", breakRefused("Client ID")},
        {&ZmMainForm::upportText, "2\n", "Invalid Update Port", breakRefused("Update Port")},
        {&ZmMainForm::gwipText, std::string(1020, 'g'), "Invalid Gateway Hostname/IP",
         "Gateway Hostname/IP is too long: a line of remote.cfg holds at most 1022 characters.\r"
         "Nothing has been saved."},
        {&ZmMainForm::gwipText, std::string(1019, 'g'), "", ""},
    };
    for (const UnfitCase &c : cases) {
        standardStart(file);
        SCOPED_TRACE(c.title + ", " + std::to_string(c.value.size()) + " characters");
        form->updateCheck->setChecked(c.field != &ZmMainForm::upportText);
        if (saveWith(c))
            EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")),
                      "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:" + c.value + "\r\nSP:1\r\nAD:FALSE\r\nP8:600\r\n");
        else
            EXPECT_EQ(zmTestReadFile(home.sub("remote.cfg")), file);
    }
}

class ZmEditorRestartTest : public ZmMainFormTest
{
protected:
    void SetUp() override
    {
        ZmMainFormTest::SetUp();
        for (const char *name : {ZM_AGENT_SERVICE, ZM_UPDATER_SERVICE})
            handles.push_back(services.create(name, {"--journal", home.sub("journal")}));
    }
    void bothRunning()
    {
        ASSERT_NO_FATAL_FAILURE(
            bringServices({{handles[0], ZM_AGENT_SERVICE}, {handles[1], ZM_UPDATER_SERVICE}}, true));
        zmTestWriteFile(home.sub("journal"), "");
    }

    ZmTestServices services;
    std::vector<ZmScHandle> handles;
};

TEST_F(ZmEditorRestartTest, YesRestartsInTheOrderOfTheOffer)
{
    const std::string file = "ID:a\r\nCN:b\r\nCU:c\r\nDE:d\r\nSV:gw\r\nSP:1\r\nAD:FALSE\r\n";
    struct Case {
        std::function<void(ZmMainForm &)> edit;
        std::vector<std::string> journal;
    } cases[] = {
        {[](ZmMainForm &f) { type(f.gwportText, "2"); },
         {"Kestrune Agent Updater stop", "Kestrune Agent stop", "Kestrune Agent Updater running"}},
        {[](ZmMainForm &f) { type(f.clientidText, "z"); }, {"Kestrune Agent stop", "Kestrune Agent running"}},
        {[](ZmMainForm &f) {
             f.updateCheck->setChecked(false);
             type(f.upipText, "up");
         },
         {"Kestrune Agent Updater stop", "Kestrune Agent Updater running"}},
    };
    for (const Case &c : cases) {
        standardStart(file);
        bothRunning();
        c.edit(*form);
        prompter.answers = {true};
        form->save();
        ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
        EXPECT_EQ(journal(c.journal.size()), c.journal);
    }
}

} // namespace
