// The command engine against the command web-service peer: proofs, the
// GetCommand forms and replies, the poll switches on the fake clock, the
// worker's road and returnResult.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/http.h"
#include "common/log.h"
#include "common/sha1.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "robot/cmdlist.h"
#include "robot/cmdtable.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "robot/workers.h"
#include "tests/support/httppeer.h"
#include "zm/platform/registry.h"

namespace
{

std::string hex(const char *text)
{
    char *h = zmSha1Hex(text);
    std::string out = h ? h : "(null)";
    std::free(h);
    return out;
}

void setSz(const char *key, const char *name, const std::string &value)
{
    ZmRegValue v;
    v.type = ZM_REG_SZ;
    v.data.assign(value.begin(), value.end());
    v.data.push_back(0);
    zmRegSet(std::string("HKLM\\") + key, name, v);
}

} // namespace

TEST(Proofs, Sha1VectorsAndProofTexts)
{
    EXPECT_EQ(hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
    EXPECT_EQ(hex(std::string(1023, 'a').c_str()).size(), 40u);
    EXPECT_EQ(zmSha1Hex(std::string(1024, 'a').c_str()), nullptr);
    EXPECT_EQ(zmSha1Hex(nullptr), nullptr);
}

class Engine : public ZmHomeTest
{
protected:
    // The robot's home is products/C1 of a sister home.
    static constexpr const char *kHome = "products/C1/";

    static int take(zmCmd *cmd)
    {
        cmd->isNew = 0;
        cmd->running = 1;
        return 1;
    }

    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmDirMakePath(path("products/C1/log").c_str());
        zmDirMake(path("products/C1/override").c_str());
        zmDirMake(path("override").c_str());
        zmHomeSet(path("products/C1").c_str());
        zmRobotSetDispatcher(take);
        zmRegFlushCache();
        zmWebReset();
        zmSisSettingsReload();
        zmCmdTableBuild();
        zmCmdAccessReset();
        zmCmdListClear();
        openLog(zmRobotLog(), "robot.dbg");
        openLog(zmRobotMainLog(), "main.dbg");
        openLog(&worker_, "robotWorker00.dbg");
        zmWebSetLog(zmRobotMainLog());
        g_zmRobot.qa = 0;
        g_zmRobot.robotId = "robot-7";
        g_zmRobot.secret = "s3cret";
        std::string failure;
        put("override/tdwlaid", "robot-7\n");
        put("override/tdwlsec", "s3cret\n");
        ASSERT_TRUE(zmRobotReadIdentity(&failure)) << failure;
    }
    void TearDown() override
    {
        zmCmdListClear();
        zmWebSetLog(nullptr);
        zmDebugRecFree(&worker_);
        zmDebugRecFree(zmRobotLog());
        zmDebugRecFree(zmRobotMainLog());
        zmWebReset();
        zmRobotSetDispatcher(nullptr);
        ZmHomeTest::TearDown();
    }
    std::string at(const std::string &rel) const { return path(kHome + rel); }
    void put(const std::string &rel, const std::string &text) const { write(kHome + rel, text); }
    std::string logOf(const std::string &name) const { return entries(kHome + ("log/" + name)); }
    bool startPeer(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--robot", "robot-7=s3cret"});
        if (!peer_.start(args))
            return false;
        setSz(ZM_SIS_SETTINGS_KEY, "TimestampURL", peer_.url("/tdwlws3/getcmdts.php"));
        zmSisSettingsReload();
        zmGetWebServiceUrl(peer_.url("/remotews3/tdwl_ws.asmx").c_str());
        return true;
    }
    // Each new record of the list, run on worker 0 as its thread would.
    int runNew()
    {
        int n = 0;
        zmCmdListForEach([&](zmCmd *c) {
            if (!c->inUse.load() || !c->running.load())
                return;
            c->running = 0;
            c->log = &worker_;
            zmRobotRunCommand(c);
            ++n;
        });
        return n;
    }
    // One more command for the running peer.
    void queue(const std::string &json)
    {
        zmHttpRequest r;
        r.url = peer_.url("/peer/command");
        r.method = "POST";
        r.body = json;
        zmHttpResult out;
        ASSERT_EQ(zmHttpTransfer(r, &out), 1) << out.error;
    }
    std::vector<ZmHttpPeer::Request> calls(const std::string &call)
    {
        std::vector<ZmHttpPeer::Request> out;
        for (auto &r :
             peer_.records({"call", "body", "content_type", "client_auth_ok", "status", "result",
                            "command_id", "robot_id", "well_formed", "path", "query", "challenge_ok"}))
            if (r["call"] == call)
                out.push_back(r);
        return out;
    }
    zmDebugRec *worker_ = nullptr;
    ZmHttpPeer peer_{"cmdws.py"};
};

