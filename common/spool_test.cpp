#include "common/spool.h"

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

class Spool : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmLogIdInit();
        zmDpQueueInit();
        zmDpQueueSetCap(100);
    }
    void TearDown() override
    {
        zmDpQueueSetCap(100);
        ZmAgentHomeTest::TearDown();
    }

    std::string dat(const std::string &rel) const { return zmTestReadFile(path(rel)); }

    std::vector<std::string> names(const char *folder) const { return zmDpQueueList(folder); }
};

std::string idNumber(int i)
{
    return std::to_string(20240101000000LL + i);
}

} // namespace

TEST_F(Spool, FileHoldsHeaderAndTextModePayload)
{
    // 3 payload bytes with an LF in the middle: 4 on disk, the header says 3.
    ASSERT_EQ(zmLogDp("20240115120000", kStart, 'S', 3, "a\nb"), 1);
    EXPECT_EQ(dat("data/20240115120000S.dat"), "1705320000\r\nS\r\n3\r\na\r\nb");

    ASSERT_EQ(zmLogDp("20240115120001", kStart + 1, 'm', 0, nullptr), 1);
    EXPECT_EQ(dat("data/20240115120001m.dat"), "1705320001\r\nm\r\n0\r\n");

    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmDpFileRead("data", "20240115120000S.dat", dps, err), 1) << err;
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].time, kStart);
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_EQ(dps[0].payload, "a\nb");
}

TEST_F(Spool, TypesAreFiledPerFolder)
{
    using Writer = int (*)(const char *, time_t, char, int, const char *);
    auto ext = [](const char *id, time_t t, char type, int len, const char *p) {
        return zmLogDpForExt(id, t, type, len, p, "diskcheck");
    };
    struct Case {
        Writer write;
        const char *folder;
        char type, filed;
    } cases[] = {
        {zmLogDp, "data", 'g', 'A'},
        {zmLogDp, "data", 'a', 'a'},
        {zmLogDp, "data", 'i', 'i'},
        {zmLogDp, "data", 'D', 'D'},
        {ext, "ext/diskcheck/data", 'a', 'A'},
        {ext, "ext/diskcheck/data", 'H', 'A'},
        {ext, "ext/diskcheck/data", 'i', 'D'},
        {ext, "ext/diskcheck/data", 'g', 'g'},
        {zmLogDpForVa, "virtualAgents/data", 'a', 'A'},
        {zmLogDpForVa, "virtualAgents/data", 'i', 'D'},
        {zmLogDpForVa, "virtualAgents/data", 'H', 'H'},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string id = idNumber(n++);
        SCOPED_TRACE(std::string(c.folder) + " " + c.type);
        ASSERT_EQ(c.write(id.c_str(), kStart, c.type, 2, "xy"), 1);
        std::string expected = "1705320000\r\n" + std::string(1, c.type) + "\r\n2\r\nxy";
        EXPECT_EQ(dat(std::string(c.folder) + "/" + id + c.filed + ".dat"), expected);
    }
}

TEST_F(Spool, SameIdAndTypeShareOneFile)
{
    ASSERT_EQ(zmLogDp("20240115120000", kStart, 'g', 5, "alarm"), 1);
    ASSERT_EQ(zmLogDp("20240115120000", kStart + 1, 'A', 6, "line\n2"), 1); // 'g' is filed as 'A' too
    ASSERT_EQ(zmLogDp("20240115120000", kStart, 'D', 4, "diag"), 1);
    EXPECT_EQ(names("data"), (std::vector<std::string>{"20240115120000A.dat", "20240115120000D.dat"}));
    EXPECT_EQ(dat("data/20240115120000A.dat"),
              "1705320000\r\ng\r\n5\r\nalarm1705320001\r\nA\r\n6\r\nline\r\n2");

    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmDpFileRead("data", "20240115120000A.dat", dps, err), 1) << err;
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].type, 'g');
    EXPECT_EQ(dps[0].payload, "alarm");
    EXPECT_EQ(dps[1].time, kStart + 1);
    EXPECT_EQ(dps[1].type, 'A');
    EXPECT_EQ(dps[1].payload, "line\n2");
}

