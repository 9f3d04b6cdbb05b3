// The event-log monitor on the platform's store: counting, the alarm and
// trend packets, state files across restarts, event texts, the reboot
// reason and the console test of an exported event file.
#include "agent/collect/eventlog.h"

#include <cstring>
#include <filesystem>

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "common/exclude.h"
#include "common/strings.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

namespace
{

constexpr uint32_t kT0 = 1705000000;

// Identifiers as the records carry them, severity bits and all.
const char kCatalogue[] =
    "MessageId=0xC0001B7A\n"
    "The %1 service terminated unexpectedly.  It has done this %2 time(s).\n"
    ".\n"
    "MessageId=0x40001B7C\n"
    "The %1 service entered the %2 state.\n"
    ".\n"
    "MessageId=7036\n"
    "The %1 service entered the %2 state.\n"
    ".\n"
    "MessageId=0xC004000B\n"
    "The driver detected a controller error on %1.\n"
    ".\n"
    "MessageId=1076\n"
    "The reason supplied by user %6 for the last unexpected shutdown of this computer is: %1\n"
    " Reason Code: %2\n"
    ".\n"
    "MessageId=6008\n"
    "The previous system shutdown at %1 on %2 was unexpected.\n"
    ".\n";

class EventLogMonitor : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        std::filesystem::create_directories(path("state"));
        openLog(&zmDbgCollection, "collection.dbg");
        openLog(&zmDbgAlarm, "alarm.dbg");
        zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                 zmRegValueSz(path("windows")));
        write("windows/cat/system.cat", kCatalogue);
        addProcess("spoolsv", 100, "HOST\\SYSTEM", 1.0);
    }
    void TearDown() override
    {
        zmMemCheckSet(0);
        zmRegFlushCache();
        ZmPollTest::TearDown();
    }

    // A source of the log whose texts come from the test catalogue.
    static void source(const char *log, const char *name,
                       const char *catalogue = "%SystemRoot%\\cat\\system.cat")
    {
        ASSERT_EQ(
            zmRegSet(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + log + "\\" + name,
                     "EventMessageFile", zmRegValueSz(catalogue, ZM_REG_EXPAND_SZ)),
            ZM_ERROR_SUCCESS);
    }
    static void event(const char *log, const char *src, uint32_t id, uint16_t type,
                      std::vector<std::string> strings = {}, uint32_t time = kT0)
    {
        ZmEventLogEntry e;
        e.source = src;
        e.eventId = id;
        e.type = type;
        e.strings = std::move(strings);
        e.timeGenerated = time;
        ASSERT_EQ(zmPlatReportEvent(log, e), ZM_ERROR_SUCCESS);
    }
    static void clearLog(const char *log)
    {
        ZmEventLogHandle h = nullptr;
        ASSERT_EQ(zmPlatOpenEventLog(nullptr, log, &h), ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmPlatClearEventLog(h), ZM_ERROR_SUCCESS);
        zmPlatCloseEventLog(h);
    }
    void configure(const std::string &text) { zmCollectCfgParse(text.c_str()); }
    void round(int trendDue = 0)
    {
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(zmPlatNow(), stamp);
        zmWin32EventLog(&g_zmTrendCfg, &g_zmAlarmCfg, stamp, stamp, trend_, &procs_, trendDue);
        zmPlatClockAdvance(900 * 1000);
    }
    // The packets of one type queued since the last look, without their head.
    std::vector<std::string> bodies(char type, int headLines = 5)
    {
        std::vector<std::string> out;
        for (const ZmQueuedDp &dp : take()) {
            if (dp.type != type)
                continue;
            size_t at = 0;
            for (int i = 0; i < headLines && at != std::string::npos; i++)
                at = dp.payload.find('\n', at) + 1;
            out.push_back(dp.payload.substr(at));
        }
        return out;
    }
    std::string alarm()
    {
        std::vector<std::string> b = bodies('g');
        EXPECT_LE(b.size(), 1u);
        return b.empty() ? "" : b[0];
    }
    zmEventLogStructRec *log(const char *name) { return zmEventLogStructFind(&g_zmTrendCfg.eventLogs, name); }
};

