// The event-log store: writers, forward and backward reads, clear, wrap and
// what it does with names and files it must refuse.
#include "zm/platform/eventlog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

struct Got {
    uint32_t number, id;
    uint16_t type;
    std::string source;
    std::vector<std::string> strings;
};

class EventLogTest : public ::testing::Test
{
protected:
    void TearDown() override { zmRegFlushCache(); }

    static ZmEventLogEntry entry(const std::string &source, uint32_t id,
                                 std::vector<std::string> strings = {},
                                 uint16_t type = ZM_EVENTLOG_ERROR_TYPE)
    {
        ZmEventLogEntry e;
        e.source = source;
        e.eventId = id;
        e.type = type;
        e.strings = std::move(strings);
        return e;
    }
    static void write(const char *log, const ZmEventLogEntry &e)
    {
        ASSERT_EQ(zmPlatReportEvent(log, e), ZM_ERROR_SUCCESS);
    }
    static ZmEventLogHandle open(const char *log)
    {
        ZmEventLogHandle h = nullptr;
        EXPECT_EQ(zmPlatOpenEventLog(nullptr, log, &h), ZM_ERROR_SUCCESS) << log;
        return h;
    }
    // Every record of one read call's buffer.
    static std::vector<Got> walk(const std::vector<uint8_t> &buf, ZmDword got)
    {
        std::vector<Got> out;
        for (ZmDword at = 0; at < got;) {
            ZmEventLogRecordView v;
            EXPECT_EQ(zmPlatEventLogRecordView(buf.data() + at, got - at, &v), 1);
            if (!v.head.length)
                break;
            Got g{v.head.recordNumber, v.head.eventId, v.head.eventType, std::string(v.source), {}};
            for (std::string_view s : v.strings)
                g.strings.emplace_back(s);
            out.push_back(g);
            at += v.head.length;
        }
        return out;
    }
    // Reads to the end in one direction with a buffer that grows on 122.
    static std::vector<Got> readAll(ZmEventLogHandle h, ZmDword dir, ZmDword size = 4096,
                                    ZmDword *rc = nullptr)
    {
        std::vector<Got> out;
        std::vector<uint8_t> buf(size);
        for (;;) {
            ZmDword got = 0, needed = 0;
            ZmDword r = zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | dir, 0, buf.data(),
                                           static_cast<ZmDword>(buf.size()), &got, &needed);
            if (r == ZM_ERROR_INSUFFICIENT_BUFFER) {
                buf.resize(needed);
                continue;
            }
            if (r != ZM_ERROR_SUCCESS) {
                if (rc)
                    *rc = r;
                return out;
            }
            for (Got &g : walk(buf, got))
                out.push_back(g);
        }
    }
    static std::vector<uint32_t> numbers(const std::vector<Got> &records)
    {
        std::vector<uint32_t> out;
        for (const Got &g : records)
            out.push_back(g.number);
        return out;
    }
    std::string file(const char *log) const { return root_.path() + "/eventlog/" + log + ".evt"; }

    ZmTestPlatformRoot root_;
};

TEST_F(EventLogTest, ForwardReadsAskForTheSizeOfARecordThatDoesNotFit)
{
    write("Application", entry("Disk", 0xC0000007, {"first insert", "second"}));
    write("Application", entry("Tcpip", 4199, {}, ZM_EVENTLOG_WARNING_TYPE));
    ZmEventLogHandle h = open("Application");

    std::vector<uint8_t> buf(8);
    ZmDword got = 99, needed = 0;
    ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, buf.data(), 8,
                                 &got, &needed),
              ZM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, 0u);
    ASSERT_GT(needed, sizeof(ZmEventLogRecord));
    EXPECT_EQ(needed % 4, 0u);
    // Exactly the size given takes the first record and only it.
    buf.resize(needed);
    ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, buf.data(),
                                 needed, &got, &needed),
              ZM_ERROR_SUCCESS);
    std::vector<Got> first = walk(buf, got);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].number, 1u);
    EXPECT_EQ(first[0].id, 0xC0000007u);
    EXPECT_EQ(first[0].type, ZM_EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(first[0].source, "Disk");
    EXPECT_EQ(first[0].strings, (std::vector<std::string>{"first insert", "second"}));

    ZmDword rc = 0;
    std::vector<Got> rest = readAll(h, ZM_EVENTLOG_FORWARDS_READ, 4096, &rc);
    EXPECT_EQ(rc, ZM_ERROR_HANDLE_EOF);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].number, 2u);
    EXPECT_EQ(rest[0].source, "Tcpip");
    EXPECT_TRUE(rest[0].strings.empty());
    zmPlatCloseEventLog(h);
}