TEST_F(Spool, ParserReadsWhatWritersWriteAndRefusesTheRest)
{
    struct Case {
        std::string content;
        int ok;
        size_t count;
    } cases[] = {
        {"1\nS\n3\nabc", 1, 1},          // LF only, as the gateway may write
        {"1\r\nS\r\n2\r\n\r\r\n", 1, 1}, // a payload CR LF, stored CR CR LF
        {"1\nS\n0\n2\nD\n1\nx", 1, 2},
        {"", 1, 0},
        {"1\nS\n5\nabc", 0, 0},       // payload cut short
        {"1\nS\n3\nabc2\nD\n", 0, 1}, // a second header cut short
        {"x\nS\n0\n", 0, 0},
        {"1\nSS\n0\n", 0, 0},
        {"1\nS\n-1\n", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<zmDpRecord> dps;
        char err[ZM_ERR_LEN] = "";
        EXPECT_EQ(zmDpFileParse(c.content.data(), c.content.size(), dps, err), c.ok);
        EXPECT_EQ(dps.size(), c.count);
        if (!c.ok) {
            EXPECT_EQ(std::string(err).rfind("zmDpFileParse(): ", 0), 0u);
        }
    }
    std::vector<zmDpRecord> dps;
    std::string crlf = "1\r\nS\r\n2\r\n\r\r\n";
    zmDpFileParse(crlf.data(), crlf.size(), dps, nullptr);
    EXPECT_EQ(dps[0].payload, "\r\n");
    // A CR at the very end is payload; a time past the range reads as strtoll
    // reads it, as does a negative one.
    dps.clear();
    std::string edge = "9999999999999999999\r\nS\r\n1\r\n\r-999999999999999999\nT\n1\nx";
    ASSERT_EQ(zmDpFileParse(edge.data(), edge.size(), dps, nullptr), 1);
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].payload, "\r");
    EXPECT_EQ(static_cast<long long>(dps[0].time), LLONG_MAX);
    EXPECT_EQ(static_cast<long long>(dps[1].time), -999999999999999999LL);
}

