#include "updaters/agentUpdate/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"

namespace
{
const char kFull[] = "ID:C1\nCN:host1\nDE:VAR9\nSV:gw.example\nSP:29080\nCU:CU7\n";
} // namespace

TEST(AgSettings, LinesLoseOnlyTheirLineEndAndUnknownKeysAreListed)
{
    zmAgConnRec rec;
    std::string err;
    std::vector<std::string> invalid;
    ASSERT_EQ(zmCfgParseRemote("ID:C-12\r\nCN:HOST\nDE:VAR1\nSV:10.0.0.5\nSP:29080\nCU:77\nAD:x\n"
                               "// a comment\nXX:what\nP8:60\nP5:30\nID\nSVX10.0.0.6\nCU:88",
                               &rec, &err, &invalid),
              1)
        << err;
    EXPECT_EQ(rec.clientId, "C-12"); // every character of the value kept
    EXPECT_EQ(rec.computerName, "HOST");
    EXPECT_EQ(rec.varId, "VAR1");
    EXPECT_EQ(rec.server, "10.0.0.5"); // a line without ':' third is no setting
    EXPECT_EQ(rec.port, 29080);
    EXPECT_EQ(rec.customerId, "88"); // a last line without its line end counts whole
    EXPECT_EQ(rec.checkInterval, 60);
    EXPECT_EQ(rec.downloadInterval, 30);
    EXPECT_EQ(invalid, std::vector<std::string>{"XX:what"});
}

TEST(AgSettings, DefaultsUpdateServerAndOverlongLines)
{
    struct Case {
        std::string text;
        std::string server;
        int port, check, download;
    } cases[] = {
        {kFull, "gw.example", 29080, 300, 120},
        {std::string(kFull) + "US:upd.example\nUP:29081\n", "upd.example", 29081, 300, 120},
        {std::string("US:upd.example\nUP:0\n") + kFull, "upd.example", 29080, 300, 120}, // UP 0 keeps SP
        {std::string(kFull) + "US:\nUP:-4\n", "gw.example", 29080, 300, 120},
        {std::string(kFull) + "SV:" + std::string(1020, 'h') + "\n", "gw.example", 29080, 300, 120},
    };
    for (const Case &c : cases) {
        zmAgConnRec rec;
        std::string err;
        EXPECT_EQ(zmCfgParseRemote(c.text, &rec, &err, nullptr), 1) << c.text;
        EXPECT_EQ(rec.server, c.server) << c.text;
        EXPECT_EQ(rec.port, c.port) << c.text;
        EXPECT_EQ(rec.checkInterval, c.check);
        EXPECT_EQ(rec.downloadInterval, c.download);
    }
}