TEST_F(Engine, IdentityAndProofs)
{
    std::string challenge = hex("robot-7");
    EXPECT_EQ(g_zmRobot.serverChallenge, challenge);
    EXPECT_EQ(g_zmRobot.expectedProof, hex((challenge + ":s3cret").c_str()));
    zmCmdAdd("a", "CHAL", "ping", "", "1", 0);
    zmCmdListForEach([](zmCmd *c) { EXPECT_EQ(std::string(c->clientAuth), hex("CHAL:s3cret")); });
    // The overrides come before the registry, and an empty key ends the start.
    setSz(ZM_SIS_AGENT_REGKEY, "AgentID", "from-registry");
    setSz(ZM_SIS_AGENT_REGKEY, "AgentSS", "reg-secret");
    std::remove(at("override/tdwlaid").c_str());
    std::string failure;
    ASSERT_TRUE(zmRobotReadIdentity(&failure));
    EXPECT_EQ(g_zmRobot.robotId, "from-registry");
    EXPECT_EQ(g_zmRobot.secret, "s3cret");
    std::remove(at("override/tdwlsec").c_str());
    setSz(ZM_SIS_AGENT_REGKEY, "AgentSS", "");
    EXPECT_FALSE(zmRobotReadIdentity(&failure));
    EXPECT_EQ(failure, "robotThread(): Failed to get keys.\n");
}