TEST_F(EventLogMonitor, FirstRoundsGroupMatchAndExclude)
{
    const std::string scm = "Service Control Manager";
    struct Case {
        const char *what;
        std::vector<std::string> cfg;      // lines after "A0:1\nAW:1\nWL:System\n"
        std::vector<std::string> excludes; // EN values
        std::string body;
    };
    const Case cases[] = {
        {"any source, type and id: every group, in the order first seen",
         {"LC:*|Any|*"},
         {},
         "l\nSystem\n?" + scm +
             "\n1,7034,10,The Spooler service terminated unexpectedly.  It has done this 1 "
             "time(s).\t1,7036,1,The "
             "Spooler service entered the stopped state.\t2,7034,1,The W32Time service terminated "
             "unexpectedly.  "
             "It has done this 1 time(s).\n?Disk\n1,11,2,The driver detected a controller error on "
             "\\Device\\Harddisk1.\n?Tcpip\n4,4201,1\n\n"},
        {"a named source, type 1 and id 7034: its errors with that id only",
         {"LC:Service Control Manager|1|7034"},
         {},
         "l\nSystem\n?" + scm +
             "\n1,7034,10,The Spooler service terminated unexpectedly.  It has done this 1 time(s).\n\n"},
        {"an 'l' exclude on Warning silences the warning only",
         {"LC:*|*|*"},
         {"l\tSystem\tWarning\t__NULL__\t__NULL__\t__NULL__\t0"},
         "l\nSystem\n?" + scm +
             "\n1,7034,10,The Spooler service terminated unexpectedly.  It has done this 1 "
             "time(s).\t1,7036,1,The "
             "Spooler service entered the stopped state.\n?Disk\n1,11,2,The driver detected a controller "
             "error on "
             "\\Device\\Harddisk1.\n?Tcpip\n4,4201,1\n\n"},
        {"an exclude of one id and source silences that group for every entry",
         {"LC:*|Any|*", "LC:Disk|1|11"},
         {"l\tSystem\t__NULL__\t4\t11\tDisk\t0"},
         "l\nSystem\n?" + scm +
             "\n1,7034,10,The Spooler service terminated unexpectedly.  It has done this 1 "
             "time(s).\t1,7036,1,The "
             "Spooler service entered the stopped state.\t2,7034,1,The W32Time service terminated "
             "unexpectedly.  "
             "It has done this 1 time(s).\n?Tcpip\n4,4201,1\n\n"},
        {"no entry matches: nothing is sent", {"LC:Other|1|7034"}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmCollectCfgReset();
        std::filesystem::remove_all(path("state"));
        std::filesystem::create_directories(path("state"));
        std::filesystem::remove_all(zmPlatRoot() + "/eventlog");
        source("System", "Service Control Manager");
        source("System", "Disk");
        // Ten of one group, the first message wins; a second id and a second
        // type of the same source; a source without a catalogue.
        for (int i = 1; i <= 10; i++)
            event("System", "Service Control Manager", 0xC0001B7A, 1, {i == 1 ? "Spooler" : "Other", "1"});
        event("System", "Disk", 0xC004000B, 1, {"\\Device\\Harddisk1"});
        event("System", "Service Control Manager", 0x40001B7C, 1, {"Spooler", "stopped"});
        event("System", "Tcpip", 4201, 4, {"adapter"});
        event("System", "Service Control Manager", 0xC0001B7A, 2, {"W32Time", "1"});
        event("System", "Disk", 11, 1, {"\\Device\\Harddisk2"});
        std::string cfg = "A0:1\nAW:1\nWL:System\n";
        for (const std::string &l : c.cfg)
            cfg += l + "\n";
        for (const std::string &e : c.excludes)
            cfg += "EN:" + e + "\n";
        configure(cfg);
        round();
        std::vector<ZmQueuedDp> dps = queued();
        EXPECT_EQ(alarm(), c.body);
        if (!c.body.empty()) {
            ASSERT_EQ(dps.size(), 2u);
            EXPECT_EQ(dps[0].type, 'g');
            EXPECT_EQ(dps[1].type, 'D');
            EXPECT_EQ(dps[0].file.substr(0, 14), dps[1].file.substr(0, 14))
                << "the diagnostic under the same id";
            EXPECT_EQ(dps[0].payload.substr(0, 13), "CLIENT1\nVAR1\n");
            EXPECT_NE(entries("log/alarm.dbg").find("NEW ALARM:\n"), std::string::npos);
        }
    }
}

TEST_F(EventLogMonitor, LaterRoundsCountOnlyWhatFollowsTheLastSeenEvent)
{
    source("System", "Service Control Manager");
    configure("A0:1\nAW:1\nWL:System\nLC:*|Any|*\n");
    for (int i = 0; i < 3; i++)
        event("System", "Service Control Manager", 7036, 4, {"Spooler", "running"});
    round();
    EXPECT_NE(alarm().find("4,7036,3,"), std::string::npos);

    // Nothing new: no alarm. One new: only it.
    round();
    EXPECT_EQ(alarm(), "");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"});
    round();
    EXPECT_EQ(alarm(),
              "l\nSystem\n?Service Control Manager\n4,7036,1,The Spooler service entered the stopped "
              "state.\n\n");

    // Cleared between rounds: the last-seen event is gone, the log is read a
    // second time and every event it holds now counts.
    clearLog("System");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "running"});
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"});
    round();
    EXPECT_EQ(alarm(),
              "l\nSystem\n?Service Control Manager\n4,7036,2,The Spooler service entered the running "
              "state.\n\n");
}