TEST_F(Spool, BadNamesWriteNothingOutsideTheSpool)
{
    for (const char *name : {"..", "../x", "a/b", "a\\b", "", "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zmLogDpForExt("20240115120000", kStart, 'a', 1, "x", name), 0);
    }
    EXPECT_EQ(zmLogDpForExt("20240115120000", kStart, 'a', 1, "x", nullptr), 0);
    EXPECT_EQ(zmLogDp("../20240115120000", kStart, 'S', 1, "x"), 0);
    EXPECT_EQ(zmLogDp("20240115120000", kStart, 'S', 4, nullptr), 0);
    EXPECT_EQ(zmLogDp("20240115120000", kStart, 'S', -1, "x"), 0);
    EXPECT_EQ(zmLogDp("20240115120000", kStart, '/', 1, "x"), 0);
    EXPECT_EQ(zmLogDp("20240115120000", kStart, 0, 1, "x"), 0);
    EXPECT_FALSE(std::filesystem::exists(path("ext")));
    EXPECT_FALSE(std::filesystem::exists(path("20240115120000S.dat")));
    EXPECT_NE(agentLog().find("zmLogDpForExt(): Invalid extension name '..'"), std::string::npos);
}

TEST_F(Spool, ExtensionWriterPausesOneSecond)
{
    ASSERT_EQ(zmLogDpForExt("20240115120000", kStart, 'a', 1, "x", "ext1"), 1);
    ASSERT_EQ(zmLogDp("20240115120001", kStart, 'S', 1, "x"), 1);
    EXPECT_EQ(sleeps, std::vector<int64_t>{1000});
}

TEST_F(Spool, UnwritableFileReportsFailure)
{
    // A folder where the DP file should be: the write fails, and says so.
    zmPlatMakeDirs(path("data/20240115120000S.dat"));
    EXPECT_EQ(zmLogDp("20240115120000", kStart, 'S', 1, "x"), 0);
    EXPECT_NE(agentLog().find("zmLogDp(): Could not"), std::string::npos);
}

// The error of a file that cannot be read names it, cut to the error's
// field after the last whole character that fits.
TEST_F(Spool, AnUnreadableFileIsNamedCutAfterAWholeCharacter)
{
    const std::string head = "zmDpFileRead(): Could not read data point file '" + path("data") + "/";
    ASSERT_LT(head.size(), 250u);
    const size_t room = 254 - head.size(); // the name's bytes before the field's last
    struct Case {
        size_t fill; // the n of the name before its é
        std::string kept;
    } cases[] = {
        {room, std::string(room, 'n')},
        {room - 1, std::string(room - 1, 'n') + "é"},
    };
    for (const Case &c : cases) {
        std::vector<zmDpRecord> dps;
        char err[ZM_ERR_LEN] = "";
        EXPECT_EQ(zmDpFileRead("data", (std::string(c.fill, 'n') + "é.dat").c_str(), dps, err), 0);
        EXPECT_EQ(err, head + c.kept) << c.fill;
    }
}

TEST_F(Spool, IdsIncreasePerClass)
{
    char id[ZM_DP_ID_LEN];
    // A burst within one second runs ahead of the clock, one second apart.
    std::vector<std::string> burst;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(zmLogIdAlarm(kStart, "20240115120000", id), 1);
        burst.push_back(id);
    }
    EXPECT_EQ(burst, (std::vector<std::string>{"20240115120000", "20240115120001", "20240115120002",
                                               "20240115120003"}));
    // A clock that stepped back gets the last id + 1 second.
    ASSERT_EQ(zmLogIdAlarm(kStart - 3600, "20240115110000", id), 1);
    EXPECT_STREQ(id, "20240115120004");
    // A later stamp is taken as it is.
    ASSERT_EQ(zmLogIdAlarm(kStart + 60, "20240115120100", id), 1);
    EXPECT_STREQ(id, "20240115120100");

    // Other classes have their own sequences.
    ASSERT_EQ(zmLogIdMeta(kStart, "20240115120000", id), 1);
    EXPECT_STREQ(id, "20240115120000");
    ASSERT_EQ(zmLogIdStatus(kStart, "20240115120000", id), 1);
    EXPECT_STREQ(id, "20240115120000");
    ASSERT_EQ(zmLogIdStatusForVa(kStart, "20240115120000", id), 1);
    EXPECT_STREQ(id, "20240115120000");
    ASSERT_EQ(zmLogIdStatus(kStart, "20240115120000", id), 1);
    EXPECT_STREQ(id, "20240115120001");

    // The carry runs through minutes, hours, days and years.
    ASSERT_EQ(zmLogIdMeta(0, "20241231235959", id), 1);
    ASSERT_EQ(zmLogIdMeta(0, "20241231235959", id), 1);
    EXPECT_STREQ(id, "20250101000000");
    ASSERT_EQ(zmLogIdMeta(0, "20240228235959", id), 1);
    EXPECT_STREQ(id, "20250101000001");

    // A missing or malformed stamp is formed from the time.
    zmLogIdInit();
    ASSERT_EQ(zmLogIdAlarm(kStart, nullptr, id), 1);
    EXPECT_STREQ(id, "20240115120000");
    ASSERT_EQ(zmLogIdAlarm(kStart + 7, "2024", id), 1);
    EXPECT_STREQ(id, "20240115120007");
}

