// The Dr Watson crash-log monitor: finding the logs, reading what was
// appended, the crash alarm and the read positions across restarts.
#include "agent/collect/drwatson.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "common/strings.h"
#include "zm/platform/registry.h"

namespace
{

namespace fs = std::filesystem;

// One entry as Dr Watson writes it (CR LF lines). pid form: the App line
// names only the process id and the task list gives the name.
std::string crash(int n, bool pidForm = false)
{
    std::string app = "app" + std::to_string(n) + ".exe";
    std::string appLine =
        pidForm ? "        App:  (pid=" + std::to_string(1000 + n) + ")\r\n"
                : "        App: C:\\Program Files\\" + app + " (pid=" + std::to_string(1000 + n) + ")\r\n";
    return "\r\nApplication exception occurred:\r\n" + appLine +
           "        When: 1/15/2024 @ 12:00:" + std::to_string(10 + n) +
           ".125\r\n        Exception number: c0000005 (access violation)\r\n\r\n"
           "*----> System Information <----*\r\n        Computer Name: HOST\r\n\r\n"
           "*----> Task List <----*\r\n   0 System Process\r\n   4 System\r\n" +
           std::to_string(1000 + n) + " " + app +
           "\r\n 999 other.exe\r\n\r\n"
           "State Dump for Thread Id 0x8c4\r\n\r\nfunction: ntdll!DbgBreakPoint\r\n"
           "FAULT ->7c90120e cc               int     3\r\n";
}

std::string crashes(int from, int count)
{
    std::string text;
    for (int i = from; i < from + count; i++)
        text += crash(i);
    return text;
}

class DrWatson : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        fs::create_directories(path("state"));
        fs::create_directories(path("profiles"));
        openLog(&zmDbgCollection, "collection.dbg");
        openLog(&zmDbgAlarm, "alarm.dbg");
        addProcess("app.exe", 100, "HOST\\user", 1.0);
        reg("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", "ProfilesDirectory",
            path("profiles"));
        reg("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", path("windows"));
        zmDrWtsnInit();
    }
    void TearDown() override
    {
        zmDrWtsnInit();
        zmRegFlushCache();
        ZmPollTest::TearDown();
    }
    static void reg(const char *key, const char *name, const std::string &value)
    {
        ASSERT_EQ(zmRegSet(std::string("HKLM\\") + key, name, zmRegValueSz(value, ZM_REG_EXPAND_SZ)),
                  ZM_ERROR_SUCCESS);
    }
    // The log in the folder LogFilePath names.
    std::string logFile() { return path("windows/drwatson/drwtsn32.log"); }
    void useLogFilePath() { reg("SOFTWARE\\Microsoft\\DrWatson", "LogFilePath", "%windir%\\drwatson"); }
    void append(const std::string &text, const std::string &file = "")
    {
        std::string p = file.empty() ? logFile() : file;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p, std::ios::binary | std::ios::app) << text;
    }
    void round() { zmDrWtsn(&g_zmTrendCfg, trend_, &procs_); }
    // The crash alarms queued since the last look.
    std::vector<std::string> alarms()
    {
        std::vector<std::string> out;
        for (const ZmQueuedDp &dp : take())
            if (dp.type == 'g')
                out.push_back(dp.payload);
        return out;
    }
    // The application lines of the one alarm queued, or none.
    std::vector<std::string> apps()
    {
        std::vector<std::string> a = alarms(), out;
        EXPECT_LE(a.size(), 1u);
        if (a.empty())
            return out;
        std::vector<std::string> lines = zmTokenizeFields(a[0].c_str(), "\n", '\0');
        for (size_t i = 0; i + 1 < lines.size(); i++)
            if (lines[i] == "?App")
                out.push_back(lines[i + 1]);
        return out;
    }
};