TEST_F(EventLogMonitor, TrendCountsGatherOverRoundsUntilTheTrendIsSent)
{
    source("System", "Service Control Manager");
    configure("T8:1\nWL:System\n");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "running"});
    round(0);
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"});
    event("System", "Tcpip", 4201, 4);
    round(0);
    EXPECT_TRUE(take().empty()) << "no alarm without A0 and AW, no trend before it is due";
    event("System", "Tcpip", 4201, 4);
    round(1);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'l');
    // Four head lines (client, VarID, id, time), the first message of all
    // the rounds since the last trend, the counts of all of them.
    size_t head = 0;
    for (int i = 0; i < 4; i++)
        head = dps[0].payload.find('\n', head) + 1;
    EXPECT_EQ(dps[0].payload.substr(0, 13), "CLIENT1\nVAR1\n");
    EXPECT_EQ(dps[0].payload.substr(13, 15), dps[0].payload.substr(28, 15)) << "id and time text";
    EXPECT_EQ(dps[0].payload.substr(head),
              "l\nSystem\n?Service Control Manager\n4,7036,2,The Spooler service "
              "entered the running state.\n?Tcpip\n4,4201,2\n\n");
    // Sent: the counts start again.
    round(1);
    EXPECT_TRUE(take().empty());
    event("System", "Tcpip", 4201, 4);
    round(1);
    EXPECT_EQ(bodies('l', 4), (std::vector<std::string>{"l\nSystem\n?Tcpip\n4,4201,1\n\n"}));
}