// The keys of a local registration are one file whose two lines change
// together; without it the two files of older registrations are read. A key
// longer than the robot takes is no key: cut, it would poll as another robot
// or answer with another secret.
TEST_F(Engine, KeysFromThePairFileAndNoneLongerThanTheField)
{
    put("override/tdwlkeys.txt", "pair-id\r\npair-secret\r\n");
    std::string failure;
    ASSERT_TRUE(zmRobotReadIdentity(&failure)) << failure;
    EXPECT_EQ(g_zmRobot.robotId, "pair-id");
    EXPECT_EQ(g_zmRobot.secret, "pair-secret");
    std::remove(at("override/tdwlkeys.txt").c_str());
    ASSERT_TRUE(zmRobotReadIdentity(&failure)) << failure;
    EXPECT_EQ(g_zmRobot.robotId, "robot-7") << "an older registration's two files";

    const std::string fits(99, 'k'), over(100, 'k');
    struct Case {
        const char *file;
        std::string text, line;
    } cases[] = {
        {"override/tdwlaid", over + "\n", "robotThread(): The robot id is longer than 99 characters.\n"},
        {"override/tdwlsec", over + "\n", "robotThread(): The robot secret is longer than 99 characters.\n"},
        {"override/tdwlkeys.txt", fits + "\n" + over + "\n",
         "robotThread(): The robot secret is longer than 99 characters.\n"},
        {"override/tdwlkeys.txt", "pair-id\n", "robotThread(): The robot secret is missing in tdwlkeys.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + (": " + c.text.substr(0, 10)));
        put("override/tdwlaid", "robot-7\n");
        put("override/tdwlsec", "s3cret\n");
        put(c.file, c.text);
        failure.clear();
        EXPECT_FALSE(zmRobotReadIdentity(&failure));
        EXPECT_EQ(failure, c.line + "robotThread(): Failed to get keys.\n");
        std::remove(at("override/tdwlkeys.txt").c_str());
    }
    put("override/tdwlaid", fits + "\n");
    put("override/tdwlsec", fits + "\n");
    ASSERT_TRUE(zmRobotReadIdentity(&failure)) << failure;
    EXPECT_EQ(g_zmRobot.robotId, fits);
}

TEST_F(Engine, GetCommandFormsByteForByte)
{
    g_zmRobot.robotId = "r<&1 x";
    g_zmRobot.serverChallenge = "ABC";
    g_zmRobot.updated = 1;
    EXPECT_EQ(zmGetCommandBody(1), "p1=r%3C%261+x&p2=ABC&p3=1&p4=2.0.0082&p5=2");
    EXPECT_EQ(zmGetCommandBody(0),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><GetCommand "
              "xmlns=\"tidewell\"><robotId>r&lt;&amp;1 x</robotId><serverChallenge>ABC</serverChallenge>"
              "<updated>1</updated><version>2.0.0082</version></GetCommand></soap12:Body></soap12:Envelope>");
}

TEST_F(Engine, ReplyParserBothContainers)
{
    const char *commands =
        "<Command><ServerAuth>S</ServerAuth><ClientChallenge>C</ClientChallenge><Opcode>Service "
        "List</Opcode><CommandId>1</CommandId><Async>true</Async></Command>"
        "<Command><ServerAuth>S</ServerAuth><ClientChallenge>C</ClientChallenge><Opcode>ping"
        "</Opcode><Parameters><NV><N>h</N><V>x</V></NV></Parameters><CommandId>2</CommandId>"
        "<Async>True</Async></Command>"
        "<Command><ServerAuth>S</ServerAuth><Opcode>who</Opcode><CommandId>3</CommandId></Command>";
    struct Case {
        bool encrypted;
        std::string reply;
        int records;
        const char *error;
    } cases[] = {
        {true, std::string("<ArrayOfCommand xmlns=\"tidewell\">") + commands + "</ArrayOfCommand>", 2, ""},
        {false, std::string("<GetCommandResult>") + commands + "</GetCommandResult>", 2, ""},
        {true, std::string("<GetCommandResult>") + commands + "</GetCommandResult><Error>wrong form</Error>",
         0, "wrong form"},
        {false, "<Error>Robot unknown</Error>", 0, "Robot unknown"},
        {false, "<html>nothing</html>", 0, ""},
    };
    for (const Case &c : cases) {
        if (c.encrypted)
            std::remove(at("override/noencryption").c_str());
        else
            put("override/noencryption", "");
        zmCheckEncryption();
        zmCmdListReset();
        char err[ZM_CMD_TEXT_LEN];
        zmParseGetCommandReply(c.reply.c_str(), err, ZM_ROBOT_REPLY_MAX);
        EXPECT_STREQ(err, c.error) << c.reply;
        std::vector<std::string> seen;
        zmCmdListForEach([&](zmCmd *r) {
            if (r->inUse)
                seen.push_back(std::string(r->opCode) + "|" + r->parameters + "|" + std::to_string(r->async) +
                               "|" + std::to_string(r->encrypted));
        });
        ASSERT_EQ(static_cast<int>(seen.size()), c.records) << c.reply;
        if (c.records) {
            std::string e = c.encrypted ? "1" : "0";
            EXPECT_EQ(seen[0], "service list||1|" + e);
            EXPECT_EQ(seen[1], "ping|<NV><N>h</N><V>x</V></NV>|0|" + e);
        }
    }
}

TEST_F(Engine, ReplyBoundAndRecordsGivenBack)
{
    // Complete commands past the bound, and one without its id that would not count anyway.
    std::string reply = "<GetCommandResult>";
    for (int i = 1; i <= ZM_ROBOT_REPLY_MAX + 6; ++i) {
        reply += "<Command><ServerAuth>S</ServerAuth><ClientChallenge>C</ClientChallenge><Opcode>who</Opcode>"
                 "<CommandId>" +
                 std::to_string(i) + "</CommandId></Command>";
        if (i == ZM_ROBOT_REPLY_MAX + 2)
            reply += "<Command><ServerAuth>S</ServerAuth><ClientChallenge>C</ClientChallenge><Opcode>who"
                     "</Opcode></Command>";
    }
    reply += "</GetCommandResult>";
    put("override/noencryption", "");
    zmCheckEncryption();
    char err[ZM_CMD_TEXT_LEN];
    EXPECT_EQ(zmParseGetCommandReply(reply.c_str(), err, ZM_ROBOT_REPLY_MAX), 6);
    std::vector<zmCmd *> records;
    zmCmdListForEach([&](zmCmd *c) { records.push_back(c); });
    ASSERT_EQ(records.size(), static_cast<size_t>(ZM_ROBOT_REPLY_MAX)) << "the first ones of the reply";
    EXPECT_STREQ(records.front()->commandId, "1");
    EXPECT_STREQ(records.back()->commandId, std::to_string(ZM_ROBOT_REPLY_MAX).c_str());
    // One is on a worker; the others, new or released, are freed by the next reset.
    take(records[4]);
    records[7]->inUse = 0;
    EXPECT_EQ(zmCmdListReset(), ZM_ROBOT_REPLY_MAX - 1);
    records.clear();
    zmCmdListForEach([&](zmCmd *c) { records.push_back(c); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->commandId, "5") << "a running record keeps its texts";
    records[0]->running = 0;
    EXPECT_EQ(zmCmdListReset(), 0) << "its worker has yet to clear in use";
    EXPECT_EQ(records[0]->inUse.load(), 0);
    EXPECT_EQ(records[0]->commandId, nullptr);
    EXPECT_EQ(zmCmdListReset(), 1);
}

TEST_F(Engine, LeftOutCommandsLoggedOncePerReply)
{
    ASSERT_TRUE(startPeer({"--flood", R"({"rid":"robot-7","count":)" +
                                          std::to_string(ZM_ROBOT_REPLY_MAX + 5) + R"(,"replies":2})"}));
    zmRobotPollState state;
    for (int pass = 0; pass < 3; ++pass) {
        state.haveCmd = 1;
        zmRobotPass(&state);
        int records = 0;
        zmCmdListForEach([&](zmCmd *) { ++records; });
        EXPECT_EQ(records, pass < 2 ? ZM_ROBOT_REPLY_MAX : 0) << pass;
        runNew();
        zmCmdListForEach([](zmCmd *c) { c->inUse = 0; }); // released as a worker releases
    }
    std::string log = logOf("robot.dbg"), line = "robotThread(): 5 commands of the reply left out: at most " +
                                                 std::to_string(ZM_ROBOT_REPLY_MAX) +
                                                 " are taken from one reply.\n";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find(line, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find(line, second + 1), std::string::npos);
}

TEST_F(Engine, EveryCommandOfALargeReplyGetsAResult)
{
    EXPECT_GE(ZM_ROBOT_REPLY_MAX, 40) << "a real batch fits in one reply";
    // Past the bound: three commands, an internal code and one without the server's proof.
    const int count = ZM_ROBOT_REPLY_MAX + 3;
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i)
        args.insert(args.end(), {"--command", R"({"rid":"robot-7","opcode":"lanscan","id":"c)" +
                                                  std::to_string(i) + R"("})"});
    args.insert(args.end(), {"--command", R"({"rid":"robot-7","opcode":"#active#","id":"internal"})",
                             "--command", R"({"rid":"robot-7","opcode":"lanscan","id":"bad","spoil":true})"});
    ASSERT_TRUE(startPeer(args));
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    EXPECT_EQ(runNew(), ZM_ROBOT_REPLY_MAX);
    std::map<std::string, std::string> result;
    for (auto &r : calls("returnResult")) {
        EXPECT_EQ(r["client_auth_ok"], "true") << r["command_id"];
        EXPECT_EQ(r["status"], "SUCCESS") << r["command_id"];
        result[r["command_id"]] = r["result"];
    }
    ASSERT_EQ(result.size(), static_cast<size_t>(count)) << "one result for each command, no more";
    EXPECT_EQ(result["c1"], "lanscan is only available on Unix platforms.");
    const std::string notRun = "Command 'lanscan' was not run: at most " +
                               std::to_string(ZM_ROBOT_REPLY_MAX) + " commands are taken from one reply.";
    for (int i = ZM_ROBOT_REPLY_MAX + 1; i <= count; ++i)
        EXPECT_EQ(result["c" + std::to_string(i)], notRun) << i;
    EXPECT_NE(logOf("robot.dbg")
                  .find("robotThread(): 5 commands of the reply left out: at most " +
                        std::to_string(ZM_ROBOT_REPLY_MAX) + " are taken from one reply.\n"),
              std::string::npos);
}