TEST_F(EventLogTest, BackwardReadsGiveTheNewestFirstOneAtATime)
{
    for (uint32_t id : {6005u, 6008u, 1076u, 7036u})
        write("System", entry("EventLog", id));
    ZmEventLogHandle h = open("System");
    std::vector<uint32_t> ids;
    for (;;) {
        uint8_t one = 0;
        ZmDword got = 0, needed = 0;
        ZmDword rc = zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_BACKWARDS_READ, 0, &one,
                                        1, &got, &needed);
        if (rc == ZM_ERROR_HANDLE_EOF)
            break;
        ASSERT_EQ(rc, ZM_ERROR_INSUFFICIENT_BUFFER);
        std::vector<uint8_t> buf(needed);
        ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_BACKWARDS_READ, 0,
                                     buf.data(), needed, &got, &needed),
                  ZM_ERROR_SUCCESS);
        for (const Got &g : walk(buf, got))
            ids.push_back(g.id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{7036, 1076, 6008, 6005}));
    // A large buffer takes them all at once, still newest first.
    ZmEventLogHandle again = open("System");
    EXPECT_EQ(numbers(readAll(again, ZM_EVENTLOG_BACKWARDS_READ, 65536)),
              (std::vector<uint32_t>{4, 3, 2, 1}));
    zmPlatCloseEventLog(again);
    zmPlatCloseEventLog(h);
}

TEST_F(EventLogTest, ClearDropsEveryRecordAndNumberingStartsAgain)
{
    for (int i = 0; i < 3; i++)
        write("Application", entry("App", 100 + i));
    ZmEventLogHandle h = open("Application");
    ASSERT_EQ(zmPlatClearEventLog(h), ZM_ERROR_SUCCESS);
    ZmDword count = 9, oldest = 9;
    EXPECT_EQ(zmPlatGetNumberOfEventLogRecords(h, &count), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmPlatGetOldestEventLogRecord(h, &oldest), ZM_ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(oldest, 0u);
    ZmDword rc = 0;
    EXPECT_TRUE(readAll(h, ZM_EVENTLOG_FORWARDS_READ, 4096, &rc).empty());
    EXPECT_EQ(rc, ZM_ERROR_HANDLE_EOF);

    write("Application", entry("App", 200));
    ZmEventLogHandle fresh = open("Application");
    std::vector<Got> after = readAll(fresh, ZM_EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].number, 1u);
    EXPECT_EQ(after[0].id, 200u);
    zmPlatCloseEventLog(fresh);
    zmPlatCloseEventLog(h);
}