TEST_F(EventLogMonitor, ALogWithoutBaselineReportsItsNextRoundNot)
{
    source("Application", "App");
    configure("A0:1\nAW:1\nWL:Application\nLC:*|Any|*\n");
    round();
    EXPECT_EQ(log("Application")->noBaseline, 1) << "the log does not exist yet";
    EXPECT_NE(entries("log/collection.dbg").find("zmEventLogRead(): OpenEventLog('Application') failed: 2 "),
              std::string::npos);
    event("Application", "App", 1000, 1);
    round();
    EXPECT_EQ(alarm(), "") << "its first events are the baseline";
    event("Application", "App", 1000, 1);
    round();
    EXPECT_EQ(alarm(), "l\nApplication\n?App\n1,1000,1\n\n");
}

TEST_F(EventLogMonitor, StateFilesCarryTheLastSeenEventAcrossRestarts)
{
    source("System", "Service Control Manager");
    configure("A0:1\nAW:1\nWL:System\nLC:*|Any|*\n");
    event("System", "Service Control Manager", 0x40001B7C, 4, {"Spooler", "running"}, kT0 + 7);
    round();
    take();
    // One line without a line end: number, id, type, generation time, source.
    EXPECT_EQ(read("state/eventLog-System.sta"), "1 7036 4 1705000007 Service Control Manager");
    round();
    EXPECT_EQ(read("state/eventLog-System.prev"), "1 7036 4 1705000007 Service Control Manager");

    // A restart: the records are new, the state file says where to go on.
    zmCollectCfgReset();
    configure("A0:1\nAW:1\nWL:System\nLC:*|Any|*\n");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"}, kT0 + 8);
    round();
    EXPECT_EQ(alarm(),
              "l\nSystem\n?Service Control Manager\n4,7036,1,The Spooler service entered the stopped "
              "state.\n\n");
    EXPECT_EQ(read("state/eventLog-System.sta"), "2 7036 4 1705000008 Service Control Manager");

    // A state file written by hand: a source with spaces reads back whole.
    zmCollectCfgReset();
    configure("WL:System\n");
    write("state/eventLog-System.sta", "2 7036 4 1705000008 Service  Control Manager");
    zmEventLogStateRead(log("System"));
    ASSERT_NE(log("System")->lastSeen, nullptr);
    EXPECT_STREQ(log("System")->lastSeen->source, "Service  Control Manager");
    EXPECT_EQ(log("System")->lastSeen->recordNumber, 2u);
    EXPECT_EQ(log("System")->lastSeen->time, kT0 + 8);
}

// The state file carries the last-seen event's source whole, however long:
// cut, it would match its event no more, and every old event would alarm
// again after each restart. A line longer than any record's source is no
// state file of ours: logged and left.
TEST_F(EventLogMonitor, ALongSourceReadsBackWholeFromTheStateFile)
{
    std::string src(240, 's');
    std::string cfg = "A0:1\nAW:1\nWL:System\nLC:" + src + "|1|7034\n";
    configure(cfg);
    event("System", src.c_str(), 0xC0001B7A, 1, {"Spooler", "1"});
    round();
    EXPECT_EQ(bodies('g').size(), 1u);
    for (int restart = 0; restart < 2; restart++) {
        zmCollectCfgReset();
        configure(cfg);
        round();
        EXPECT_TRUE(bodies('g').empty()) << "restart " << restart;
        EXPECT_EQ(read("state/eventLog-System.sta"), "1 7034 1 1705000000 " + src);
    }

    zmCollectCfgReset();
    configure("WL:System\n");
    write("state/eventLog-System.sta",
          "1 7034 1 1705000000 " + std::string(ZM_EVENTLOG_MAX_RECORD + 64, 'x'));
    zmEventLogStateRead(log("System"));
    EXPECT_EQ(log("System")->lastSeen, nullptr);
    EXPECT_NE(
        entries("log/collection.dbg").find("zmEventLogStateRead(): The state line of 'System' is longer"),
        std::string::npos);
}