// The answers of the commands left out go one round trip each: a server that
// cannot take them would hold the robot thread for every one of them.
TEST_F(Engine, CommandsLeftOutAreNotAnsweredOnceTheServerFails)
{
    std::vector<std::string> args;
    for (int i = 1; i <= ZM_ROBOT_REPLY_MAX + 20; ++i)
        args.insert(args.end(), {"--command",
                                 R"({"rid":"robot-7","opcode":"who","id":"c)" + std::to_string(i) + R"("})"});
    args.insert(args.end(), {"--service", "ok", "--service", "500"});
    ASSERT_TRUE(startPeer(args));
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    auto sent = calls("returnResult");
    ASSERT_EQ(sent.size(), 3u) << "one command's three tries, then no more";
    EXPECT_EQ(sent[0]["command_id"], "c" + std::to_string(ZM_ROBOT_REPLY_MAX + 1));
    EXPECT_NE(logOf("robot.dbg")
                  .find("robotThread(): The server took no answer of a command left out; the "
                        "other 19 are not answered.\n"),
              std::string::npos);
}

// A server that takes each answer only on its third try (4 s of pauses)
// still takes them: the answers of one reply stop once their budget is
// spent, so the robot thread goes back to polling.
TEST_F(Engine, CommandsLeftOutAreAnsweredWithinABudget)
{
    std::vector<std::string> args;
    for (int i = 1; i <= ZM_ROBOT_REPLY_MAX + 20; ++i)
        args.insert(args.end(), {"--command",
                                 R"({"rid":"robot-7","opcode":"who","id":"c)" + std::to_string(i) + R"("})"});
    args.insert(args.end(), {"--service", "ok"});
    for (int i = 0; i < 20; ++i)
        args.insert(args.end(), {"--service", "500", "--service", "500", "--service", "ok"});
    ASSERT_TRUE(startPeer(args));
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    std::set<std::string> answered;
    for (auto &r : calls("returnResult"))
        answered.insert(r["command_id"]);
    const int first = ZM_ROBOT_REPLY_MAX + 1;
    EXPECT_EQ(answered, (std::set<std::string>{"c" + std::to_string(first), "c" + std::to_string(first + 1),
                                               "c" + std::to_string(first + 2)}))
        << "answers begun within 10 s";
    EXPECT_NE(
        logOf("robot.dbg")
            .find("robotThread(): The answers of commands left out had their 10 s; the other 17 are not "
                  "answered.\n"),
        std::string::npos);
}

