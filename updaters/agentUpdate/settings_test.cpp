#include "updaters/agentUpdate/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