TEST_F(Spool, IdsFromManyThreadsAreUnique)
{
    std::vector<std::string> ids[4];
    std::vector<std::thread> threads;
    for (auto &list : ids)
        threads.emplace_back([&list] {
            char id[ZM_DP_ID_LEN];
            for (int i = 0; i < 200; i++) {
                zmLogIdStatus(kStart, "20240115120000", id);
                list.push_back(id);
            }
        });
    for (auto &t : threads)
        t.join();
    std::vector<std::string> all;
    for (auto &list : ids) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 800u);
}

TEST_F(Spool, CapPrunesInTypeOrderOldestFirst)
{
    struct Case {
        const char *what;
        int cap;
        std::string types;     // one file per letter, ids in this order
        std::string leftAfter; // letters of the files that stay, in id order
    } cases[] = {
        {"below the cap nothing goes", 20, std::string(19, 'A'), std::string(19, 'A')},
        {"meta first, then the oldest F", 20, std::string(5, 'm') + "FFF" + std::string(17, 'A'),
         "FF" + std::string(17, 'A')},
        {"types outside the order are never pruned", 20, std::string(20, 'x'), std::string(20, 'x')},
        {"T before S", 20, std::string(10, 'S') + std::string(10, 'T'),
         std::string(10, 'S') + std::string(9, 'T')},
        {"through to A", 20, "mml" + std::string(30, 'A'), std::string(19, 'A')},
        {"D before S before A", 20, "ADSADS" + std::string(16, 'A'), "AAS" + std::string(16, 'A')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("data"));
        zmDpQueueSetCap(c.cap);
        for (size_t i = 0; i < c.types.size(); i++)
            zmTestWriteFile(path("data/" + idNumber(static_cast<int>(i)) + c.types[i] + ".dat"), "x");
        zmPlatMakeDirs(path("data/gateway")); // a folder, never counted nor pruned
        zmPlatMakeDirs(path("data/" + idNumber(99) + "m.dat"));

        ASSERT_EQ(zmLogDp("20250101000000", kStart, 'S', 1, "n"), 1);
        std::vector<std::string> left = names("data");
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.back(), "20250101000000S.dat"); // the new DP is always written
        left.pop_back();
        std::string letters;
        for (const auto &n : left)
            letters += n[14];
        EXPECT_EQ(letters, c.leftAfter);
        // The oldest of each pruned type went: the survivors keep their ids.
        for (const auto &n : left) {
            int i = std::stoi(n.substr(8, 6));
            EXPECT_EQ(c.types[static_cast<size_t>(i)], n[14]);
        }
        EXPECT_TRUE(std::filesystem::is_directory(path("data/gateway")));
    }
}

TEST_F(Spool, CountAndPruneOfOneType)
{
    zmDpQueueSetCap(20);
    for (int i = 0; i < 22; i++)
        zmTestWriteFile(path("data/" + idNumber(i) + (i < 2 ? "T" : "S") + ".dat"), "x");
    zmTestWriteFile(path("data/notes.txt"), "x");
    EXPECT_EQ(zmDpQueueCount("data"), 22);
    int count = 22;
    EXPECT_EQ(zmDpQueuePruneType("data", &count, 'T'), 0); // only 2 of the 3 needed
    EXPECT_EQ(count, 20);
    EXPECT_EQ(zmDpQueuePruneType("data", &count, 'S'), 1);
    EXPECT_EQ(count, 19);
    EXPECT_EQ(zmDpQueueCount("data"), 19);
    EXPECT_EQ(names("data").front(), idNumber(3) + "S.dat");
    EXPECT_EQ(zmDpQueueCount("nowhere"), 0);
}