TEST_F(EventLogTest, AFullLogDropsItsOldestAndAnOpenReaderGoesOn)
{
    ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", "MaxSize",
                       zmRegValueDword(64 * 1024)),
              ZM_ERROR_SUCCESS);
    const std::vector<std::string> strings{std::string(100, 'x')};
    for (int i = 0; i < 100; i++)
        write("Application", entry("App", 1, strings));
    ZmEventLogHandle h = open("Application");
    std::vector<uint8_t> buf(1024);
    ZmDword got = 0, needed = 0;
    ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, buf.data(),
                                 static_cast<ZmDword>(buf.size()), &got, &needed),
              ZM_ERROR_SUCCESS);
    std::vector<Got> head = walk(buf, got);
    ASSERT_FALSE(head.empty());
    uint32_t seen = head.back().number;

    for (int i = 0; i < 2000; i++)
        write("Application", entry("App", 2, strings));
    EXPECT_LE(std::filesystem::file_size(file("Application")), 64u * 1024);
    ZmDword oldest = 0, count = 0;
    ASSERT_EQ(zmPlatGetOldestEventLogRecord(h, &oldest), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmPlatGetNumberOfEventLogRecords(h, &count), ZM_ERROR_SUCCESS);
    EXPECT_GT(oldest, 1000u);
    EXPECT_EQ(oldest + count, 2101u);

    // The reader's next records were dropped: it goes on with the oldest kept,
    // and the numbers it gets are whole and in order up to the newest.
    std::vector<uint32_t> rest = numbers(readAll(h, ZM_EVENTLOG_FORWARDS_READ));
    ASSERT_FALSE(rest.empty());
    EXPECT_GT(rest.front(), seen);
    EXPECT_EQ(rest.front(), oldest);
    EXPECT_EQ(rest.back(), 2100u);
    EXPECT_EQ(rest.size(), count);
    zmPlatCloseEventLog(h);
}

TEST_F(EventLogTest, TwoProcessesWritingAtOnceLoseNoRecord)
{
    const int kEach = 5000;
    std::vector<pid_t> kids;
    for (int p = 0; p < 2; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kEach && ok; i++)
                ok = zmPlatReportEvent("Application", entry("P" + std::to_string(p), i)) == ZM_ERROR_SUCCESS;
            _exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ZmEventLogHandle h = open("Application");
    std::vector<Got> all = readAll(h, ZM_EVENTLOG_FORWARDS_READ);
    zmPlatCloseEventLog(h);
    ASSERT_EQ(all.size(), 2u * kEach);
    uint32_t next[2] = {0, 0};
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].number, i + 1);
        int p = all[i].source == "P1";
        EXPECT_EQ(all[i].id, next[p]++) << "each writer's events in its order";
    }
    EXPECT_EQ(next[0], static_cast<uint32_t>(kEach));
}