TEST_F(Engine, WorkerRoadAgainstThePeer)
{
    ASSERT_TRUE(startPeer({"--command", R"({"rid":"robot-7","opcode":"robot update allow","id":"c1"})",
                           "--command", R"({"rid":"robot-7","opcode":"lanscan","id":"c2"})", "--command",
                           R"({"rid":"robot-7","opcode":"Ping","id":"c3"})", "--command",
                           R"({"rid":"robot-7","opcode":"","id":"c4"})", "--command",
                           R"({"rid":"robot-7","opcode":"ping ","id":"c5"})", "--command",
                           R"({"rid":"robot-7","opcode":"#banrobot#","id":"c6"})", "--command",
                           R"({"rid":"robot-7","opcode":"#robotrestart#","id":"c7"})", "--command",
                           R"({"rid":"robot-7","opcode":"who","id":"c8","spoil":true})", "--command",
                           R"({"rid":"robot-7","opcode":"netstat","id":"c9"})"}));
    put("override/cmd.deny", "netstat\n");
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    EXPECT_EQ(runNew(), 9);
    auto returned = calls("returnResult");
    ASSERT_EQ(returned.size(), 6u);
    std::map<std::string, std::string> result;
    for (auto &r : returned) {
        EXPECT_EQ(r["client_auth_ok"], "true") << r["command_id"];
        EXPECT_EQ(r["status"], "SUCCESS");
        EXPECT_EQ(r["robot_id"], "robot-7");
        result[r["command_id"]] = r["result"];
    }
    EXPECT_EQ(result["c1"], "Command received.");
    EXPECT_EQ(result["c2"], "lanscan is only available on Unix platforms.");
    EXPECT_EQ(result["c3"].rfind("Command 'ping' is not available", 0), 0u) << "found after lower-casing";
    EXPECT_EQ(result["c4"], "Invalid opCode (command).");
    EXPECT_EQ(result["c5"], "Invalid opCode (command).");
    EXPECT_EQ(result["c9"], "Command 'netstat' is being denied on this machine.");
    EXPECT_EQ(result.count("c6") + result.count("c7") + result.count("c8"), 0u)
        << "internal codes and a bad proof";
    EXPECT_TRUE(zmPathExists(at("override/restartrobot").c_str()));
    EXPECT_TRUE(zmPathExists(path("override/updatermr").c_str())) << "in the sister home";
    std::string w = logOf("robotWorker00.dbg");
    EXPECT_NE(w.find("robotWorkerThread(): FAILED. Invalid serverAuth.\n"), std::string::npos);
    size_t ban = w.find("zmInternalCommand(): Internal Robot Ban command received. Setting Ban to TRUE.\n");
    ASSERT_NE(ban, std::string::npos);
    EXPECT_NE(w.find("robotWorkerThread(): Robot Ban has been lifted.\n", ban), std::string::npos);
    EXPECT_EQ(w.find(g_zmRobot.expectedProof), std::string::npos) << "the server proof is never logged";
    EXPECT_EQ(logOf("robot.dbg").find(g_zmRobot.expectedProof), std::string::npos);
}

