#include "agent/core/remotecfg.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "agent/core/coretest_support.h"

#include "agent/core/comrec.h"
#include "common/filelock.h"
#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
// The source tree from this file's own path (agent/core/ below it).
std::string fixture(const char *rel)
{
    std::filesystem::path src = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (src / "tests" / "fixtures" / rel).string();
}

class RemoteCfgTest : public ZmAgentCoreTest
{
protected:
    void SetUp() override
    {
        ZmAgentCoreTest::SetUp();
        setenv("ZM_SYS_ROOT", fixture("config-sys").c_str(), 1);
        setenv("COMPUTERNAME", "WS01", 1);
        // Every write waits a second for its lock file on this clock.
        zmPlatClockFake(1704164645);
        zmRemoteCfgSetQuiet(false);
        zmRemoteCfgSetKeep(false);
    }
    void TearDown() override
    {
        unsetenv("ZM_SYS_ROOT");
        unsetenv("COMPUTERNAME");
        zmPlatClockReal();
    }
    std::string file() const { return zmTestReadFile(home.sub("remote.cfg")); }
    void put(const std::string &text) { ASSERT_TRUE(zmTestWriteFile(home.sub("remote.cfg"), text)); }
    // Reads this text afresh as the file, the agent's log open; what the read logged.
    std::string readLogged(const std::string &text)
    {
        zmComRecReset();
        zmAgentIdentReset();
        put(text);
        size_t before = zmTestReadFile(home.sub("log/agent.dbg")).size();
        EXPECT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
        return zmTestReadFile(home.sub("log/agent.dbg")).substr(before);
    }