TEST_F(EventLogTest, NamesThatLeaveTheStoreAndLogsThatAreNotThereAreRefused)
{
    struct Case {
        const char *server, *name;
        ZmDword rc;
    };
    const Case cases[] = {
        {nullptr, "", ZM_ERROR_INVALID_NAME},
        {nullptr, ".", ZM_ERROR_INVALID_NAME},
        {nullptr, "..", ZM_ERROR_INVALID_NAME},
        {nullptr, "../registry/HKLM", ZM_ERROR_INVALID_NAME},
        {nullptr, "a\\b", ZM_ERROR_INVALID_NAME},
        {nullptr, "Missing", ZM_ERROR_FILE_NOT_FOUND},
        {"\\\\elsewhere", "System", ZM_ERROR_BAD_NETPATH},
    };
    write("System", entry("S", 1));
    for (const Case &c : cases) {
        ZmEventLogHandle h = reinterpret_cast<ZmEventLogHandle>(1);
        EXPECT_EQ(zmPlatOpenEventLog(c.server, c.name, &h), c.rc) << c.name;
        EXPECT_EQ(h, nullptr);
        if (c.rc == ZM_ERROR_INVALID_NAME) {
            EXPECT_EQ(zmPlatReportEvent(c.name, entry("S", 1)), ZM_ERROR_INVALID_NAME) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/registry/HKLM.evt"));
    // A source or insert with a zero byte would not read back: refused.
    EXPECT_EQ(zmPlatReportEvent("System", entry(std::string("a\0b", 3), 1)), ZM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(zmPlatReportEvent("System", entry("S", 1, {std::string("x\0y", 3)})),
              ZM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(zmPlatReportEvent("System", entry("S", 1, {std::string(ZM_EVENTLOG_MAX_RECORD, 'x')})),
              ZM_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(zmPlatCreateEventLog("Empty"), ZM_ERROR_SUCCESS);
    ZmEventLogHandle h = open("Empty");
    ZmDword rc = 0;
    EXPECT_TRUE(readAll(h, ZM_EVENTLOG_BACKWARDS_READ, 64, &rc).empty());
    EXPECT_EQ(rc, ZM_ERROR_HANDLE_EOF);
    zmPlatCloseEventLog(h);
}

// A source is listed as a line or a field by whoever reads the log: one that
// would end a line or a field is refused, and nothing is written.
TEST_F(EventLogTest, ASourceThatWouldAddALineOrAFieldIsRefused)
{
    for (const char *source : {"src\n?Forged\tx|y", "src\r", "a\tb", "\n"}) {
        EXPECT_EQ(zmPlatReportEvent("System", entry(source, 7034)), ZM_ERROR_INVALID_PARAMETER) << source;
        EXPECT_FALSE(zmPlatEventSourceIsPlain(source)) << source;
    }
    EXPECT_FALSE(zmPlatEventSourceIsPlain(""));
    EXPECT_FALSE(zmPlatEventSourceIsPlain(std::string_view("a\0b", 3)));
    EXPECT_FALSE(std::filesystem::exists(file("System"))) << "nothing written";
    // Names that only look alike, and strings with line ends (a message's
    // inserts may hold them), are taken.
    write("System", entry("Spüler Dienst (x|y) 日本", 7034, {"line\r\nnext\tcolumn"}));
    ZmEventLogHandle h = open("System");
    std::vector<Got> got = readAll(h, ZM_EVENTLOG_FORWARDS_READ);
    zmPlatCloseEventLog(h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, "Spüler Dienst (x|y) 日本");
    EXPECT_EQ(got[0].strings, std::vector<std::string>{"line\r\nnext\tcolumn"});
}

// The server's name is this computer's in any case.
TEST_F(EventLogTest, ThisComputerIsServedByItsNameInAnyCase)
{
    const char *saved = std::getenv("COMPUTERNAME");
    std::string keep = saved ? saved : "";
    setenv("COMPUTERNAME", "BUILD-07", 1);
    write("System", entry("S", 1));
    for (const char *server : {"", "BUILD-07", "\\\\BUILD-07", "\\\\build-07"}) {
        ZmEventLogHandle h = nullptr;
        EXPECT_EQ(zmPlatOpenEventLog(server, "System", &h), ZM_ERROR_SUCCESS) << server;
        zmPlatCloseEventLog(h);
    }
    ZmEventLogHandle h = nullptr;
    EXPECT_EQ(zmPlatOpenEventLog("\\\\BUILD-08", "System", &h), ZM_ERROR_BAD_NETPATH);
    if (saved)
        setenv("COMPUTERNAME", keep.c_str(), 1);
    else
        unsetenv("COMPUTERNAME");
}

TEST_F(EventLogTest, ADamagedStoreFileIsReportedAndKept)
{
    write("System", entry("S", 1));
    write("System", entry("S", 2));
    std::string path = file("System");
    // A writer killed after its record but before the header: the record is
    // not part of the log, and the next writer takes its place.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string(40, '\x7f');
    }
    ZmEventLogHandle h = open("System");
    EXPECT_EQ(numbers(readAll(h, ZM_EVENTLOG_FORWARDS_READ)), (std::vector<uint32_t>{1, 2}));
    zmPlatCloseEventLog(h);
    write("System", entry("S", 3));
    h = open("System");
    EXPECT_EQ(numbers(readAll(h, ZM_EVENTLOG_BACKWARDS_READ)), (std::vector<uint32_t>{3, 2, 1}));
    zmPlatCloseEventLog(h);

    // A record length that points past its neighbour: corrupt, and untouched.
    std::string bad = zmTestReadFile(path);
    bad[32] = '\x10';
    ASSERT_TRUE(zmTestWriteFile(path, bad));
    for (ZmDword dir : {ZM_EVENTLOG_FORWARDS_READ, ZM_EVENTLOG_BACKWARDS_READ}) {
        h = open("System");
        ZmDword rc = 0;
        readAll(h, dir, 4096, &rc);
        EXPECT_EQ(rc, ZM_ERROR_EVENTLOG_FILE_CORRUPT) << dir;
        zmPlatCloseEventLog(h);
    }
    EXPECT_EQ(zmPlatReportEvent("System", entry("S", 4)), ZM_ERROR_SUCCESS) << "appends need no walk";
    ASSERT_TRUE(zmTestWriteFile(path, "not a store"));
    EXPECT_EQ(zmPlatReportEvent("System", entry("S", 5)), ZM_ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_EQ(zmTestReadFile(path), "not a store");
}

// An older tool run under umask 000 left the store's folder open to all,
// and another account made a log's lock file there first and holds it: a
// write fails at once and a read goes on, neither waiting on that lock nor
// using the file, and the folder is narrowed, with a line in the repair log.
TEST_F(EventLogTest, AnOpenStoreIsNarrowedAndAnotherAccountsLockIsNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    write("Application", entry("Src", 1));
    const std::string dir = root_.path() + "/eventlog";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    std::filesystem::remove(dir + "/Application.lock");
    pid_t squatter = zmTestHoldLockAsNobody(dir + "/Application.lock");
    ASSERT_GT(squatter, 0);
    auto report =
        std::async(std::launch::async, [] { return zmPlatReportEvent("Application", entry("Src", 2)); });
    // A read goes on without the shared lock, as on any lock it cannot have.
    auto count = std::async(std::launch::async, [] {
        ZmEventLogHandle h = nullptr;
        ZmDword n = 0;
        if (zmPlatOpenEventLog(nullptr, "Application", &h) != ZM_ERROR_SUCCESS)
            return ZmDword{0xffffffff};
        if (zmPlatGetNumberOfEventLogRecords(h, &n) != ZM_ERROR_SUCCESS)
            n = 0xffffffff;
        zmPlatCloseEventLog(h);
        return n;
    });
    bool answered = report.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                    count.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    zmTestStop(&squatter); // a call still waiting gets the lock now
    EXPECT_TRUE(answered) << "did not wait on the other account's lock";
    EXPECT_EQ(report.get(), ZmDword{ZM_ERROR_WRITE_FAULT});
    EXPECT_EQ(count.get(), 1u) << "the record written before";
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string log = zmTestReadFile(dir + "/repair.log");
    EXPECT_NE(log.find(" " + dir + ": mode 0777 gives write to group or others; narrowed to 0755.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" " + dir +
                       "/Application.lock: owned by uid 65534, not by this account or root; not used.\n"),
              std::string::npos)
        << log;
}

// What a crash or a power cut leaves of a log (its first record without the
// header, a header cut short, an end past the file's size) is read up to its
// last whole record and written on from there, by whoever meets it first,
// with one line saying so.
TEST_F(EventLogTest, ATornLogIsReadToItsLastWholeRecordAndWrittenOn)
{
    write("Whole", entry("S", 1));
    write("Whole", entry("S", 2));
    write("Whole", entry("S", 3));
    const std::string whole = zmTestReadFile(file("Whole")), header = whole.substr(0, 32);
    const size_t first = (whole.size() - 32) / 3; // the three records are alike in length
    struct Case {
        const char *what;
        std::string bytes;
        bool readFirst;
        std::vector<uint32_t> before, after; // record numbers read, then after one more write
    };
    const Case cases[] = {
        {"its first record before the header",
         std::string(32, '\0') + whole.substr(32, first),
         false,
         {1},
         {1, 2}},
        {"the same, a reader first", std::string(32, '\0') + whole.substr(32, first), true, {1}, {1, 2}},
        {"cut 10 bytes before its end", whole.substr(0, whole.size() - 10), true, {1, 2}, {1, 2, 4}},
        {"the same, a writer first", whole.substr(0, whole.size() - 10), false, {1, 2}, {1, 2, 4}},
        {"a header cut short", header.substr(0, 5), true, {}, {1}},
        {"an empty file", "", true, {}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(root_.path() + "/eventlog/repair.log");
        ASSERT_TRUE(zmTestWriteFile(file("App"), c.bytes));
        if (c.readFirst) {
            ZmEventLogHandle h = open("App");
            ZmDword rc = 0;
            EXPECT_EQ(numbers(readAll(h, ZM_EVENTLOG_FORWARDS_READ, 4096, &rc)), c.before);
            EXPECT_EQ(rc, ZM_ERROR_HANDLE_EOF);
            zmPlatCloseEventLog(h);
        }
        write("App", entry("S", 9));
        ZmEventLogHandle h = open("App");
        EXPECT_EQ(numbers(readAll(h, ZM_EVENTLOG_FORWARDS_READ)), c.after);
        zmPlatCloseEventLog(h);
        h = open("App");
        std::vector<uint32_t> back = c.after;
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(numbers(readAll(h, ZM_EVENTLOG_BACKWARDS_READ)), back);
        zmPlatCloseEventLog(h);
        std::string repairs = zmTestReadFile(root_.path() + "/eventlog/repair.log");
        EXPECT_EQ(std::count(repairs.begin(), repairs.end(), '\n'), 1) << repairs;
        EXPECT_NE(repairs.find(" App: "), std::string::npos) << repairs;
    }
}

TEST(EventLogRecordView, RefusesRecordsThatAreNotWhole)
{
    ZmTestPlatformRoot root;
    ZmEventLogEntry e;
    e.source = "Src";
    e.strings = {"one", "two"};
    ASSERT_EQ(zmPlatReportEvent("Application", e), ZM_ERROR_SUCCESS);
    ZmEventLogHandle h = nullptr;
    ASSERT_EQ(zmPlatOpenEventLog(nullptr, "Application", &h), ZM_ERROR_SUCCESS);
    std::vector<uint8_t> buf(4096);
    ZmDword got = 0, needed = 0;
    ASSERT_EQ(zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, buf.data(),
                                 4096, &got, &needed),
              ZM_ERROR_SUCCESS);
    zmPlatCloseEventLog(h);
    buf.resize(got);
    ZmEventLogRecordView v;
    ASSERT_EQ(zmPlatEventLogRecordView(buf.data(), buf.size(), &v), 1);
    EXPECT_EQ(v.strings.size(), 2u);

    auto u32 = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> copy = buf;
        std::memcpy(copy.data() + at, &value, 4);
        return copy;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t avail;
    };
    std::vector<Case> cases = {
        {"shorter than its length", buf, buf.size() - 4},
        {"length 0", u32(0, 0), buf.size()},
        {"no signature", u32(4, 0), buf.size()},
        {"strings beyond the record", u32(offsetof(ZmEventLogRecord, stringOffset), got), buf.size()},
        {"more strings than it holds", u32(offsetof(ZmEventLogRecord, numStrings), 40), buf.size()},
        {"data beyond the record", u32(offsetof(ZmEventLogRecord, dataLength), 4096), buf.size()},
    };
    // The texts run to the end: no terminator within the record.
    std::vector<uint8_t> open = buf;
    for (size_t i = sizeof(ZmEventLogRecord); i + 4 < open.size(); i++)
        open[i] = 'a';
    cases.push_back({"unterminated texts", open, open.size()});
    for (const Case &c : cases) {
        ZmEventLogRecordView out;
        EXPECT_EQ(zmPlatEventLogRecordView(c.bytes.data(), c.avail, &out), 0) << c.what;
    }
}

} // namespace