TEST_F(Engine, ResultStatusAndEscaping)
{
    struct Case {
        const char *result, *sent, *status;
    } cases[] = {
        {"done", "done", "SUCCESS"},
        {"out\nTDWL_STATUS=FAILED 3", "out\n", "FAILED 3"},
        {"outTDWL_STATUS=X", "out", "SUCCESS"},
        {"a<b>&c%d", "a<b>&c%d", "SUCCESS"},
        {"TDWL_STATUS=<bad>&", "", "<bad>&"},
    };
    // The peer escapes the ids in its reply; each comes back as the value it sent.
    const char *ids[] = {"<id&1>", "x&amp;y"};
    ASSERT_TRUE(startPeer({"--command", R"({"rid":"robot-7","opcode":"who","id":"<id&1>"})", "--command",
                           R"({"rid":"robot-7","opcode":"who","id":"x&amp;y"})"}));
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    std::vector<zmCmd *> cmds;
    zmCmdListForEach([&](zmCmd *c) { cmds.push_back(c); });
    ASSERT_EQ(cmds.size(), 2u);
    for (zmCmd *cmd : cmds) {
        cmd->log = &worker_;
        for (const Case &c : cases) {
            zmStrCopyN(cmd->status, "SUCCESS", sizeof cmd->status);
            zmCmdReturnResult(cmd, c.result, "");
        }
    }
    auto sent = calls("returnResult");
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["result"], cases[i % 5].sent) << i;
        EXPECT_EQ(sent[i]["status"], cases[i % 5].status) << i;
        EXPECT_EQ(sent[i]["command_id"], ids[i / 5]) << i;
        EXPECT_EQ(sent[i]["well_formed"], "true") << sent[i]["body"];
    }
}