TEST_F(EventLogMonitor, LogNamesThatWouldLeaveTheirFolderAreRefused)
{
    configure("A0:1\nAW:1\nWL:../../x\nWL:a\\b\nLC:*|Any|*\n");
    round();
    std::string log = entries("log/collection.dbg");
    EXPECT_NE(log.find("zmEventLogRead(): Refusing event log name '../../x': it is not a plain name.\n"),
              std::string::npos);
    EXPECT_NE(log.find("zmEventLogStateRead(): Refusing event log name 'a\\b': it is not a plain name.\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(path("state")));
    EXPECT_TRUE(take().empty());
}

TEST_F(EventLogMonitor, TheRecordWalkEndsAtARecordThatIsNotWhole)
{
    event("System", "S", 1, 1);
    ZmEventLogHandle h = nullptr;
    ASSERT_EQ(zmPlatOpenEventLog(nullptr, "System", &h), ZM_ERROR_SUCCESS);
    std::vector<uint8_t> one(4096);
    ZmDword got = 0, needed = 0;
    ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, one.data(),
                                 4096, &got, &needed),
              ZM_ERROR_SUCCESS);
    zmPlatCloseEventLog(h);
    one.resize(got);
    struct Case {
        const char *what;
        uint32_t secondLength;
        size_t tail; // bytes of the second record in the buffer
    };
    const Case cases[] = {
        {"length 0", 0, 8},
        {"length beyond the buffer", 4096, 64},
        {"a piece of a record", static_cast<uint32_t>(got), 3},
        {"length shorter than a record", 12, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf = one;
        std::vector<uint8_t> second = one;
        std::memcpy(second.data(), &c.secondLength, 4);
        buf.insert(buf.end(), second.begin(), second.begin() + std::min(c.tail, second.size()));
        zmEventLogStructRec *l = zmEventLogStructRecAllocate();
        l->name = zmStrDup("System");
        EXPECT_EQ(zmAddEventLogRecord(buf.data(), buf.size(), l), 1);
        ASSERT_NE(l->groups.head, nullptr);
        EXPECT_EQ(static_cast<zmEventLogRec *>(l->groups.head->data)->alarmCount, 1);
        EXPECT_EQ(l->groups.head->next, nullptr);
        zmEventLogStructRecFree(&l);
        EXPECT_NE(entries("log/collection.dbg")
                      .find("zmAddEventLogRecord(): The record at byte " + std::to_string(got) + " of " +
                            std::to_string(buf.size())),
                  std::string::npos);
    }
}

TEST_F(EventLogMonitor, MessagesFromTheTemplateAndTheInserts)
{
    write("windows/cat/fmt.cat", "MessageId=1\nService %1 is %2.\n.\n"
                                 "MessageId=2\nNeeds %3 and %1\n.\n"
                                 "MessageId=3\n%% done: %1!s! %12 %0 %x\tend\n.\n"
                                 "MessageId=4\nLong %1\n.\n");
    ZmModule lib = nullptr;
    ASSERT_EQ(zmPlatLoadLibraryEx(path("windows/cat/fmt.cat").c_str(), ZM_LOAD_LIBRARY_AS_DATAFILE, &lib),
              ZM_ERROR_SUCCESS);
    const char *two[] = {"Spooler", "running"};
    const char *ten[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const char *hostile[] = {"%s%n%2", "x"};
    struct Case {
        const char *what;
        uint32_t id;
        const char *const *inserts;
        int count;
        const char *text; // NULL: none
    };
    const Case cases[] = {
        {"%1 and %2, the closing line break left out", 1, two, 2, "Service Spooler is running."},
        {"%3 with two inserts stays", 2, two, 2, "Needs %3 and Spooler"},
        {"ten inserts give the raw template", 1, ten, 10, "Service %1 is %2."},
        {"%%, a format suffix and numbers beyond the inserts", 3, two, 2, "% done: Spooler!s! %12 %0 %x end"},
        {"inserts are placed as they are", 1, hostile, 2, "Service %s%n%2 is x."},
        {"no template", 99, two, 2, nullptr},
    };
    for (const Case &c : cases) {
        // Cleaned as the monitor cleans it.
        char *text = zmEventLogFormatMsg(lib, c.id, c.inserts, c.count);
        zmEventLogMsgClean(text, ZM_EVENTLOG_MSG_LIMIT);
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.what;
        else
            EXPECT_EQ(text, nullptr) << c.what;
        zmFreeMemory(text);
    }
    zmPlatFreeLibrary(lib);

    char longText[400];
    std::memset(longText, 'x', sizeof longText - 1);
    longText[sizeof longText - 1] = '\0';
    longText[0] = ' ';
    longText[10] = '\t';
    zmEventLogMsgClean(longText, ZM_EVENTLOG_MSG_LIMIT);
    EXPECT_EQ(std::strlen(longText), 255u);
    EXPECT_EQ(longText[9], ' ');

    // Without a library, or with one that cannot be loaded, an event is
    // counted without a message and its part ends after the count.
    source("System", "Missing", "%SystemRoot%\\cat\\none.cat");
    configure("A0:1\nAW:1\nWL:System\nLC:*|Any|*\n");
    event("System", "Missing", 5, 1, {"x"});
    event("System", "Unknown", 6, 1, {"y"});
    round();
    EXPECT_EQ(alarm(), "l\nSystem\n?Missing\n1,5,1\n?Unknown\n1,6,1\n\n");
}

// An older store took sources with line ends and TABs, and catalogues and
// inserts may be in another code page: no source or message adds a line, a
// group or a source block to the packet, and what it carries is valid UTF-8,
// a long message cut on a character boundary.
TEST_F(EventLogMonitor, NoTextAddsALineOrAFieldAndEveryTextIsValidUtf8)
{
    const std::string forged = "src\n?Forged\tx|y", placeholder = "srcA?ForgedBx|y";
    source("System", "Service Control Manager");
    configure("A0:1\nAW:1\nWL:System\nLC:*|Any|*\n");
    event("System", placeholder.c_str(), 7034, 1, {"msg"});
    // As an older store wrote it.
    const std::string file = zmPlatRoot() + "/eventlog/System.evt";
    std::string store = zmTestReadFile(file);
    ASSERT_NE(store.find(placeholder), std::string::npos);
    store.replace(store.find(placeholder), forged.size(), forged);
    ASSERT_TRUE(zmTestWriteFile(file, store));
    std::string umlauts;
    for (int i = 0; i < 124; i++)
        umlauts += "ü";
    event("System", "Service Control Manager", 0xC0001B7A, 1, {"SpülerX" + umlauts, "1"});
    event("System", "Service Control Manager", 0xC0001B7A, 2, {"caf\xe9", "1"});
    round();
    std::string body = alarm();
    // "The SpülerX" and 121 of the umlauts: 254 bytes, the next would end at 256.
    EXPECT_EQ(body, "l\nSystem\n?src_?Forged_x|y\n1,7034,1\n?Service Control Manager\n1,7034,1,The SpülerX" +
                        umlauts.substr(0, 242) +
                        "\t2,7034,1,The caf\xEF\xBF\xBD service terminated unexpectedly.  It has done this 1 "
                        "time(s).\n\n");
    EXPECT_TRUE(zmUtf8IsValid(body));
    for (const std::string &line : zmTokenizeFields(body.c_str(), "\n", '\0'))
        EXPECT_NE(line.rfind("?Forged", 0), 0u) << line;
}

TEST_F(EventLogMonitor, RebootReasonFromTheNewestRunOfShutdownRecords)
{
    source("System", "User32");
    // Written oldest first, so read newest first: 6005, 6008, 1076, 7036.
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"});
    event("System", "User32", 1076, 4, {"Other (Unplanned)", "0x5000000", "", "", "", "HOST\\admin"});
    event("System", "EventLog", 6008, 1, {"3:04:05 AM", "1/14/2024"});
    event("System", "EventLog", 6005, 4);
    char *reason = zmRebootReasonStep();
    EXPECT_STREQ(reason,
                 "The reason supplied by user HOST\\admin for the last unexpected shutdown of this computer "
                 "is: Other (Unplanned)   Reason Code: 0x5000000  ");
    zmFreeMemory(reason);

    // The oldest record of the run has no catalogue: its strings, each with a space.
    clearLog("System");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "stopped"});
    event("System", "EventLog", 6008, 1, {"3:04:05 AM", "1/14/2024\r\nlater"});
    event("System", "User32", 1074, 4, {"x"});
    reason = zmRebootReason();
    EXPECT_STREQ(reason, "3:04:05 AM 1/14/2024  later ");
    zmFreeMemory(reason);

    // No shutdown record, or an OS without the records: none.
    clearLog("System");
    event("System", "Service Control Manager", 7036, 4);
    EXPECT_EQ(zmRebootReason(), nullptr);
    event("System", "EventLog", 6008, 1, {"a", "b"});
    write("osid", "Win32_NT\n");
    EXPECT_EQ(zmRebootReasonStep(), nullptr);
}