    // Runs the "cfg" command and returns what it printed.
    std::string edit(std::vector<const char *> args)
    {
        args.insert(args.begin(), {"ksagent", "-cfg"});
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        zmComRemoteCfgEdit(int(args.size()), args.data(), out);
        fclose(out);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

struct FileCase {
    const char *name;
    const char *in;
    const char *id, *computer, *var, *server;
    int port, autodetect;
    const char *customer, *updateServer;
    int updatePort;
    const char *written;
};

const FileCase kFiles[] = {
    {"Plain", "ID:agent-1\nCN:host1\nDE:var7\nSV:gw.example\nSP:29080\nAD:FALSE\nCU:cust9\n", "agent-1",
     "host1", "VAR7", "gw.example", 29080, 0, "CUST9", "", -1,
     "ID:agent-1\nCN:host1\nDE:VAR7\nSV:gw.example\nSP:29080\nAD:FALSE\nCU:CUST9\n"},
    // CR LF lines, and a last line without a line end keeps its last digit.
    {"CrLfNoFinalEnd", "ID:abc\r\nSV:10.0.0.1\r\nAD:TRUE\r\nSP:29080", "abc", "", "", "10.0.0.1", 29080, 1,
     "", "", -1, "ID:abc\nCN:\nDE:\nSV:10.0.0.1\nSP:29080\nAD:TRUE\nCU:\n"},
    // Comments, short lines and an empty ID are skipped; the last of a
    // repeated key wins; the updater's keys and unknown lines survive.
    {"CommentsShortUnknown",
     "// written by hand\n\nID:\nX\nID:first\nID:keep\nP8:600\nSV:gw\nP5:90\nZZ:what\nSP:7\n", "keep", "", "",
     "gw", 7, 0, "", "", -1,
     "ID:keep\nCN:\nDE:\nSV:gw\nSP:7\nAD:FALSE\nCU:\n// written by hand\nX\nP8:600\nP5:90\nZZ:what\n"},
    // An update server equal to the server is not written again.
    {"UpdateSameAsServer", "SV:gw\nSP:100\nUS:gw\nUP:100\nAD:1\n", "", "", "", "gw", 100, 1, "", "gw", 100,
     "ID:\nCN:\nDE:\nSV:gw\nSP:100\nAD:TRUE\nCU:\n"},
    {"UpdateServerOwn", "SV:gw\nSP:100\nUS:up.example\nUP:2000\nAD:yes\ncu:lower\nCU:mIxEd\n", "", "", "",
     "gw", 100, 0, "MIXED", "up.example", 2000,
     "ID:\nCN:\nDE:\nSV:gw\nSP:100\nAD:FALSE\nCU:MIXED\nUS:up.example\nUP:2000\ncu:lower\n"},
    {"AutodetectAnyCaseTrue", "AD:tRuE\nSP:abc\n", "", "", "", "", 0, 1, "", "", -1,
     "ID:\nCN:\nDE:\nSV:\nSP:0\nAD:TRUE\nCU:\n"},
};

TEST_F(RemoteCfgTest, FilesAreReadIntoTheRecordAndWrittenBack)
{
    for (const FileCase &c : kFiles) {
        SCOPED_TRACE(c.name);
        zmComRecReset();
        zmAgentIdentReset();
        put(c.in);
        ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
        EXPECT_EQ(g_zmComRec.clientId, c.id);
        EXPECT_EQ(g_zmAgent.clientId, c.id);
        EXPECT_EQ(g_zmAgent.computerName, c.computer);
        EXPECT_EQ(g_zmAgent.varId, c.var);
        EXPECT_EQ(g_zmComRec.server, c.server);
        EXPECT_EQ(g_zmComRec.port, c.port);
        EXPECT_EQ(g_zmComRec.autodetect, c.autodetect);
        EXPECT_EQ(g_zmAgent.customerId, c.customer);
        EXPECT_EQ(g_zmComRec.updateServer, c.updateServer);
        EXPECT_EQ(g_zmComRec.updatePort, c.updatePort);
        ASSERT_EQ(zmComRemoteCfgWrite(), 1);
        EXPECT_EQ(file(), c.written);
        // What was written reads back the same.
        zmComRecReset();
        zmAgentIdentReset();
        ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
        EXPECT_EQ(g_zmComRec.port, c.port);
        EXPECT_EQ(g_zmAgent.customerId, c.customer);
    }
}

TEST_F(RemoteCfgTest, ReadClearsTheUpdateServerFirst)
{
    g_zmComRec.updateServer = "stale";
    g_zmComRec.updatePort = 5;
    put("SV:gw\n");
    ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
    EXPECT_EQ(g_zmComRec.updateServer, "");
    EXPECT_EQ(g_zmComRec.updatePort, -1);
}

TEST_F(RemoteCfgTest, MissingFileGetsTheDefault)
{
    g_zmAgent.customerId = "UNKNOWN";
    EXPECT_EQ(zmComRemoteCfgRead("remote.cfg"), 0);
    EXPECT_EQ(file(), "ID:00-1A-2B-3C-4D-5E\nCN:WS01\nDE:None\nSV:\nSP:29080\nAD:TRUE\nCU:UNKNOWN\n");
    EXPECT_EQ(g_zmComRec.autodetect, 1);
    EXPECT_EQ(g_zmAgent.serverPort, 29080);
}

TEST_F(RemoteCfgTest, ConsoleSwitchesKeepTheFileAway)
{
    zmRemoteCfgSetQuiet(true);
    EXPECT_EQ(zmComRemoteCfgRead("remote.cfg"), 0);
    EXPECT_EQ(g_zmComRec.clientId, "");
    zmRemoteCfgSetQuiet(false);
    zmRemoteCfgSetKeep(true);
    unsetenv("COMPUTERNAME");
    EXPECT_EQ(zmComRemoteCfgRead("remote.cfg"), 0);
    EXPECT_FALSE(std::ifstream(home.sub("remote.cfg")).good());
    // The identity is still completed from the machine.
    EXPECT_EQ(g_zmComRec.clientId, "00-1A-2B-3C-4D-5E");
    EXPECT_FALSE(g_zmAgent.computerName.empty());
}

TEST_F(RemoteCfgTest, LineBreakInAValueIsRefused)
{
    put("ID:a\nSV:gw\nSP:1\n");
    ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
    g_zmComRec.clientId = "x\nUS:evil.example";
    EXPECT_EQ(zmComRemoteCfgWrite(), 0);
    g_zmComRec.clientId = "x";
    g_zmAgent.customerId = "c\r";
    EXPECT_EQ(zmComRemoteCfgWrite(), 0);
    EXPECT_EQ(file(), "ID:a\nSV:gw\nSP:1\n");
}

TEST_F(RemoteCfgTest, HostileFileLosesNothingElse)
{
    std::string text = "ID:good\n" + std::string("SV:a\0b\n", 7) + std::string("ZZ:x\0y\n", 7) +
                       "CN:" + std::string(5000, 'c') + "\n\x01\xff:\n" + "SP:12\n";
    put(text);
    ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
    EXPECT_EQ(g_zmComRec.clientId, "good");
    EXPECT_EQ(g_zmComRec.server, "");
    // Longer than a line holds: skipped whole.
    EXPECT_EQ(g_zmAgent.computerName, "");
    EXPECT_EQ(g_zmComRec.port, 12);
    ASSERT_EQ(zmComRemoteCfgWrite(), 1);
    // The whole file is written; the line with a NUL could not be kept.
    EXPECT_EQ(file(), "ID:good\nCN:\nDE:\nSV:\nSP:12\nAD:FALSE\nCU:\n\x01\xff:\n");
}

TEST_F(RemoteCfgTest, LineLongerThanTheReaderTakesIsSkippedWhole)
{
    // The rest past 1023 characters would read as a line of its own.
    std::string injected = "SV:" + std::string(1020, 's') + "ID:evil";
    const struct {
        const char *what;
        std::string line;
        std::string server; // what SV then holds
    } cases[] = {
        {"1022 characters", "SV:" + std::string(1019, 's'), std::string(1019, 's')},
        {"1022 characters and CR LF", "SV:" + std::string(1019, 's') + "\r", std::string(1019, 's')},
        {"1023 characters", "SV:" + std::string(1020, 's'), "gw"},
        {"a setting after 1023 characters", injected, "gw"},
    };
    zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
    zmDebugOpen(&zmDbgAgent, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = readLogged("ID:good\nSV:gw\n" + c.line + "\nSP:12\n");
        EXPECT_EQ(g_zmComRec.server, c.server);
        EXPECT_EQ(g_zmComRec.clientId, "good");
        EXPECT_EQ(g_zmComRec.port, 12);
        EXPECT_EQ(log.find("zmComRemoteCfgRead(): Line 3 is ") != std::string::npos, c.server == "gw") << log;
    }
    zmDebugRecFree(&zmDbgAgent);
    // Nor is such a line ever written: the value is refused.
    put("ID:a\n");
    std::string longServer(1020, 'g');
    EXPECT_EQ(edit({"-gwip", longServer.c_str()}),
              "Setting gateway server to '" + longServer + "'.\nError: Could not write remote.cfg.\n");
    EXPECT_EQ(file(), "ID:a\n");
    EXPECT_EQ(edit({"-gwip", std::string(1019, 'g').c_str()}),
              "Setting gateway server to '" + std::string(1019, 'g') + "'.\n");
}

TEST_F(RemoteCfgTest, EachLineIsTakenLoggedAndKeptAsTheAgentDoes)
{
    const std::string head = "ID:good\nCN:\nDE:\nSV:";
    const struct {
        const char *what;
        std::string line;
        const char *server; // SV afterwards; "gw" before the line
        std::string logged; // "" for no log line
        std::string kept;   // the line as the rewrite keeps it after the settings
    } cases[] = {
        {"CR LF", "SV:a\r", "a", "", ""},
        {"every CR before the LF", "SV:a\r\r", "a", "", ""},
        {"a CR inside", "SV:a\rb", "gw", "zmComRemoteCfgRead(): Invalid config line: 'SV:a\rb'\n", ""},
        {"a NUL inside", std::string("SV:a\0b", 6), "gw", "zmComRemoteCfgRead(): Invalid config line: 'SV:a",
         ""},
        {"a NUL in another key's line", std::string("ZZ:a\0b", 6), "gw",
         "zmComRemoteCfgRead(): Invalid config line: 'ZZ:a", ""},
        {"an empty value", "SV:", "gw", "", ""},
        {"a short line", "SV", "gw", "", "SV\n"},
        {"no colon third", "SVX:a", "gw", "", "SVX:a\n"},
        {"a comment", "//:a", "gw", "", "//:a\n"},
        {"a key in lower case", "sv:a", "gw", "zmComRemoteCfgRead(): Invalid config line: 'sv:a'\n",
         "sv:a\n"},
        {"the updater's key", "P8:600\r", "gw", "zmComRemoteCfgRead(): Invalid config line: 'P8:600'\n",
         "P8:600\n"},
        {"an empty line", "", "gw", "", ""},
        {"1022 characters of another key", "ZZ:" + std::string(1019, 'z'), "gw",
         "zmComRemoteCfgRead(): Invalid config line: 'ZZ:zzz", "ZZ:" + std::string(1019, 'z') + "\n"},
        {"1023 characters of another key", "ZZ:" + std::string(1020, 'z'), "gw",
         "zmComRemoteCfgRead(): Line 3 is 1023 characters long, more than 1022; skipped.\n", ""},
        {"a long comment", "//" + std::string(1021, 'z'), "gw",
         "zmComRemoteCfgRead(): Line 3 is 1023 characters long, more than 1022; skipped.\n", ""},
    };
    zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
    zmDebugOpen(&zmDbgAgent, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = readLogged("ID:good\nSV:gw\n" + c.line + "\nSP:12\n");
        EXPECT_EQ(g_zmComRec.server, c.server);
        EXPECT_EQ(g_zmComRec.port, 12);
        if (c.logged.empty())
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        ASSERT_EQ(zmComRemoteCfgWrite(), 1);
        EXPECT_EQ(file(), head + c.server + "\nSP:12\nAD:FALSE\nCU:\n" + c.kept);
    }
    zmDebugRecFree(&zmDbgAgent);
}

TEST_F(RemoteCfgTest, EditChangesOnlyTheGivenSettings)
{
    put("ID:agent-1\r\nCN:host1\r\nDE:VAR7\r\nSV:old\r\nSP:29080\r\nAD:FALSE\r\nCU:CUST9\r\nP8:600\r\n");
    EXPECT_EQ(edit({"-gwip", "10.2.3.4"}), "Setting gateway server to '10.2.3.4'.\n");
    EXPECT_EQ(file(), "ID:agent-1\nCN:host1\nDE:VAR7\nSV:10.2.3.4\nSP:29080\nAD:FALSE\nCU:CUST9\nP8:600\n");
}

TEST_F(RemoteCfgTest, EditAppliesEveryOption)
{
    put("ID:a\n");
    EXPECT_EQ(
        edit({"-upport", "81", "-upip",     "up", "-detect",   "1",  "-gwport", "80",    "-gwip", "gw",
              "-varid",  "v1", "-customer", "c1", "-computer", "pc", "-id",     "first", "-id",   "second"}),
        "Setting id to 'second'.\n"
        "Setting computer name to 'pc'.\n"
        "Setting customer to 'C1'.\n"
        "Setting varid to 'V1'.\n"
        "Setting gateway server to 'gw'.\n"
        "Setting gateway port to '80'.\n"
        "Setting auto-detetct to '1'.\n"
        "Setting update server to 'up'.\n"
        "Setting update port to '81'.\n");
    EXPECT_EQ(file(), "ID:second\nCN:pc\nDE:V1\nSV:gw\nSP:80\nAD:TRUE\nCU:C1\nUS:up\nUP:81\n");
}

TEST_F(RemoteCfgTest, RunningAgentChangesOnlyTheKeysItMeansTo)
{
    const std::string started = "ID:agent-1\nCN:host1\nDE:var7\nSV:gw\nSP:29080\nAD:1\nCU:cust9\n";
    const struct {
        const char *what;
        std::string since; // the file as another writer left it after the agent read it ("": gone)
        std::vector<const char *> keys;
        std::string written;
    } cases[] = {
        {"an update server added",
         started + "US:10.9.9.9\nUP:29081\nP8:600\n",
         {"DE"},
         "ID:agent-1\nCN:host1\nDE:NEWVAR\nSV:gw\nSP:29080\nAD:1\nCU:cust9\nUS:10.9.9.9\nUP:29081\nP8:600\n"},
        {"a line taken out, another key edited",
         "ID:other\r\nDE:var7\r\nSV:gw\r\nSP:29080\r\n",
         {"SV", "SP"},
         "ID:other\nDE:var7\nSV:found.example\nSP:29444\n"},
        {"the file gone",
         "",
         {"DE"},
         "ID:agent-1\nCN:host1\nDE:NEWVAR\nSV:found.example\nSP:29444\nAD:TRUE\nCU:CUST9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(started);
        zmComRecReset();
        zmAgentIdentReset();
        ASSERT_EQ(zmComRemoteCfgRead("remote.cfg"), 1);
        if (c.since.empty())
            std::remove(home.sub("remote.cfg").c_str());
        else
            put(c.since);
        g_zmAgent.varId = "NEWVAR";
        g_zmComRec.server = "found.example";
        g_zmComRec.port = 29444;
        ASSERT_EQ(zmComRemoteCfgUpdate(c.keys), 1);
        EXPECT_EQ(file(), c.written);
    }
    // A value the file cannot hold is refused; the file stays.
    put(started);
    g_zmAgent.varId = "X\nID:evil";
    EXPECT_EQ(zmComRemoteCfgUpdate({"DE"}), 0);
    EXPECT_EQ(file(), started);
}

int noLocksAvailable(int, int, struct flock *)
{
    errno = ENOLCK;
    return -1;
}

// A home whose lock service cannot be reached: the writers give up within
// the lock's bound with their error, and the file stays as it was.
TEST_F(RemoteCfgTest, ALockThatCannotBeHadWritesNothing)
{
    put("ID:a\n");
    zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
    zmDebugOpen(&zmDbgAgent, 1);
    zmFileLockSetCall(noLocksAvailable);
    int64_t start = zmPlatMonoMs();
    EXPECT_EQ(edit({"-gwip", "x"}), "Error: Could not read remote.cfg.\n");
    EXPECT_EQ(zmComRemoteCfgWrite(), 0);
    EXPECT_EQ(zmComRemoteCfgUpdate({"DE"}), 0);
    EXPECT_LE(zmPlatMonoMs() - start, 3 * ZM_FILE_LOCK_TRIES * 1000);
    zmFileLockSetCall(nullptr);
    EXPECT_EQ(file(), "ID:a\n");
    std::string log = zmTestReadFile(home.sub("log/agent.dbg"));
    EXPECT_NE(log.find("zmComRemoteCfgWrite(): Could not take the lock file"), std::string::npos) << log;
    EXPECT_NE(log.find("No locks available, 10 tries 1 s apart."), std::string::npos) << log;
    zmDebugRecFree(&zmDbgAgent);
}

TEST_F(RemoteCfgTest, EditErrors)
{
    put("ID:a\n");
    struct {
        std::vector<const char *> args;
        const char *printed;
    } cases[] = {
        {{}, "Error: Not enough arguments passed.\n"},
        {{"-gwip"}, "Error: Not enough arguments passed.\n"},
        {{"-gwip", "x", "-id"}, "Error: Not enough arguments passed.\n"},
        {{"gwip", "x"}, "Error: Invalid option 'gwip'.\n"},
        {{"-gwip", "x", "-GWIP", "y"}, "Error: Invalid option '-GWIP'.\n"},
        {{"-id", "x\nUS:evil"}, "Setting id to 'x\nUS:evil'.\nError: Could not write remote.cfg.\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(edit(c.args), c.printed);
        EXPECT_EQ(file(), "ID:a\n");
    }
    std::remove(home.sub("remote.cfg").c_str());
    EXPECT_EQ(edit({"-gwip", "x"}), "Error: Could not read remote.cfg.\n");
}
} // namespace