TEST(AgSettings, TheLastFailedCheckNamesTheError)
{
    const struct {
        const char *text;
        const char *err;
    } cases[] = {
        {"ID:C1\nCN:h\nSV:s\nSP:1\nCU:c\n", "remote.cfg missing VAR ID."},
        {"CN:h\nDE:v\nSV:s\nSP:1\nCU:c\n", "remote.cfg missing Client ID."},
        {"ID:C1\nCN:h\nDE:v\nSV:s\nSP:1\n", "remote.cfg missing Customer ID."},
        {"ID:C1\nDE:v\nSV:s\nSP:1\nCU:c\n", "remote.cfg missing Computer Name."},
        {"ID:C1\nCN:h\nDE:v\nSP:1\nCU:c\n", "remote.cfg missing Gateway."},
        {"CN:h\nSV:s\nSP:1\n", "remote.cfg missing Customer ID."}, // three missing: the last one tested
        {"ID:C1\nCN:h\nDE:v\nSV:s\nSP:abc\nCU:c\n", "remote.cfg contains an invalid port."},
        {"ID:C1\nCN:h\nDE:v\nSV:s\nCU:c\n", "remote.cfg contains an invalid port."},
        {"ID:\nCN:h\nDE:v\nSV:s\nSP:1\nCU:c\n", "remote.cfg missing Client ID."},
    };
    for (const auto &c : cases) {
        zmAgConnRec rec;
        std::string err;
        EXPECT_EQ(zmCfgParseRemote(c.text, &rec, &err, nullptr), 0) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
}

TEST(AgSettings, AMissingFileGivesTheOpenError)
{
    char dir[] = "/tmp/agset.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    zmAgConnRec rec;
    std::string err;
    EXPECT_EQ(zmCfgReadRemote(dir, &rec, &err, nullptr), 0);
    EXPECT_EQ(err, std::string("Error trying to open file '") + dir +
                       "/remote.cfg'; errno=2; errstr:No such file or directory\n");
    FILE *f = std::fopen((std::string(dir) + "/remote.cfg").c_str(), "w");
    std::fputs(kFull, f);
    std::fclose(f);
    EXPECT_EQ(zmCfgReadRemote(dir, &rec, &err, nullptr), 1) << err;
    EXPECT_EQ(rec.server, "gw.example");
    std::remove((std::string(dir) + "/remote.cfg").c_str());
    rmdir(dir);
}

// The open error holds 1199 bytes: a longer one (a long folder) is cut after
// the last whole character that fits.
TEST(AgSettings, ALongOpenErrorIsCutAfterAWholeCharacter)
{
    const std::string head = "Error trying to open file '/nowhere/"; // 36 bytes
    struct Case {
        size_t fill; // the d of the folder before its é
        std::string err;
    } cases[] = {
        {1162, head + std::string(1162, 'd')},
        {1161, head + std::string(1161, 'd') + "é"},
    };
    for (const Case &c : cases) {
        zmAgConnRec rec;
        std::string err;
        EXPECT_EQ(
            zmCfgReadRemote(("/nowhere/" + std::string(c.fill, 'd') + "é/x").c_str(), &rec, &err, nullptr),
            0);
        EXPECT_EQ(err, c.err) << c.fill;
    }
}

TEST(AgSettings, EachLineAsTheUpdaterTakesIt)
{
    const struct {
        const char *what;
        std::string line;
        std::string server; // SV afterwards; "gw.example" before the line
        std::vector<std::string> invalid;
    } cases[] = {
        {"CR LF", "SV:a\r", "a", {}},
        {"only one CR is the line end's", "SV:a\r\r", "a\r", {}},
        {"a CR inside is a character", "SV:a\rb", "a\rb", {}},
        {"an empty value", "SV:", "gw.example", {}},
        {"a short line", "SV", "gw.example", {}},
        {"no colon third", "SVX:a", "gw.example", {}},
        {"a comment", "//:a", "gw.example", {}},
        {"AD is passed over", "AD:TRUE", "gw.example", {}},
        {"a key in lower case", "sv:a", "gw.example", {"sv:a"}},
        {"1022 characters", "SV:" + std::string(1019, 's'), std::string(1019, 's'), {}},
        {"1023 characters", "ZZ:" + std::string(1020, 'z'), "gw.example", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zmAgConnRec rec;
        std::string err;
        std::vector<std::string> invalid;
        EXPECT_EQ(zmCfgParseRemote(std::string(kFull) + c.line + "\nCN:after\n", &rec, &err, &invalid), 1)
            << err;
        EXPECT_EQ(rec.server, c.server);
        EXPECT_EQ(rec.computerName, "after");
        EXPECT_EQ(invalid, c.invalid);
    }
    // The text ends at its first NUL, as the file is read as a C string.
    zmAgConnRec rec;
    std::string err;
    zmCfgParseRemote(std::string(kFull) + std::string("SV:a\0b\nCN:after\n", 16), &rec, &err, nullptr);
    EXPECT_EQ(rec.server, "a");
    EXPECT_EQ(rec.computerName, "host1");
}

TEST(AgSettings, LinesOfUnknownKeysAreLogged)
{
    ZmTestPlatformRoot root;
    ZmTempDir home;
    zmHomeSet(home.path().c_str());
    zmDebugRec *log = nullptr;
    zmDebugRecAllocate("update.dbg", &log);
    zmDebugOpen(&log, 1);
    ASSERT_TRUE(zmTestWriteFile(home.sub("remote.cfg"), std::string(kFull) + "XX:what\r\n// note\nYY:\n"));
    zmAgConnRec rec;
    std::string err;
    EXPECT_EQ(zmCfgReadRemote(home.path().c_str(), &rec, &err, &log), 1) << err;
    std::string text = zmTestReadFile(home.sub("log/update.dbg"));
    EXPECT_NE(text.find("zmCfgReadRemote(): Invalid config line: 'XX:what'\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("note"), std::string::npos) << text;
    EXPECT_EQ(text.find("YY"), std::string::npos) << text;
    zmDebugRecFree(&log);
    zmHomeSet("");
}