TEST_F(EventLogMonitor, ConsoleTestsPrintGroupsAndTheAlarmOfAnExportFile)
{
    configure("LC:Service Control Manager|1|7034\nLC:*|2|*\n");
    write(
        "export.txt",
        "1/15/2024\t3:00:00 AM\tService Control Manager\tError\tNone\t7034\tN/A\tHOST\tThe Spooler\tservice "
        "terminated.\r\n"
        "1/15/2024\t3:01:00 AM\tService Control Manager\tError\tNone\t7034\tN/A\tHOST\tagain\r\n"
        "1/15/2024\t3:02:00 AM\tTcpip\tWarning\tNone\t4201\tN/A\tHOST\tadapter\r\n"
        "1/15/2024\t3:03:00 AM\tTcpip\tInformation\tNone\t4202\tN/A\tHOST\tnot alarmed\r\n"
        "1/15/2024\t3:04:00 AM\tOdd\tCritical\tNone\t1\tN/A\tHOST\tunknown type\r\n"
        "too\tfew\tfields\r\n");
    std::string out = path("out.txt");
    zmConsoleReset();
    zmWin32EventTestFile(&g_zmAlarmCfg, "System", path("ks.cfg").c_str(), path("export.txt").c_str(),
                         out.c_str());
    std::string printed = read("out.txt");
    // The description ends at its TAB, as the export's fields do.
    EXPECT_EQ(printed.substr(0, 11), "Alarm Pkt: ");
    size_t body = printed.find("\nl\nSystem\n");
    ASSERT_NE(body, std::string::npos) << printed;
    EXPECT_EQ(printed.substr(body), "\nl\nSystem\n?Service Control Manager\n1,7034,2,The Spooler\n?Tcpip\n"
                                    "2,4201,1,adapter\n\n'\nFinished\n");
    EXPECT_TRUE(take().empty()) << "the console test queues nothing";

    zmWin32EventTestFile(&g_zmAlarmCfg, "System", "", path("none.txt").c_str(), out.c_str());
    EXPECT_NE(read("out.txt").find("Could not open file '" + path("none.txt") + "'.\n"), std::string::npos);

    source("System", "Service Control Manager");
    event("System", "Service Control Manager", 7036, 4, {"Spooler", "running"}, kT0 + 1);
    zmConsoleReset();
    zmWin32EventTest("System", out.c_str());
    EXPECT_EQ(read("out.txt"),
              "   Source: Service Control Manager\n      RecNum:    1\n      Id:        7036\n"
              "      Type:      4\n      Time:      1705000001\n      Count (A): 1\n"
              "      Count (T): 1\n      Msg (A):   'The Spooler service entered the running "
              "state.'\n      Msg (T):   'The Spooler service entered the running state.'\n");
}

} // namespace
