#include "agent/netcheck/extin.h"

#include "agent/netcheck/ext_fixture.h"
#include "zm/platform/clock.h"

namespace
{

// 2024-01-15 12:00:00 UTC and the seconds after it, as data-point ids.
std::string at(int seconds)
{
    char id[16];
    std::snprintf(id, sizeof id, "202401151200%02d", seconds);
    return id;
}

class ExtInput : public ZmExtTest
{
protected:
    void SetUp() override
    {
        ZmExtTest::SetUp();
        client.clientId = "CID1";
        client.ext = &ext;
    }

    // One input pass over one file, from the start time on, in a fresh queue.
    std::vector<ZmExtDp> pass(const std::string &content, const std::string &name = "a.in")
    {
        std::filesystem::remove_all(path("ext/EXT/data"));
        zmPlatClockFake(kStart);
        write("ext/EXT/in/" + name, content);
        zmExtInFilesProcess(&client);
        return dps();
    }

    zmExtClientRec client;
};

const std::string kHead = "CID1\nVAR1\n";

} // namespace

TEST_F(ExtInput, LinesBecomeDataPoints)
{
    struct Case {
        const char *what;
        std::string lines;
        std::vector<ZmExtDp> want;
    } cases[] = {
        {"alarm with its diagnosis",
         "A\tu1\t20240101000000\t0\tCol\tSub\tMsg\tDiag\n",
         {{at(0) + "A.dat", 'a', kHead + "EXTu1\n20240101000000\n20240101000000\nCol\nSub\n7Msg\n\n"},
          {at(0) + "D.dat", 'i', kHead + "EXTu1\n20240101000000\n20240101000000\nCol\nSub\naDiag\n\n"}}},
        {"one-time alarm without diagnosis, empty fields count",
         "A\t12345678\t20240101000000\t1\t\t\tM\n",
         {{at(0) + "A.dat", 'H', kHead + "EXT12345678\n20240101000000\n20240101000000\n\n\n7M\n\n"},
          {at(0) + "D.dat", 'i', kHead + "EXT12345678\n20240101000000\n20240101000000\n\n\naNone\n\n"}}},
        {"clear, with an escaped TAB that does not separate",
         "C\tu1\t20240101000000\tCol\\\tX\tSub\n",
         {{at(0) + "c.dat", 'c', kHead + "EXTu1\n20240101000000\n20240101000000\nCol\\\tX\nSub\n\n"}}},
        {"meta lines of one pass share one point, texts unescaped",
         "M\t20240101000000\tC1\tv1\nM\t20240101000001\tC2\ta\\tb\\\\c\\nd\tmore\n",
         {{at(1) + "n.dat", 'n', kHead + "C1\nv1\nC2\na\tb\\c\nd\n"}}},
        {"profile lines by client id",
         "P\t20240101000000\tC1\tp1\nPVA9\t20240101000002\tC2\tp2\nP\t20240101000003\tC3\tp\\t3\n",
         {{at(1) + "k.dat", 'k', kHead + "20240101000003\n20240101000003\nEXT\nC1\np1\nC3\np\t3\n"},
          {at(2) + "k.dat", 'k', "VA9\nVAR1\n20240101000002\n20240101000002\nEXT\nC2\np2\n"}}},
        {"trend lines grouped by creation time",
         "T\t20240101000000\tCol\tSub\t1.5\t1\t2\t0.5\t3\t1.2\n"
         "T\t20240101000100\tCol\tSub\t9\t9\t9\t0\t1\t9\n"
         "T\t20240101000000\tCol2\tSub2\t2\t2\t2\t0\t1\t2\textra\n",
         {{at(1) + "u.dat", 'u',
           kHead + "20240101000000\n20240101000000\nCol\nSub\n11.2\n21\n32\n41.5\n50.5\n03\n"
                   "\nCol2\nSub2\n12\n22\n32\n42\n50\n01\n"},
          {at(2) + "u.dat", 'u',
           kHead + "20240101000100\n20240101000100\nCol\nSub\n19\n29\n39\n49\n50\n01\n"}}},
        {"update-list text",
         "z\tKB1,KB2\\tX\n",
         {{at(0) + "z.dat", 'z', kHead + "CUST\n" + at(0) + "\n" + at(0) + "\nKB1,KB2\tX\n"}}},
        {"CR LF lines, and two alarms a second apart",
         "A\tx\t20240101000000\t0\tC\tS\tM\r\nA\ty\t20240101000000\t1\tC\tS\tM\r\n",
         {{at(0) + "A.dat", 'a', kHead + "EXTx\n20240101000000\n20240101000000\nC\nS\n7M\n\n"},
          {at(0) + "D.dat", 'i', kHead + "EXTx\n20240101000000\n20240101000000\nC\nS\naNone\n\n"},
          {at(2) + "A.dat", 'H', kHead + "EXTy\n20240101000000\n20240101000000\nC\nS\n7M\n\n"},
          {at(2) + "D.dat", 'i', kHead + "EXTy\n20240101000000\n20240101000000\nC\nS\naNone\n\n"}}},
        {"texts in another code page reach the server as U+FFFD",
         "A\tu1\t20240101000000\t0\tCol\tSub\tGr\xfc\xdf\tD\xe9\nM\t20240101000001\tC\xe9\tv\xfc\n",
         {{at(0) + "A.dat", 'a',
           kHead + "EXTu1\n20240101000000\n20240101000000\nCol\nSub\n7Gr\uFFFD\uFFFD\n\n"},
          {at(0) + "D.dat", 'i', kHead + "EXTu1\n20240101000000\n20240101000000\nCol\nSub\naD\uFFFD\n\n"},
          {at(3) + "n.dat", 'n', kHead + "C\uFFFD\nv\uFFFD\n"}}},
        {"lines after the end are not read",
         "M\t20240101000000\tC1\tv1\nE\nM\t20240101000000\tC2\tv2\n",
         {{at(1) + "n.dat", 'n', kHead + "C1\nv1\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pass("B begin\n" + c.lines + "E end\n"), c.want);
        EXPECT_FALSE(exists("ext/EXT/in/a.in"));
        EXPECT_TRUE(client.metaList.empty() && client.trendList.empty() && client.profileList.empty());
    }
    EXPECT_NE(entries("log/alarm.dbg").find("NEW ALARM (one shot):\n"), std::string::npos);
}

TEST_F(ExtInput, RejectedLinesSayWhy)
{
    const char *A =
        "Alarm Syntax: 'A <unique ID> <creation time> <onetime> <columnid> <subsystem name> <msg> <diag "
        "(optional)>'";
    const char *C = "Clear Syntax: 'C <unique ID> <creation time> <columnid> <subsystem name>'";
    const char *M = "Meta Syntax: 'M <creation time> <columnid> <text>'";
    const char *P = "Profile Syntax: 'P <creation time> <columnid> <text>'";
    const char *T =
        "Trend Syntax: 'T <creation time> <columnid> <subsystem name> <avg> <min> <max> <stddev> <samples> "
        "<current>'";
    const char *V =
        "Trend Syntax: 'M\\t<timestamp>\\t<c>\\t<avg>\\t<min>\\t<max>\\t<stddev>\\t<current> should be "
        "numeric.'";
    const std::string c600(600, 'c'), s256(256, 's');
    struct Case {
        std::string line;
        const char *message;
        const char *syntax;
    } cases[] = {
        {"A\tu\t20240101000000\t0\tC\tS", "ERROR: INVALID FORMAT!!!", A},
        {"A\tu\t20240101000000\t0\tC\tS\tM\tD\tX", "ERROR: INVALID FORMAT!!!", A},
        {"A\tu23456789\t20240101000000\t0\tC\tS\tM",
         "ERROR: INVALID UNIQUE ID!!! Max length of 8 characters.", A},
        {"A\tu\t2024010100000\t0\tC\tS\tM", "ERROR: INVALID CREATION TIME!!! Should be 'YYYYMMDDhhmmss'.", A},
        {"A\tu\t20240101000000\t2\tC\tS\tM", "ERROR: INVALID ONETIME!!! Should be '0' or '1'.", A},
        {"A\tu\t20240101000000\t\tC\tS\tM", "ERROR: INVALID ONETIME!!! Should be '0' or '1'.", A},
        {"A\tu\t20240101000000\t0\t" + c600 + "\tS\tM",
         "ERROR: INVALID COLUMNID!!! Max length of 599 characters.", A},
        {"A\tu\t20240101000000\t0\tC\t" + s256 + "\tM",
         "ERROR: INVALID SUBSYSTEM NAME!!! Max length of 255 characters.", A},
        {"C\tu\t20240101000000\tC", "ERROR: INVALID FORMAT!!!", C},
        {"C\tu23456789\t20240101000000\tC\tS", "ERROR: INVALID UNIQUE ID!!! Max length of 8 characters.", C},
        {"C\tu\t202401010000000\tC\tS", "ERROR: INVALID CREATION TIME!!! Should be 'YYYYMMDDhhmmss'.", C},
        {"M\t20240101000000\tC", "ERROR: INVALID FORMAT!!!", M},
        {"M\tx\tC\tT", "ERROR: INVALID CREATION TIME!!! Should be 'YYYYMMDDhhmmss'.", M},
        {"M\t20240101000000\t" + c600 + "\tT", "ERROR: INVALID COLUMNID!!! Max length of 599 characters..",
         M},
        {"P\t20240101000000\tC\t" + s256, "ERROR: INVALID TEXT!!! Max length of 255 characters..", P},
        {"T\t20240101000000\tC\tS\t1\t1\t1\t1\t1", "ERROR: INVALID FORMAT!!!", T},
        {"T\t2024\tC\tS\t1\t1\t1\t1\t1\t1", "ERROR: INVALID TIMESTAMP!!! Should be 'YYYYMMDDhhmmss'.", T},
        {"T\t20240101000000\t" + s256 + "\tS\t1\t1\t1\t1\t1\t1",
         "ERROR: INVALID COLUMNID!!! Max length of 255 characters.", T},
        {"T\t20240101000000\tC\t" + s256 + "\t1\t1\t1\t1\t1\t1",
         "ERROR: INVALID SUBSYSTEM!!! Max length of 255 characters.", T},
        {"T\t20240101000000\tC\tS\t1\t-1\t1\t1\t1\t1",
         "ERROR: INVALID VALUE!!! <avg> <min> <max> <stddev> <#values> <current> are numeric.", V},
        {"T\t20240101000000\tC\tS\t1\t1\t1\t1\t\t1",
         "ERROR: INVALID VALUE!!! <avg> <min> <max> <stddev> <#values> <current> are numeric.", V},
        {"z", "ERROR: INVALID FORMAT!!!", "UpdateList Syntax: 'z <text>'"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(pass("B\n" + c.line + "\nE\n").empty()) << c.line;
        std::string want = std::string(c.message) + "\n                    " + c.syntax + "\n";
        EXPECT_NE(read("log/ext.dbg").find(want), std::string::npos) << c.line;
    }
    pass("B\nQ junk\n\nE\n");
    EXPECT_NE(entries("log/ext.dbg").find("Invalid line:\nQ junk\n"), std::string::npos);
}

TEST_F(ExtInput, InvalidFilesAreDeletedUnread)
{
    const char *files[] = {"M\t20240101000000\tC\tv\nE\n", "B\n", "B\nM\t20240101000000\tC\tv\n", ""};
    for (const char *f : files) {
        EXPECT_TRUE(pass(f, "bad.in").empty()) << f;
        EXPECT_FALSE(exists("ext/EXT/in/bad.in"));
    }
    EXPECT_NE(entries("log/ext.dbg").find("ERROR: 'bad.in' is not a valid 'in' file!!! Format incorrect.\n"),
              std::string::npos);
}

TEST_F(ExtInput, PassTakesEveryInputFileOnce)
{
    write("ext/EXT/in/keep.txt", "B\nM\t20240101000000\tC\tv\nE\n");
    write("ext/EXT/in/sub.in/x", "");
    write("ext/EXT/in/b.in", "B\nM\t20240101000000\tC2\tv2\nE\n");
    sleeps.clear();
    std::vector<ZmExtDp> got = pass("B\nM\t20240101000000\tC1\tv1\nE\n");
    // One point for the pass, the files in name order, a second after each.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, kHead + "C1\nv1\nC2\nv2\n");
    EXPECT_EQ(got[0].file, at(2) + "n.dat");
    EXPECT_TRUE(exists("ext/EXT/in/keep.txt"));
    EXPECT_TRUE(exists("ext/EXT/in/sub.in/x"));
    EXPECT_FALSE(exists("ext/EXT/in/b.in"));
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 3); // two files, one point

    // A virtual agent's client reads its own folder, and its points carry its id.
    zmExtClientRec va;
    va.clientId = "VA7";
    va.ext = &ext;
    write("ext/EXT/clientids/VA7/in/v.in", "B\nC\tu\t20240101000000\tC\tS\nE\n");
    std::filesystem::remove_all(path("ext/EXT/data"));
    zmExtInFilesProcess(&va);
    got = dps();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload.substr(0, 9), "VA7\nVAR1\n");
}

TEST_F(ExtInput, OverlongLinesAreReadInPieces)
{
    // 20238 characters: the longest piece, then its line feed alone.
    std::string longLine = "M\t20240101000000\tC\t" + std::string(20238 - 19, 't');
    ASSERT_EQ(longLine.size(), 20238u);
    std::string whole = "M\t20240101000000\tW\t" + std::string(20237 - 19, 'w');
    std::vector<ZmExtDp> got = pass("B\n" + longLine + "\n" + whole + "\nM\t20240101000000\tOK\tv\nE\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, kHead + "OK\nv\n");
    std::string log = entries("log/ext.dbg");
    EXPECT_EQ(log.find(std::string(300, 't')), std::string::npos);
    EXPECT_NE(log.find("Meta Line: <too big to display>\nERROR: INVALID TEXT!!!"), std::string::npos);
    EXPECT_NE(read("log/ext.dbg").find("Invalid line:\n\n"), std::string::npos);

    // The rest of a longer line is a line of its own.
    got = pass("B\n" + std::string(20238, 'x') + "M\t20240101000000\tTAIL\tv\nE\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, kHead + "TAIL\nv\n");
}

TEST_F(ExtInput, RunErrorLinesAndIds)
{
    // The worker's own lines: a 14-digit id, never prefixed.
    EXPECT_EQ(zmExtParseAlarm(&client,
                              "A\t20240115115959\t20240115115959\t0\tCol\tRUN_ERROR (c)\tMonitor error.\tWhy",
                              1),
              1);
    EXPECT_EQ(zmExtParseClear(&client, "C\t20240115115959\t20240115120000\tCol\tRUN_ERROR (c)", 1), 1);
    EXPECT_EQ(zmExtParseClear(&client, "C\t20240115115959\t20240115120000\tCol\tRUN_ERROR (c)", 0), 0);
    std::vector<ZmExtDp> got = dps();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload,
              kHead +
                  "20240115115959\n20240115115959\n20240115115959\nCol\nRUN_ERROR (c)\n7Monitor error.\n\n");
    EXPECT_EQ(got[1].payload,
              kHead + "20240115115959\n20240115115959\n20240115115959\nCol\nRUN_ERROR (c)\naWhy\n\n");
    EXPECT_EQ(got[2].payload,
              kHead + "20240115115959\n20240115120000\n20240115120000\nCol\nRUN_ERROR (c)\n\n");

    // Ids step a second past files already there.
    std::filesystem::remove_all(path("ext/EXT/data"));
    zmPlatClockFake(kStart);
    write("ext/EXT/data/" + at(0) + "A.dat", "");
    write("ext/EXT/data/" + at(1) + "A.dat", "");
    char id[16];
    zmExtDpIdMake("EXT", 'H', id);
    EXPECT_EQ(std::string(id), at(2));
    zmExtDpIdMake("EXT", 'i', id);
    EXPECT_EQ(std::string(id), at(0));

    g_zmAgent.varId = "NONE";
    EXPECT_EQ(pass("B\nz\tx\nE\n")[0].payload.substr(0, 10), "CID1\nNone\n");
}

TEST(ExtUnescape, Pairs)
{
    EXPECT_EQ(zmExtUnescape("a\\tb"), "a\tb");
    EXPECT_EQ(zmExtUnescape("a\\\\tb\\n\\x\\"), "a\\tb\n\\x\\");
}