TEST_F(Spool, CapComesFromTheOverride)
{
    struct Case {
        const char *value; // nullptr: no override file
        int cap;
    } cases[] = {{nullptr, 100}, {"5", 20}, {"150", 150}, {"500", 200}, {"0", 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        std::filesystem::remove_all(path("override"));
        if (c.value)
            zmTestWriteFile(path("override/maxdps.txt"), std::string(c.value) + "\n");
        EXPECT_EQ(zmDpQueueCapFromOverride(), c.cap);
        EXPECT_EQ(zmDpQueueGetCap(), c.cap);
    }
    std::string log = agentLog();
    EXPECT_NE(log.find("zmOverrideMaxDps(): Max Store and Forward DPs : 20\n"), std::string::npos);
    EXPECT_NE(log.find("zmOverrideMaxDps(): Max Store and Forward DPs : 150\n"), std::string::npos);
}

TEST_F(Spool, AFailedWriteKeepsTheFileAndSaysWhy)
{
    using Writer = int (*)(const char *, time_t, char, int, const char *, char *);
    auto ext = [](const char *id, time_t t, char type, int len, const char *p, char *err) {
        return zmLogDpForExt(id, t, type, len, p, "diskcheck", err);
    };
    struct Case {
        const char *label;
        Writer write;
        const char *folder;
    } cases[] = {
        {"zmLogDp", zmLogDp, "data"},
        {"zmLogDpForExt", ext, "ext/diskcheck/data"},
        {"zmLogDpForVa", zmLogDpForVa, "virtualAgents/data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A file with two data points, then a disk that fills up while the
        // third is added: the two stay as they were, nothing half written.
        ASSERT_EQ(c.write("20240115120000", kStart, 'A', 5, "alarm", nullptr), 1);
        ASSERT_EQ(c.write("20240115120000", kStart + 1, 'A', 6, "second", nullptr), 1);
        std::string file = std::string(c.folder) + "/20240115120000A.dat";
        std::string before = dat(file);
        zmFileSetWriteFault([](const std::string &) { return ENOSPC; });
        char err[ZM_ERR_LEN] = "";
        EXPECT_EQ(c.write("20240115120000", kStart + 2, 'A', 5, "third", err), 0);
        EXPECT_EQ(c.write("20240115120009", kStart + 2, 'S', 3, "new", nullptr), 0);
        zmFileSetWriteFault(nullptr);
        std::string line =
            std::string(c.label) + "(): Could not write data point file '" + path(file) +
            "': writeFileBytes(): Error trying to write data to fd; errno=28; errstr: No space "
            "left on device\n";
        EXPECT_EQ(std::string(err), line.substr(0, ZM_ERR_LEN - 1));
        EXPECT_NE(agentLog().find(line), std::string::npos);
        EXPECT_EQ(dat(file), before);
        std::vector<std::string> left;
        for (auto &e : std::filesystem::directory_iterator(path(c.folder)))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"20240115120000A.dat"});
    }
}

TEST_F(Spool, PruningLeavesOneLinePerTypeInTheLog)
{
    zmDpQueueSetCap(20);
    std::string types = std::string(5, 'm') + "FFF" + std::string(17, 'A');
    for (size_t i = 0; i < types.size(); i++)
        zmTestWriteFile(path("data/" + idNumber(static_cast<int>(i)) + types[i] + ".dat"), "x");
    for (int i = 0; i < 20; i++)
        zmTestWriteFile(path("ext/e1/data/" + idNumber(i) + "D.dat"), "x");
    ASSERT_EQ(zmLogDp("20250101000000", kStart, 'S', 1, "n"), 1);
    ASSERT_EQ(zmLogDpForExt("20250101000000", kStart, 'a', 1, "n", "e1"), 1);
    std::string log = entries("log/agent.dbg");
    EXPECT_EQ(log, "zmDpQueuePruneType(): Spool folder 'data' is at its cap of 20 files: deleted 5 of type "
                   "'m', oldest first.\n"
                   "zmDpQueuePruneType(): Spool folder 'data' is at its cap of 20 files: deleted 1 of type "
                   "'F', oldest first.\n"
                   "zmDpQueuePruneType(): Spool folder 'ext/e1/data' is at its cap of 20 files: deleted 1 of "
                   "type 'D', oldest first.\n");
}