TEST_F(DrWatson, OnlyCrashesAppendedSinceTheLastLookAreReported)
{
    struct Case {
        const char *what;
        int appended;
        size_t reported;
    };
    const Case cases[] = {
        {"two", 2, 2},
        {"fifteen: eleven reported, four consumed", 15, 11},
        {"none", 0, 0},
    };
    useLogFilePath();
    append(crashes(0, 5));
    round();
    EXPECT_TRUE(alarms().empty()) << "a log seen for the first time is read to its end";
    EXPECT_NE(entries("log/collection.dbg").find("zmDrWtsnAddLog(): Added '" + logFile() + "'.\n"),
              std::string::npos);
    int next = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        append(crashes(next, c.appended));
        round();
        std::vector<std::string> got = apps();
        ASSERT_EQ(got.size(), c.reported);
        if (c.reported) {
            EXPECT_EQ(got[0], "C:\\Program Files\\app" + std::to_string(next) + ".exe");
        }
        next += c.appended;
        round();
        EXPECT_TRUE(alarms().empty()) << "reported or consumed once";
    }
    EXPECT_EQ(static_cast<uintmax_t>(zmDrWtsnLogFind(logFile().c_str())->offset), fs::file_size(logFile()));
}

// A log written in another code page: what the alarm carries is valid UTF-8.
TEST_F(DrWatson, TheAlarmIsValidUtf8WhateverTheLogsCodePage)
{
    useLogFilePath();
    append("");
    round();
    std::string latin = crash(0);
    latin.replace(latin.find("Program Files"), 13, "Programme \xfc");
    append(latin);
    round();
    EXPECT_EQ(apps(), std::vector<std::string>{"C:\\Programme \xEF\xBF\xBD\\app0.exe"});
}

// A line is read to 511 bytes, cut after the last whole character that
// fits: an application named to the cut ends on that character, never on
// the U+FFFD of half of one.
TEST_F(DrWatson, ALongLineIsCutAfterAWholeCharacter)
{
    struct Case {
        size_t fill; // the p of the path before its é
        std::string app;
    } cases[] = {
        {494, "C:\\" + std::string(494, 'p')},
        {493, "C:\\" + std::string(493, 'p') + "é"},
    };
    useLogFilePath();
    append("");
    round();
    for (const Case &c : cases) {
        std::string entry = crash(0);
        const size_t from = entry.find("C:\\Program Files"), to = entry.find(" (pid=");
        entry.replace(from, to - from, "C:\\" + std::string(c.fill, 'p') + "éq");
        append(entry);
        round();
        EXPECT_EQ(apps(), std::vector<std::string>{c.app}) << c.fill;
    }
}

TEST_F(DrWatson, TheAlarmCarriesItsOwnIdInItsHeadAndCrashIds)
{
    useLogFilePath();
    append("");
    round();
    append(crashes(0, 2));
    // This second's alarm id is taken already: the packet takes the next.
    char stamp[ZM_DP_ID_LEN], taken[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), stamp);
    zmLogIdAlarm(zmPlatNow(), stamp, taken);
    round();
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    std::string id = dps[0].file.substr(0, 14);
    EXPECT_NE(id, stamp);
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[1].file.substr(0, 14), id);
    EXPECT_EQ(
        dps[0].payload,
        "CLIENT1\nVAR1\n" + id + "\n" + stamp + "\n" + stamp + "\nL\n" + id +
            "0\n?App\nC:\\Program Files\\app0.exe\n?Time\n1/15/2024 @ 12:00:10.125\n?ExNum\nc0000005 (access "
            "violation)\n?Fault\n7c90120e\n\nL\n" +
            id +
            "1\n?App\nC:\\Program Files\\app1.exe\n?Time\n1/15/2024 @ 12:00:11.125\n?ExNum\nc0000005 "
            "(access violation)\n?Fault\n7c90120e\n\n");
    EXPECT_NE(entries("log/alarm.dbg").find("INITIAL DIAG:\n"), std::string::npos);
}

TEST_F(DrWatson, ExcludedSmallerAndHalfWrittenLogs)
{
    useLogFilePath();
    append(crashes(0, 1));
    round();

    // An 'L' exclude: nothing is sent and the crashes are consumed.
    zmCollectCfgParse("EN:L\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n");
    append(crashes(1, 3));
    round();
    EXPECT_TRUE(alarms().empty());
    zmCollectCfgParse("EN:C\tnothing\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n");
    append(crash(4));
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app4.exe"}));

    // Written anew, smaller: read from its start.
    fs::remove(logFile());
    append(crashes(20, 1));
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app20.exe"}));

    // An entry caught half-way is read whole once the rest is there; a last
    // line without its end waits too.
    std::string next = crash(21);
    size_t half = next.find("FAULT ->") + 10;
    append(next.substr(0, half));
    round();
    EXPECT_TRUE(alarms().empty());
    append(next.substr(half));
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app21.exe"}));
    round();
    EXPECT_TRUE(alarms().empty());

    // An entry that stopped for good does not swallow the next one.
    std::string broken = crash(22);
    append(broken.substr(0, broken.find("FAULT ->")) + crash(23));
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app23.exe"}));

    // A new time on the same bytes (touched, or copied over itself) is no
    // new crash.
    fs::last_write_time(logFile(), fs::last_write_time(logFile()) + std::chrono::seconds(30));
    round();
    EXPECT_TRUE(alarms().empty());
}