TEST_F(Engine, ReturnResultTriedThreeTimesThenLost)
{
    ASSERT_TRUE(startPeer({"--command", R"({"rid":"robot-7","opcode":"who","id":"c1"})", "--service", "ok",
                           "--service", "500"}));
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    sleeps.clear();
    runNew();
    EXPECT_EQ(calls("returnResult").size(), 3u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 2000), 2);
    EXPECT_NE(logOf("robotWorker00.dbg").find("zmCmdReturnResult(): FAILED soap request (500). "),
              std::string::npos);
}

TEST_F(Engine, TimestampPollSwitches)
{
    ASSERT_TRUE(startPeer({"--ts", "ts:TDWL_TS=1",
                           "--ts", "ts:TDWL_TS=1",
                           "--ts", "nomarker",
                           "--ts", "nomarker",
                           "--ts", "empty",
                           "--ts", "500",
                           "--ts", "500",
                           "--ts", "500",
                           "--ts", "nomarker",
                           "--ts", "ts:TDWL_TS=" + std::string(100, '7') + "1",
                           "--ts", "ts:TDWL_TS=" + std::string(100, '7') + "2"}));
    struct Step {
        const char *what;
        int haveCmdBefore, wait, haveCmdAfter;
    } steps[] = {
        {"first poll differs from the empty start", 0, 0, 1},
        {"same value stays", 0, 10, 0},
        {"no marker after a good value: bad once", 0, 0, 1},
        {"bad again does not switch", 0, 10, 0},
        {"empty reads as none", 0, 0, 1},
        {"500 is bad, no comparison", 0, 10, 0},
        {"the fourth bad poll in total, though the value stays", 0, 0, 1},
        {"a long value", 0, 0, 1},
        {"a long value that differs only past its 99th character", 0, 0, 1},
    };
    zmRobotPollState state;
    for (const Step &s : steps) {
        state.haveCmd = s.haveCmdBefore;
        EXPECT_EQ(zmRobotPass(&state), s.wait) << s.what;
        EXPECT_EQ(state.haveCmd, s.haveCmdAfter) << s.what;
    }
    EXPECT_EQ(state.badPolls, 0);
    auto polls = peer_.records({"path", "query"});
    ASSERT_GE(polls.size(), 1u);
    EXPECT_EQ(polls[0]["query"], "rid=robot-7");
    EXPECT_NE(logOf("robot.dbg").find("robotThread(): Too many bad polls, going to main site now.\n"),
              std::string::npos);
}

