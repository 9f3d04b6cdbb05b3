#include "common/exclude.h"

#include "common/home_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

class ExcludeList : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmExcludeListInit();
    }
    void TearDown() override
    {
        zmExcludeListReset();
        ZmAgentHomeTest::TearDown();
    }

    // An `EN` value from its seven fields.
    static std::string en(const std::vector<std::string> &fields)
    {
        std::string v;
        for (size_t i = 0; i < fields.size(); i++)
            v += (i ? "\t" : "") + fields[i];
        return v;
    }
};

const char *const N = nullptr;

} // namespace

TEST_F(ExcludeList, EntriesAgainstAlarms)
{
    struct Call {
        char type;
        const char *object, *instance, *detail, *newValue, *oldValue;
        int excluded;
    };
    struct Case {
        const char *what;
        std::vector<std::string> entry;
        std::vector<Call> calls;
    } cases[] = {
        {"X with nothing set excludes every class",
         {"X", "__NULL__", "__NULL__", "__NULL__", "__NULL__", "__NULL__", "0"},
         {{'C', "cpu", "0", N, N, N, 1}, {'p', "svchost", N, N, N, N, 1}, {'R', N, N, N, N, N, 1}}},
        {"other classes pass",
         {"p", "^sshd$", "ZM_EMPTY", "ZM_EMPTY", "ZM_EMPTY", "ZM_EMPTY", "0"},
         {{'p', "sshd", N, N, N, N, 1}, {'p', "sshd2", N, N, N, N, 0}, {'o', "sshd", N, N, N, N, 0}}},
        {"no arguments match any entry of the class",
         {"L", "crash", "inst", "det", "new", "old", "1"},
         {{'L', N, N, N, N, N, 1}, {'L', "other", N, N, N, N, 0}}},
        {"caseless by default and for any flag but 1",
         {"p", "SSHD", "__NULL__", "__NULL__", "__NULL__", "__NULL__", "yes"},
         {{'p', "sshd", N, N, N, N, 1}}},
        {"flag 1 keeps case",
         {"p", "SSHD", "__NULL__", "__NULL__", "__NULL__", "__NULL__", "1"},
         {{'p', "sshd", N, N, N, N, 0}, {'p', "SSHD", N, N, N, N, 1}}},
        {"patterns search anywhere unless anchored",
         {"E", "spoo", "__NULL__", "__NULL__", "__NULL__", "__NULL__", "0"},
         {{'E', "Print Spooler", N, N, N, N, 1}, {'E', "Printer", N, N, N, N, 0}}},
        {"instance ^$ matches every instance",
         {"C", "cpu", "^$", "__NULL__", "__NULL__", "__NULL__", "0"},
         {{'C', "cpu", "", N, N, N, 1}, {'C', "cpu", "_Total", N, N, N, 1}}},
        {"detail 0 never restricts",
         {"o", "^80$", "__NULL__", "0", "__NULL__", "__NULL__", "0"},
         {{'o', "80", N, "4", N, N, 1}}},
        {"a detail pattern with the digit 0 restricts",
         {"o", "^80$", "__NULL__", "^0$", "__NULL__", "__NULL__", "0"},
         {{'o', "80", N, "4", N, N, 0}, {'o', "80", N, "0", N, N, 1}}},
        {"an empty pattern matches anything given",
         {"A", "", "__NULL__", "__NULL__", "", "__NULL__", "0"},
         {{'A', "Editor", N, N, "1.2", N, 1}, {'A', "", N, N, "", N, 1}}},
        {"every given field must match",
         {"l", "^System$", "Warning", "__NULL__", "^7036$", "Service Control", "0"},
         {{'l', "System", "Warning", "4", "7036", "Service Control Manager", 1},
          {'l', "System", "Error", "4", "7036", "Service Control Manager", 0},
          {'l', "System", "Warning", "4", "7035", "Service Control Manager", 0},
          {'l', "Application", "Warning", "4", "7036", "Service Control Manager", 0}}},
        {"a pattern that does not compile never matches, its entry still does",
         {"G", "run(", "__NULL__", "__NULL__", "x", "__NULL__", "0"},
         {{'G', "run(", N, N, "x", N, 0}, {'G', N, N, N, "x", N, 1}, {'G', N, N, N, "y", N, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zmExcludeListReset();
        EXPECT_EQ(zmExcludeListIsEmpty(), 1);
        zmExcludeListParse(en(c.entry).c_str());
        ASSERT_EQ(zmExcludeListIsEmpty(), 0);
        for (const auto &call : c.calls)
            EXPECT_EQ(zmExcludeListMatch(call.type, call.object, call.instance, call.detail, call.newValue,
                                         call.oldValue),
                      call.excluded)
                << call.type << " " << (call.object ? call.object : "NULL");
    }
}

TEST_F(ExcludeList, BadValuesAddNothing)
{
    EXPECT_EQ(zmExcludeListMatch('C', "cpu", N, N, N, N), 0); // an empty list matches nothing
    struct Case {
        std::string value;
        const char *logged; // nullptr: nothing is logged
    } cases[] = {
        {"", nullptr},
        {"X\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0", nullptr},                  // six fields
        {"X\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\textra", nullptr}, // eight
        {"X\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t", nullptr},         // six, then a final TAB
        {"Jx\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0",
         "zmExcludeListParse(): Invalid type 'J'\n"},
        {"\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0", "zmExcludeListParse(): Invalid type ''\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::string before = agentLog();
        zmExcludeListParse(c.value.c_str());
        EXPECT_EQ(zmExcludeListIsEmpty(), 1);
        std::string added = agentLog().substr(before.size());
        if (c.logged)
            EXPECT_NE(added.find(c.logged), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    zmExcludeListParse(nullptr);
    EXPECT_EQ(zmExcludeListIsEmpty(), 1);
    for (char t : std::string(ZM_EXCLUDE_TYPES)) {
        zmExcludeListParse(
            (std::string(1, t) + "\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0").c_str());
        EXPECT_EQ(zmExcludeListMatch(t, "any", N, N, N, N), 1) << t;
    }
}

TEST_F(ExcludeList, FieldsCountAsTheTokenizerSplitsThem)
{
    // A final TAB ends the last field and adds no empty one; an empty case
    // flag is an empty seventh field before it.
    struct Case {
        const char *what;
        std::string value;
        int lowerMatches; // 'p' "sshd" against the pattern SSHD
    } cases[] = {
        {"seven fields and a final TAB", "p\tSSHD\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\t", 1},
        {"case flag 1 and a final TAB", "p\tSSHD\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t1\t", 0},
        {"an empty case flag leaves it caseless", "p\tSSHD\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t\t", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zmExcludeListReset();
        zmExcludeListParse(c.value.c_str());
        ASSERT_EQ(zmExcludeListIsEmpty(), 0);
        EXPECT_EQ(zmExcludeListMatch('p', "sshd", N, N, N, N), c.lowerMatches);
        EXPECT_EQ(zmExcludeListMatch('p', "SSHD", N, N, N, N), 1);
    }
}

TEST_F(ExcludeList, FirstEntryInOrderAndLogDump)
{
    zmExcludeListParse("C\tcpu\t^$\t__NULL__\t__NULL__\t__NULL__\t0");
    zmExcludeListParse("V\tURL_FAIL\tintranet\t0\tZM_EMPTY\told\t1");
    zmExcludeListLog(&zmDbgAgent);
    std::string log = agentLog();
    const char *lines[] = {"Exclude Lists:\n",
                           "  Entry 1:\n",
                           "    Type:      C\n",
                           "    Object:    'cpu'\n",
                           "    Instance:  '^.*$'\n",
                           "  Entry 2:\n",
                           "    Type:      V\n",
                           "    Object:    'URL_FAIL'\n",
                           "    Instance:  'intranet'\n",
                           "    Detail:    '0'\n",
                           "    Old Value: 'old'\n"};
    size_t pos = 0;
    for (const char *line : lines) {
        size_t at = log.find(line, pos);
        ASSERT_NE(at, std::string::npos) << line;
        pos = at + std::strlen(line);
    }
    EXPECT_EQ(log.find("New Value"), std::string::npos);

    zmExcludeListReset();
    zmExcludeListLog(&zmDbgAgent);
    EXPECT_NE(agentLog().find("Exclude Lists:\n", pos), std::string::npos);
    EXPECT_NE(agentLog().find("  None\n", pos), std::string::npos);
}

TEST_F(ExcludeList, RecordsAllocateBlankAndFreeToNull)
{
    zmExcludeRec *rec = zmExcludeRecAllocate();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, ' ');
    EXPECT_EQ(rec->object, nullptr);
    EXPECT_EQ(rec->oldValuePattern, nullptr);
    EXPECT_EQ(rec->caseSensitive, 0);
    zmExcludeRecFree(&rec);
    EXPECT_EQ(rec, nullptr);
    zmExcludeRecFree(&rec);
    zmExcludeRecFree(nullptr);
}

TEST_F(ExcludeList, MatchersNeverSeeAHalfBuiltList)
{
    // A rebuild holds the lock across reset and parse, as the collect parser
    // does; matchers on other threads see the old list or the new one.
    const std::string entry = "p\t^keep$\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0";
    zmExcludeListParse(entry.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++)
        readers.emplace_back([&] {
            while (!stop) {
                if (!zmExcludeListMatch('p', "keep", N, N, N, N))
                    misses++;
                zmExcludeListIsEmpty();
            }
        });
    for (int round = 0; round < 200; round++) {
        zmExcludeListLock("test");
        zmExcludeListReset();
        zmExcludeListParse("C\tcpu\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0");
        zmExcludeListParse(entry.c_str());
        zmExcludeListUnlock("test");
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(misses, 0);
}
