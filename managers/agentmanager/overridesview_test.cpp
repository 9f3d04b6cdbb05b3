// The two overrides views on the real widgets: what they show from the
// override and state files, and what each link and check box writes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "common/svcctl_fixture.h"
#include "managers/agentmanager/mainform_fixture.h"
#include "zm/platform/clock.h"

namespace
{

// A file this process cannot delete while the object lives: the immutable
// flag (root deletes from a read-only folder too), else a read-only folder.
class ZmUndeletable
{
public:
    explicit ZmUndeletable(const std::string &path) : path_(path)
    {
        if (setImmutable(true)) {
            how_ = kFlag;
        } else if (geteuid() != 0) {
            folder_ = std::filesystem::path(path).parent_path().string();
            if (chmod(folder_.c_str(), 0555) == 0)
                how_ = kFolder;
        }
    }
    ~ZmUndeletable() { release(); }
    bool held() const { return how_ != kNone; }
    void release()
    {
        if (how_ == kFlag)
            setImmutable(false);
        else if (how_ == kFolder)
            chmod(folder_.c_str(), 0755);
        how_ = kNone;
    }

private:
    bool setImmutable(bool on)
    {
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return ok;
    }

    enum { kNone, kFlag, kFolder } how_ = kNone;
    std::string path_, folder_;
};

class ZmOverridesViewTest : public ZmMainFormTest
{
protected:
    void SetUp() override
    {
        ZmMainFormTest::SetUp();
        agentSvc = services.create(ZM_AGENT_SERVICE, {"--journal", home.sub("journal")});
        ASSERT_TRUE(ZmTestServices::bringTo(agentSvc, ZM_AGENT_SERVICE, "Running"));
    }
    std::string ovPath(const std::string &name) const { return home.sub("override/" + name); }
    // Which forms of an override exist: "", "txt", "plain" or "both".
    std::string forms(const std::string &name) const
    {
        bool t = std::filesystem::exists(ovPath(name + ".txt")), p = std::filesystem::exists(ovPath(name));
        return t && p ? "both" : t ? "txt" : p ? "plain" : "";
    }
    void setForms(const std::string &name, const std::string &which)
    {
        std::filesystem::remove(ovPath(name));
        std::filesystem::remove(ovPath(name + ".txt"));
        if (which == "txt" || which == "both")
            zmTestWriteFile(ovPath(name + ".txt"), "\r\n");
        if (which == "plain" || which == "both")
            zmTestWriteFile(ovPath(name), "\r\n");
    }
    // Every file of the home's override folder with its bytes.
    std::map<std::string, std::string> overrideFolder() const
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(home.sub("override"), ec))
            files[e.path().filename().string()] = zmTestReadFile(e.path().string());
        return files;
    }
    size_t restarts() const
    {
        std::string j = zmTestReadFile(home.sub("journal"));
        size_t n = 0;
        for (size_t at = 0; (at = j.find(ZM_AGENT_SERVICE " stop", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    QCheckBox *box(const char *name) const { return form->findChild<QCheckBox *>(QString::fromLatin1(name)); }
    QLabel *label(const char *name) const { return form->findChild<QLabel *>(QString::fromLatin1(name)); }

    ZmTestServices services;
    ZmScHandle agentSvc = nullptr;
};

TEST_F(ZmOverridesViewTest, StartUpAndRefreshShowTheFilesAndChangeNothing)
{
    const std::map<std::string, std::string> files = {
        {"maxupdatekb.txt", "abc\r\n"},
        {"maxdps", "150\r\n"},
        {"ipaddress.txt", "10.0.0.300\r\n"},
        {"vathreads.txt", "12.5\r\n"},
        {"urlthreads", ""},
        {"maxagentsize.txt", "50000\r\n"},
        {"advlog", "\r\n"},
        {"noagentstart.txt", "\r\n"},
        {"mutexchk.txt", "\r\n"},
    };
    for (const auto &[name, body] : files)
        zmTestWriteFile(ovPath(name), body);
    zmTestWriteFile(home.sub("state/sentmeta.sta"), "Thu, Jan 04, 2024 at 13:05:09");
    zmTestWriteFile(home.sub("state/sentcfgchk.sta"), "abcd");
    zmTestWriteFile(home.sub("state/sentgetfiles.sta"), "Fri, Jan 05, 2024 at 01:00:00");
    standardStart();
    const std::pair<const char *, const char *> shown[] = {
        {"updateLabel", "10000"},      {"dpLabel", "150"},
        {"ipLabel", "<auto>"},         {"vathreadsLabel", "1"},
        {"urlthreadsLabel", "3"},      {"agentLabel", "50000"},
        {"cfgTimeLabel", "Unknown"},   {"metaTimeLabel", "Thu, Jan 04, 2024 at 13:05:09"},
        {"trendTimeLabel", "Unknown"}, {"profileTimeLabel", "Unknown"},
        {"upchkTimeLabel", "Unknown"}, {"fileGetTimeLabel", "Fri, Jan 05, 2024 at 01:00:00"},
    };
    auto expectShown = [&](const char *when) {
        for (const auto &[name, text] : shown)
            EXPECT_EQ(textOf(label(name)), text) << name << " " << when;
        for (const char *stamp : {"cfgTimeLabel", "metaTimeLabel", "upchkTimeLabel"})
            EXPECT_EQ(zmLabelColourOf(label(stamp)), zmColourOf(ZmLabelColour::ButtonText)) << stamp;
        EXPECT_TRUE(box("loggingCheck")->isChecked()) << when;
        EXPECT_TRUE(box("noAgentStartCheck")->isChecked()) << when;
        EXPECT_TRUE(box("mutexCheck")->isChecked()) << when;
        EXPECT_FALSE(box("memoryCheck")->isChecked()) << when;
        EXPECT_FALSE(box("PriorityCheck")->isChecked()) << when;
    };
    expectShown("start-up");
    for (const char *view : {"AgentOverrides", "UpdateOverrides"}) {
        form->showView(view);
        EXPECT_TRUE(action("MFRefresh")->isEnabled()) << view;
        action("MFRefresh")->trigger();
    }
    expectShown("refresh");
    EXPECT_EQ(overrideFolder(), files);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(restarts(), 0u);
    click(link("UPOJumpAGO"));
    EXPECT_EQ(form->currentView(), "AgentOverrides");
    click(link("AGOJumpUPO"));
    EXPECT_EQ(form->currentView(), "UpdateOverrides");
}

TEST_F(ZmOverridesViewTest, EachCheckBoxByFileAndAnswer)
{
    const std::string memOn =
        "Enabling Advanced Memory Checking will generate more system CPU utilization from "
        "the Kestrune Agent.\rIt will also cause a restart of the Kestrune Agent!\rAre you "
        "sure you want to enable and restart?";
    const std::string mutexOff = "Disabling Mutex Checking will restart of the Kestrune Agent!\rAre you sure "
                                 "you want to disable and restart?";
    const std::string logOn = "Enabling advanced logging will generate more system I/O from the Kestrune "
                              "Agent.\rAre you sure you want to enable?";
    struct Case {
        const char *box, *name;
        const char *shownFrom; // the forms present at the last refresh
        const char *atClick;   // the forms present when clicked
        bool yes;
        const char *after;
        std::vector<std::string> texts; // questions and messages, in order
        size_t restarts;
        bool tickedAfter;
    } cases[] = {
        {"PriorityCheck",
         "setlowpriority",
         "",
         "",
         false,
         "txt",
         {"CPU Low Priority has been enabled."},
         0,
         true},
        {"PriorityCheck",
         "setlowpriority",
         "txt",
         "txt",
         false,
         "",
         {"CPU Low Priority has been disabled."},
         0,
         false},
        {"PriorityCheck", "setlowpriority", "", "plain", false, "plain", {}, 0, true},
        // Unticking removes both forms: either one keeps the switch on.
        {"PriorityCheck",
         "setlowpriority",
         "both",
         "both",
         false,
         "",
         {"CPU Low Priority has been disabled."},
         0,
         false},
        {"noAgentStartCheck",
         "noagentstart",
         "both",
         "both",
         false,
         "",
         {"Auto-Starting of Agent when down has been enabled."},
         0,
         false},
        {"loggingCheck",
         "advlog",
         "both",
         "both",
         false,
         "",
         {"Advanced Logging has been disabled."},
         0,
         false},
        {"memoryCheck",
         "memchk",
         "both",
         "both",
         true,
         "",
         {"Disabling Advanced Memory Checking will restart of the Kestrune Agent!\rAre you sure you want to "
          "disable and restart?",
          "Advanced Memory Checking has been disabled."},
         1,
         false},
        {"noAgentStartCheck",
         "noagentstart",
         "",
         "",
         false,
         "txt",
         {"Auto-Starting of Agent when down has been disabled."},
         0,
         true},
        {"noAgentStartCheck",
         "noagentstart",
         "",
         "txt",
         false,
         "",
         {"Auto-Starting of Agent when down has been enabled."},
         0,
         false},
        {"loggingCheck",
         "advlog",
         "",
         "",
         true,
         "txt",
         {logOn, "Advanced Logging has been enabled."},
         0,
         true},
        {"loggingCheck", "advlog", "", "", false, "", {logOn}, 0, false},
        {"loggingCheck", "advlog", "", "plain", false, "plain", {}, 0, true},
        {"loggingCheck",
         "advlog",
         "plain",
         "plain",
         false,
         "",
         {"Advanced Logging has been disabled."},
         0,
         false},
        {"memoryCheck",
         "memchk",
         "",
         "",
         true,
         "txt",
         {memOn, "Advanced Memory Checking has been enabled.\rThe Kestrune Agent has been restarted."},
         1,
         true},
        {"memoryCheck", "memchk", "", "", false, "", {memOn}, 0, false},
        {"memoryCheck", "memchk", "", "txt", false, "txt", {}, 0, true},
        {"mutexCheck",
         "mutexchk",
         "txt",
         "txt",
         true,
         "",
         {mutexOff, "Mutex Checking has been disabled."},
         1,
         false},
        {"mutexCheck", "mutexchk", "txt", "txt", false, "txt", {mutexOff}, 0, true},
        {"mutexCheck", "mutexchk", "plain", "", false, "", {}, 0, false},
    };
    standardStart();
    for (const Case &c : cases) {
        std::string what = std::string(c.box) + " " + c.shownFrom + "->" + c.atClick;
        setForms(c.name, c.shownFrom);
        form->showView(std::string(c.box) == "noAgentStartCheck" ? "UpdateOverrides" : "AgentOverrides");
        action("MFRefresh")->trigger();
        setForms(c.name, c.atClick);
        size_t before = restarts();
        prompter.shown.clear();
        prompter.answers = {c.yes};
        box(c.box)->click();
        EXPECT_EQ(forms(c.name), c.after) << what;
        std::vector<std::string> texts;
        for (const ZmShownBox &b : prompter.shown) {
            texts.push_back(b.text);
            EXPECT_EQ(b.title, b.kind == "question" ? "Enable Confirmation" : "Information") << what;
        }
        EXPECT_EQ(texts, c.texts) << what;
        EXPECT_EQ(restarts() - before, c.restarts) << what;
        EXPECT_EQ(box(c.box)->isChecked(), c.tickedAfter) << what;
        if (!std::string(c.after).empty()) {
            std::string left = std::string(c.name) + (std::string(c.after) == "plain" ? "" : ".txt");
            EXPECT_EQ(zmTestReadFile(ovPath(left)), "\r\n") << what;
        }
        setForms(c.name, "");
    }
    ZmTestServices::waitState(ZM_AGENT_SERVICE, "Running");
    EXPECT_EQ(ZmTestServices::status(ZM_AGENT_SERVICE), "Running");
}

// A form that stays keeps the switch on: unticking must not say that the
// behaviour is back, nor restart the agent for nothing.
TEST_F(ZmOverridesViewTest, AFormThatCannotBeDeletedIsToldAndNotTakenAsGone)
{
    const std::string mutexOff = "Disabling Mutex Checking will restart of the Kestrune Agent!\rAre you sure "
                                 "you want to disable and restart?";
    const struct {
        const char *box, *name;
        std::vector<std::string> questions;
    } cases[] = {
        {"noAgentStartCheck", "noagentstart", {}},
        {"PriorityCheck", "setlowpriority", {}},
        {"loggingCheck", "advlog", {}},
        {"mutexCheck", "mutexchk", {mutexOff}},
    };
    standardStart();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.box);
        setForms(c.name, "both");
        ZmUndeletable pinned(ovPath(c.name));
        if (!pinned.held())
            GTEST_SKIP() << "no way to make a file undeletable here";
        form->showView(std::string(c.box) == "noAgentStartCheck" ? "UpdateOverrides" : "AgentOverrides");
        action("MFRefresh")->trigger();
        ASSERT_TRUE(box(c.box)->isChecked());
        size_t before = restarts();
        prompter.shown.clear();
        prompter.answers = {true};
        box(c.box)->click();
        EXPECT_EQ(forms(c.name), "plain");
        std::vector<std::string> questions;
        for (const ZmShownBox &b : prompter.shown) {
            if (b.kind == "question")
                questions.push_back(b.text);
        }
        EXPECT_EQ(questions, c.questions);
        ASSERT_EQ(prompter.shown.size(), c.questions.size() + 1);
        EXPECT_EQ(prompter.shown.back().title, "Override Failed");
        EXPECT_NE(prompter.shown.back().text.find("'" + ovPath(c.name) + "' could not be deleted."),
                  std::string::npos);
        EXPECT_EQ(restarts(), before);
        pinned.release();
        setForms(c.name, "");
    }
}

TEST_F(ZmOverridesViewTest, EditLinksWriteTheirOverride)
{
    struct Case {
        const char *link, *label, *typed;
        bool yes;
        const char *file; // the override file afterwards, "" none
        const char *shown;
        size_t restarts;
    } cases[] = {
        {"overrideUpdate", "updateLabel", "20000", false, "maxupdatekb.txt", "20000", 0},
        {"overrideDP", "dpLabel", " 150 ", true, "maxdps.txt", " 150 ", 1},
        {"overrideDP", "dpLabel", "150", false, "", "100", 0},
        {"overrideVaThreads", "vathreadsLabel", "20", false, "vathreads.txt", "20", 0},
        {"overrideUrlThreads", "urlthreadsLabel", "1", false, "urlthreads.txt", "1", 0},
        {"overrideAgent", "agentLabel", "80000", false, "maxagentsize.txt", "80000", 0},
    };
    standardStart();
    for (const Case &c : cases) {
        std::filesystem::remove_all(home.sub("override"));
        form->refreshAgentOverrides(false);
        form->refreshUpdateOverrides(false);
        size_t before = restarts();
        prompter.inputs = {c.typed};
        prompter.answers = {c.yes};
        click(link(c.link));
        EXPECT_EQ(textOf(label(c.label)), c.shown) << c.link;
        auto files = overrideFolder();
        if (*c.file) {
            ASSERT_EQ(files.size(), 1u) << c.link;
            EXPECT_EQ(files.begin()->first, c.file);
            EXPECT_EQ(files.begin()->second, std::string(c.typed) + "\r\n") << c.link;
        } else {
            EXPECT_TRUE(files.empty()) << c.link;
        }
        EXPECT_EQ(restarts() - before, c.restarts) << c.link;
    }
}

TEST_F(ZmOverridesViewTest, ARestartKeepsTheAgentDownForItsPauseBeforeTheStart)
{
    standardStart();
    // The platform clock stands still but for the manager's sleeps; while the
    // agent is stopping, a sleep lasts (in real time) until it has stopped.
    // The sleeps while it is down make the time between the stop request and
    // the start request.
    int64_t downMs = 0;
    struct RealClockAfter {
        ~RealClockAfter()
        {
            zmPlatClockOnSleep(nullptr);
            zmPlatClockReal();
        }
    } realClockAfter;
    zmPlatClockFake(1700000000);
    zmPlatClockOnSleep([&](int64_t ms) {
        std::string state = ZmTestServices::status(ZM_AGENT_SERVICE);
        if (state == "Stopping")
            ZmTestServices::waitState(ZM_AGENT_SERVICE, "Stopped");
        if (state == "Stopping" || state == "Stopped")
            downMs += ms;
    });
    struct Case {
        const char *what;
        std::function<void()> act;
    } cases[] = {
        {"maxdps edited",
         [&] {
             prompter.inputs = {"150"};
             click(link("overrideDP"));
         }},
        {"memchk enabled", [&] { box("memoryCheck")->click(); }},
        {"mutexchk disabled",
         [&] {
             setForms("mutexchk", "txt");
             action("MFRefresh")->trigger();
             box("mutexCheck")->click();
         }},
    };
    form->showView("AgentOverrides");
    for (const Case &c : cases) {
        size_t before = restarts();
        downMs = 0;
        prompter.answers = {true};
        c.act();
        EXPECT_EQ(restarts() - before, 1u) << c.what;
        // The service helper's 500 ms after the stop, then the 1000 ms pause.
        EXPECT_GE(downMs, 1500) << c.what;
        ZmTestServices::waitState(ZM_AGENT_SERVICE, "Running");
        EXPECT_EQ(ZmTestServices::status(ZM_AGENT_SERVICE), "Running") << c.what;
    }
}

TEST_F(ZmOverridesViewTest, TheAddressEditorAndSetToAuto)
{
    standardStart();
    prompter.inputs = {"10.0.0.300", "host", "10.1.2.3"};
    click(link("overrideIP"));
    EXPECT_EQ(textOf(form->ipLabel), "10.1.2.3");
    EXPECT_EQ(zmTestReadFile(ovPath("ipaddress.txt")), "10.1.2.3\r\n");
    ASSERT_EQ(prompter.shown.size(), 5u);
    EXPECT_EQ(prompter.shown[0].text, "Enter an IP Address to display in the GUI Meta-Column:\r\n\r\n"
                                      "Type '<auto>' to allow the agent to discover on its own.\r\n\r\n"
                                      "Default: <auto>, Current: <auto>");
    EXPECT_EQ(prompter.shown[1].text, "New value must be a valid IP Address.\r\nPlease try again.");
    for (const char *cancel : {"", static_cast<const char *>(nullptr)}) {
        prompter.inputs = {cancel};
        click(link("overrideIP"));
        EXPECT_EQ(textOf(form->ipLabel), "10.1.2.3");
        EXPECT_EQ(zmTestReadFile(ovPath("ipaddress.txt")), "10.1.2.3\r\n");
    }
    prompter.inputs = {"<auto>"};
    click(link("overrideIP"));
    EXPECT_EQ(forms("ipaddress"), "");
    zmTestWriteFile(ovPath("ipaddress"), "10.9.9.9\r\n");
    zmTestWriteFile(ovPath("ipaddress.txt"), "10.9.9.8\r\n");
    prompter.shown.clear();
    click(link("autoButton"));
    EXPECT_EQ(textOf(form->ipLabel), "<auto>");
    EXPECT_EQ(forms("ipaddress"), "");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmOverridesViewTest, NowLinksWriteTheirOneShotFile)
{
    const std::tuple<const char *, const char *, const char *> rows[] = {
        {"overrideCfg", "sendcfgchk", "Check Now Override created for Configuration."},
        {"overrideMeta", "sendmeta", "Send Now Override created for Meta-Information."},
        {"overrideTrend", "sendtrend", "Send Now Override created for Trend."},
        {"overrideProfile", "sendprofile", "Send Now Override created for Profile."},
        {"overrideUpChk", "sendupdatechk", "Send Now Override created for Update Check."},
        {"overrideFileGet", "sendgetfiles", "Send Now Override created for Get Files."},
    };
    standardStart();
    for (const auto &[linkName, name, first] : rows) {
        prompter.shown.clear();
        click(link(linkName));
        EXPECT_EQ(zmTestReadFile(ovPath(std::string(name) + ".txt")), "\r\n") << name;
        ASSERT_EQ(prompter.shown.size(), 1u) << name;
        EXPECT_EQ(prompter.shown[0].text.substr(0, prompter.shown[0].text.find("\r\n")), first);
    }
    EXPECT_EQ(textOf(form->cfgTimeLabel), "Unknown");
}

} // namespace