TEST_F(Engine, CommandWindowOnTheFakeClock)
{
    ASSERT_TRUE(startPeer({}));
    zmRobotPollState state;
    state.haveCmd = 1;
    EXPECT_EQ(zmRobotPass(&state), 10) << "nothing right after start: back to the timestamp";
    EXPECT_EQ(state.haveCmd, 0);
    queue(R"({"rid":"robot-7","opcode":"who","id":"c1"})");
    state.haveCmd = 1;
    EXPECT_EQ(zmRobotPass(&state), 3);
    EXPECT_EQ(state.haveCmd, 1);
    zmPlatClockAdvance(100 * 1000);
    EXPECT_EQ(zmRobotPass(&state), 3) << "within 120 s of the last command";
    zmPlatClockAdvance(30 * 1000);
    EXPECT_EQ(zmRobotPass(&state), 10);
    EXPECT_EQ(state.haveCmd, 0);
    auto gets = calls("GetCommand");
    ASSERT_GE(gets.size(), 1u);
    EXPECT_EQ(gets.back()["path"], "/remotews3/tdwl_ws.asmx/m1");
    EXPECT_EQ(gets.back()["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(gets.back()["challenge_ok"], "true");
}

TEST_F(Engine, PageErrorsAndFailures)
{
    ASSERT_TRUE(
        startPeer({"--service", "error:Robot is not registered", "--service", "fault:Server busy",
                   "--service", "fault:Server busy", "--service", "fault:Server busy", "--service", "ok"}));
    put("override/noencryption", "");
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    state.haveCmd = 1;
    zmRobotPass(&state);
    std::string log = logOf("robot.dbg");
    EXPECT_NE(log.find("robotThread(): Page returned error. Robot is not registered\n"), std::string::npos);
    EXPECT_NE(log.find("robotThread(): FAILED soap request. Server busy\n"), std::string::npos);
    auto gets = calls("GetCommand");
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets[0]["path"], "/remotews3/tdwl_ws.asmx");
    EXPECT_EQ(gets[0]["content_type"], "text/xml; charset=utf-8");
}

TEST_F(Engine, SecretsStayOutOfTheLogsAndLongChallengesGetNoProof)
{
    ASSERT_TRUE(startPeer(
        {"--command",
         R"({"rid":"robot-7","opcode":"who","id":"c1","plain":true,"params":[["AdminPwd","hunter2"]]})",
         "--command",
         R"({"rid":"robot-7","opcode":"who","id":"c2","challenge":")" + std::string(1024, 'C') + "\"}"}));
    put("override/logpage", "");
    zmRobotPollState state;
    state.haveCmd = 1;
    zmRobotPass(&state);
    EXPECT_EQ(runNew(), 2);
    std::string robot = logOf("robot.dbg");
    EXPECT_NE(robot.find("robotThread(): PAGE: '"), std::string::npos);
    EXPECT_NE(robot.find("<N>AdminPwd</N><V>xxxxxxxx</V>"), std::string::npos);
    EXPECT_EQ(robot.find("hunter2"), std::string::npos);
    EXPECT_EQ(robot.find(g_zmRobot.expectedProof), std::string::npos);
    auto sent = calls("returnResult");
    ASSERT_EQ(sent.size(), 1u) << "no result without a proof";
    EXPECT_EQ(sent[0]["command_id"], "c1");
    EXPECT_NE(
        logOf("robotWorker00.dbg").find("FAILED. ClientChallenge of 1024 characters cannot be answered."),
        std::string::npos);
}

TEST_F(Engine, UpdatedValueAndEncryptionSwitchLines)
{
    zmCheckEncryption();
    g_zmRobot.updated = 0;
    zmUpdatedCheck();
    EXPECT_EQ(g_zmRobot.updated.load(), 1);
    put("override/outofdate", "");
    zmUpdatedCheck();
    EXPECT_EQ(g_zmRobot.updated.load(), 0);
    EXPECT_FALSE(zmPathExists(at("override/outofdate").c_str())) << "one-shot";
    zmUpdatedCheck();
    zmUpdatedCheck();
    put("override/noencryption", "");
    zmCheckEncryption();
    zmCheckEncryption();
    EXPECT_EQ(logOf("main.dbg"), "main(): Use Encryption: True\n"
                                 "zmUpdatedCheck(): Global Updated changed to TRUE.\n"
                                 "zmUpdatedCheck(): Global Updated changed to FALSE.\n"
                                 "zmUpdatedCheck(): Global Updated changed to TRUE.\n"
                                 "main(): Use Encryption: False\n");
}