TEST_F(DrWatson, TheProcessIdFormTakesItsNameFromTheTaskList)
{
    useLogFilePath();
    append("");
    round();
    append(crash(7, true));
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"app7.exe"}));
}

TEST_F(DrWatson, OffsetsSurviveARestart)
{
    useLogFilePath();
    append(crashes(0, 2));
    round();
    std::string state = read("state/drwtsn.sta");
    EXPECT_EQ(state.substr(state.size() - logFile().size() - 1), logFile() + "\n");
    append(crash(2));
    zmDrWtsnInit(); // the agent starts again
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app2.exe"}));
    EXPECT_TRUE(fs::exists(path("state/drwtsn.prev")));

    // A path with spaces reads back; a short line is passed over.
    zmDrWtsnInit();
    write("state/drwtsn.sta", "1 10 20 5 /logs/with  two spaces.log\n1 2 3\n");
    zmDrWtsnStateLoad(path("state/drwtsn.sta").c_str(), nullptr);
    zmDrWtsnCfgRec *log = zmDrWtsnLogFind("/logs/with  two spaces.log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size, 10);
    EXPECT_EQ(log->modified, 20);
    EXPECT_EQ(log->offset, 5);
    EXPECT_EQ(log->skipExisting, 0);
}

// The state file gives a log's path back whole, however long: cut, it
// would name another file and the log would be found anew, its crashes of
// the restart lost. A line longer than any path is passed over, logged.
TEST_F(DrWatson, ALongPathComesBackWholeFromTheStateFile)
{
    // A folder that only a variable in LogFilePath makes this long.
    std::string deep = path("deep");
    while (deep.size() < 1000)
        deep += "/" + std::string(100, 'd');
    setenv("ZM_DRWTSN_DEEP", deep.c_str(), 1);
    reg("SOFTWARE\\Microsoft\\DrWatson", "LogFilePath", "%ZM_DRWTSN_DEEP%\\drwatson");
    std::string log = deep + "/drwatson/drwtsn32.log";
    ASSERT_GT(log.size(), 1022u);
    append(crashes(0, 2), log);
    round();
    EXPECT_TRUE(alarms().empty()) << "the crashes from before the first look";
    append(crash(2), log);
    zmDrWtsnInit(); // the agent starts again
    round();
    EXPECT_EQ(apps(), (std::vector<std::string>{"C:\\Program Files\\app2.exe"}));
    ASSERT_NE(zmDrWtsnLogs()->head, nullptr);
    EXPECT_EQ(zmDrWtsnLogs()->head->next, nullptr) << "no second log under a cut path";
    unsetenv("ZM_DRWTSN_DEEP");

    zmDrWtsnInit();
    // Too long by one character of two bytes: skipped all the same.
    write("state/drwtsn.sta", "1 10 20 5 /" + std::string(PATH_MAX + 96, 'p') + "\n1 10 20 5 /" +
                                  std::string(PATH_MAX + 96 - 11, 'p') + "é\n1 10 20 5 /short.log\n");
    zmDrWtsnStateLoad(path("state/drwtsn.sta").c_str(), nullptr);
    ASSERT_NE(zmDrWtsnLogFind("/short.log"), nullptr);
    ASSERT_NE(zmDrWtsnLogs()->head, nullptr);
    EXPECT_EQ(zmDrWtsnLogs()->head->next, nullptr);
    EXPECT_NE(entries("log/collection.dbg").find("zmDrWtsnStateLoad(): A line of '"), std::string::npos);
}

// Only the first crashes of a round can be sent; the others are consumed
// without being kept.
TEST_F(DrWatson, ARoundKeepsNoMoreCrashesThanItCanSend)
{
    useLogFilePath();
    append(crash(0));
    round();
    append(crashes(1, 40));
    zmDrWtsnCfgRec *log = zmDrWtsnLogFind(logFile().c_str());
    ASSERT_NE(log, nullptr);
    zmList found{};
    zmDrWtsnParse(log, &found);
    size_t n = 0;
    for (zmListNode *c = found.head; c; c = c->next)
        ++n;
    EXPECT_EQ(n, static_cast<size_t>(ZM_DRWTSN_MAX_REPORTED));
    while (zmListNode *c = found.head) {
        auto *rec = static_cast<zmDrWtsnRec *>(c->data);
        zmListRemove(&found, c);
        zmDrWtsnRecFree(&rec);
    }
    EXPECT_EQ(log->offset, static_cast<int32_t>(fs::file_size(logFile())));
}

TEST_F(DrWatson, LogsAreFoundWhereTheRegistryAndTheProfilesSay)
{
    setenv("ZM_DRWTSN_HOME", "/srv", 1);
    unsetenv("ZM_DRWTSN_UNSET");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"%windir%\\drwatson", path("windows") + "\\drwatson"},
        {"%ZM_DRWTSN_HOME%\\logs", "/srv\\logs"},
        {"%ZM_DRWTSN_UNSET%\\logs", "c:\\logs"},
        {"/var/log/drwatson", "/var/log/drwatson"},
        {"%unclosed", "%unclosed"},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        zmExpandEnvPrefix(&text);
        EXPECT_EQ(text, c.out) << c.in;
    }
    unsetenv("ZM_DRWTSN_HOME");

    reg("SOFTWARE\\Microsoft\\DrWatson", "LogFilePath", "%ZM_DRWTSN_UNSET%\\logs");
    append("", path("profiles/alice/Local Settings/Application Data/Microsoft/Dr Watson/drwtsn32.log"));
    append("", path("profiles/bob/Documents/DrWatson/drwtsn32.log"));
    append("", path("profiles/bob/Application Data/Microsoft/Dr Watson/drwtsn32.log"));
    append("", path("profiles/carol/drwtsn32.log"));
    zmDrWtsnFindLogs();
    zmDrWtsnFindLogs();
    EXPECT_NE(zmDrWtsnLogFind("c:/logs/drwtsn32.log"), nullptr);
    EXPECT_NE(zmDrWtsnLogFind(path("profiles/alice/Local Settings/Application Data/Microsoft/Dr "
                                   "Watson/drwtsn32.log")
                                  .c_str()),
              nullptr);
    EXPECT_NE(zmDrWtsnLogFind(path("profiles/bob/Documents/DrWatson/drwtsn32.log").c_str()), nullptr);
    EXPECT_EQ(zmDrWtsnLogFind(path("profiles/carol/drwtsn32.log").c_str()), nullptr);
    std::string log = entries("log/collection.dbg");
    size_t added = 0;
    for (size_t at = 0; (at = log.find("zmDrWtsnAddLog(): Added", at)) != std::string::npos; at++)
        added++;
    EXPECT_EQ(added, 4u) << "each log once";
    // The one that is not there fails its look each round and stays listed.
    round();
    EXPECT_NE(entries("log/collection.dbg").find("zmDrWtsn(): stat of 'c:/logs/drwtsn32.log' failed.\n"),
              std::string::npos);
}

TEST_F(DrWatson, WhatIsNoPlainTextFileIsNotRead)
{
    std::string user = path("profiles/dave/Documents/DrWatson/drwtsn32.log");
    std::string wide = path("profiles/erin/Documents/DrWatson/drwtsn32.log");
    std::string fifo = path("profiles/frank/Documents/DrWatson/drwtsn32.log");
    append("", user);
    append("", wide);
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    round();
    // A link put in the log's place: not followed.
    append(crashes(0, 1), path("secret.log"));
    fs::remove(user);
    fs::create_symlink(path("secret.log"), user);
    // UTF-16 text: not parsed.
    std::string text = crash(1), utf16;
    for (char c : text)
        utf16 += std::string(1, c) + '\0';
    append(utf16, wide);
    round();
    EXPECT_TRUE(alarms().empty());
    std::string log = entries("log/collection.dbg");
    EXPECT_NE(log.find("zmDrWtsnParse(): File '" + user + "' was not opened.\n"), std::string::npos);
    EXPECT_NE(log.find("zmDrWtsnParse(): File '" + fifo + "' was not opened.\n"), std::string::npos);
    EXPECT_EQ(zmDrWtsnLogFind(wide.c_str())->offset, 0);
}

} // namespace
