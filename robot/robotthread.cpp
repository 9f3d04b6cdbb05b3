#include "robot/robotthread.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/robotkeys.h"
#include "common/sha1.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/cmdlist.h"
#include "robot/cmdtable.h"
#include "robot/params.h"
#include "robot/robotstate.h"
#include "robot/workers.h"
#include "zm/platform/clock.h"
#include "zm/platform/sysmem.h"

namespace
{

constexpr int64_t kCommandWindowMs = 120 * 1000;
// The time the answers of one reply's commands left out may take, begun
// within it, before the robot thread goes back to polling.
constexpr int64_t kNotRunBudgetMs = 10 * 1000;
// From this much freed by a pass, the heap's free pages go back to the
// system: a large reply's records lie among blocks still in use, where the
// allocator's own trim of its top never reaches.
constexpr size_t kHeapTrimFrom = 128 * 1024;

std::atomic<int> g_ready{0};
std::atomic<void (*)()> g_readyHook{nullptr};

using Text = std::unique_ptr<char, decltype(&std::free)>;

// The page as a log may show it: secret parameters and the server's proof
// (the same bearer value in every command) masked.
std::string maskedPage(const char *page)
{
    std::string text = zmCmdParamsMasked(page);
    for (size_t at = 0; (at = text.find("<ServerAuth>", at)) != std::string::npos;) {
        at += 12;
        size_t end = text.find("</ServerAuth>", at);
        if (end == std::string::npos)
            break;
        text.replace(at, end - at, ZM_PARAM_MASK);
    }
    return text;
}

// Every new record in list order; waits for a free worker as long as it takes.
int dispatchNew()
{
    int dispatched = 0;
    zmCmdListForEach([&](zmCmd *c) {
        if (!c->inUse.load(std::memory_order_acquire) || !c->isNew.load(std::memory_order_acquire))
            return;
        bool said = false;
        while (!zmRobotDispatchNow(c)) {
            if (!said)
                zmDebugLog2(
                    zmRobotLog(),
                    "robotThread(): No threads available to service cmd '%s'. Waiting for one to become "
                    "available.\n",
                    c->opCode);
            said = true;
            zmPlatSleep(1000);
        }
        ++dispatched;
    });
    return dispatched;
}

// 3 s after a command, 10 s (and timestamp polling) once 120 s passed without.
int commandWait(zmRobotPollState *s)
{
    if (s->lastCommandMs < 0 || zmPlatMonoMs() - s->lastCommandMs > kCommandWindowMs) {
        s->haveCmd = 0;
        return 10;
    }
    return ZM_ROBOT_COMMAND_POLL_SECONDS;
}

// A change anywhere in the page counts (its first 99 characters alone
// missed one past them), and what stays between polls is 40 characters.
std::string pageDigest(const char *page)
{
    Text digest(zmSha1Hex(page), &std::free);
    return digest ? digest.get() : page;
}

int timestampPass(zmRobotPollState *s, zmWebRequest *request)
{
    zmDebugLog2(zmRobotLog(), "robotThread(): Sending GetCommandTimestamp request.\n");
    request->url = zmSisTimestampUrl() + "?rid=" + zmUrlEncode(g_zmRobot.robotId);
    char err[ZM_ERR_LEN] = "";
    Text reply(zmUrlGet(request, err), &std::free);
    std::string value = "bad";
    // An empty page comes back as no body at all.
    if (request->responseCode == 200 && request->curlResult == 0) {
        if (!reply || !reply.get()[0])
            value = "none";
        else if (std::strstr(reply.get(), "TDWL_TS"))
            value = pageDigest(reply.get());
        else
            ++s->badPolls;
        if (value != s->previous)
            s->haveCmd = 1;
    } else {
        ++s->badPolls;
    }
    s->previous = value;
    if (s->badPolls > 3) {
        zmDebugLog2(zmRobotLog(), "robotThread(): Too many bad polls, going to main site now.\n");
        s->haveCmd = 1;
        s->badPolls = 0;
        return 0;
    }
    return s->haveCmd ? 0 : 10;
}

int commandPass(zmRobotPollState *s, zmWebRequest *request)
{
    zmDebugLog2(zmRobotLog(), "robotThread(): Sending GetCommand request.\n");
    char err[ZM_ERR_LEN] = "";
    Text reply(zmGetCommandRequest(request, err), &std::free);
    if (reply && zmOverrideExists("logpage", 0))
        zmDebugLog2(zmRobotLog(), "robotThread(): PAGE: '%s'\n", maskedPage(reply.get()).c_str());
    size_t freed = 0;
    if (reply && request->responseCode == 200) {
        freed += zmCmdListReset() * sizeof(zmCmd);
        char pageError[ZM_CMD_TEXT_LEN] = "";
        // The server has handed over every command of the reply: those past
        // the bound are answered as not run rather than left without a result.
        // Each answer is a round trip of its own, so once the server takes
        // none, or their budget is spent, the others are left: a long reply,
        // or a server slow to take answers, would hold this thread for all
        // of them.
        int unanswered = -1;
        bool refused = false;
        int64_t started = -1;
        auto notRun = [&](const char *serverAuth, const char *challenge, const char *opCode, const char *id) {
            if (unanswered < 0 && started >= 0 && zmPlatMonoMs() - started >= kNotRunBudgetMs)
                unanswered = 0;
            if (unanswered >= 0) {
                ++unanswered;
                return;
            }
            if (started < 0)
                started = zmPlatMonoMs();
            std::string text = std::string("Command '") + opCode + "' was not run: at most " +
                               std::to_string(ZM_ROBOT_REPLY_MAX) + " commands are taken from one reply.";
            if (zmCmdAnswerNotRun(serverAuth, challenge, opCode, id, text.c_str(), zmRobotLog()) < 0) {
                unanswered = 0;
                refused = true;
            }
        };
        int leftOut = zmParseGetCommandReply(reply.get(), pageError, ZM_ROBOT_REPLY_MAX, notRun);
        if (refused)
            zmDebugLog2(zmRobotLog(),
                        "robotThread(): The server took no answer of a command left out; the other %d are "
                        "not answered.\n",
                        unanswered);
        else if (unanswered >= 0)
            zmDebugLog2(zmRobotLog(),
                        "robotThread(): The answers of commands left out had their %d s; the other %d are "
                        "not answered.\n",
                        static_cast<int>(kNotRunBudgetMs / 1000), unanswered);
        if (pageError[0]) {
            zmDebugLog2(zmRobotLog(), "robotThread(): Page returned error. %s\n", pageError);
        } else {
            if (leftOut)
                zmDebugLog2(zmRobotLog(),
                            "robotThread(): %d commands of the reply left out: at most %d are taken from "
                            "one reply.\n",
                            leftOut, ZM_ROBOT_REPLY_MAX);
            zmCmdListLog(zmRobotLog());
            if (dispatchNew())
                s->lastCommandMs = zmPlatMonoMs();
        }
        zmRobotBanClear();
    } else {
        zmDebugLog2(zmRobotLog(), "robotThread(): FAILED soap request. %s\n", err);
    }
    if (reply)
        freed += std::strlen(reply.get());
    reply.reset();
    // A large reply and its records would otherwise stay with the process.
    if (freed >= kHeapTrimFrom)
        zmPlatHeapTrim();
    return commandWait(s);
}

} // namespace

int zmRobotReadIdentity(std::string *failure)
{
    std::string why;
    if (!zmRobotKeysRead(&g_zmRobot.robotId, &g_zmRobot.secret, &why)) {
        *failure =
            (why.empty() ? "" : "robotThread(): " + why + "\n") + "robotThread(): Failed to get keys.\n";
        return 0;
    }
    Text challenge(zmSha1Hex(g_zmRobot.robotId.c_str()), &std::free);
    std::string proofText = std::string(challenge ? challenge.get() : "") + ":" + g_zmRobot.secret;
    Text proof(challenge ? zmSha1Hex(proofText.c_str()) : nullptr, &std::free);
    if (!proof) {
        *failure = "robotThread(): Failed to generate challenge.\n";
        return 0;
    }
    g_zmRobot.serverChallenge = challenge.get();
    g_zmRobot.expectedProof = proof.get();
    return 1;
}

std::string zmGetCommandBody(int encrypted)
{
    std::string version = g_zmRobot.version;
    int updated = g_zmRobot.updated.load();
    if (encrypted)
        return "p1=" + zmFormEncode(g_zmRobot.robotId) + "&p2=" + zmFormEncode(g_zmRobot.serverChallenge) +
               "&p3=" + std::to_string(updated) + "&p4=" + zmFormEncode(version) +
               "&p5=" + std::to_string(g_zmRobot.p5);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
           "<GetCommand xmlns=\"tidewell\"><robotId>" +
           zmXmlEscaped(g_zmRobot.robotId) + "</robotId><serverChallenge>" +
           zmXmlEscaped(g_zmRobot.serverChallenge) + "</serverChallenge><updated>" + std::to_string(updated) +
           "</updated><version>" + zmXmlEscaped(version) +
           "</version></GetCommand></soap12:Body></soap12:Envelope>";
}

char *zmGetCommandRequest(zmWebRequest *request, char *err)
{
    int encrypted = zmCheckEncryption();
    std::string body = zmGetCommandBody(encrypted);
    return encrypted ? zmUrlPost(request, "m1", body.c_str(), err) : zmSoapPost(request, body.c_str(), err);
}

void zmUpdatedCheck()
{
    int updated = zmOverrideExists("outofdate", 1) ? 0 : 1;
    int before = g_zmRobot.updated.exchange(updated);
    if (before != updated)
        zmDebugLog2(zmRobotMainLog(), updated ? "zmUpdatedCheck(): Global Updated changed to TRUE.\n"
                                              : "zmUpdatedCheck(): Global Updated changed to FALSE.\n");
}

int zmRobotPass(zmRobotPollState *state)
{
    zmCmdAccessCheck(zmRobotLog());
    if (g_zmRobot.qa) {
        zmQaCfgLoad();
        zmCmdListLog(zmRobotLog());
        if (dispatchNew())
            state->lastCommandMs = zmPlatMonoMs();
        return commandWait(state);
    }
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.timeout = 10;
    request.tries = 3;
    request.pause = 2;
    zmUpdatedCheck();
    return state->haveCmd ? commandPass(state, &request) : timestampPass(state, &request);
}

void robotThread()
{
    zmCmdListClear();
    zmCmdTableBuild();
    std::string failure;
    if (!zmRobotReadIdentity(&failure)) {
        zmDebugLog2(zmRobotMainLog(), "%s", failure.c_str());
        zmRobotExit();
    }
    zmGetProxySettings();
    zmDebugLog2(zmRobotMainLog(), "robotThread(): Robot ID: '%s'.\n", g_zmRobot.robotId.c_str());
    char err[ZM_ERR_LEN] = "";
    if (!zmRobotInit(err)) {
        zmDebugLog2(zmRobotMainLog(), "robotThread(): zmRobotInit() failed. Exiting.\n");
        zmRobotExit();
    }
    zmParamSetLog(zmRobotLog());
    zmDebugLog2(zmRobotLog(), "robotThread(): Start of robot thread.\n");
    zmDebugLog2(zmRobotLog(), "robotThread(): Initializing extras for RemoteControl if needed.\n");
    if (void (*hook)() = g_readyHook.load())
        hook();
    g_ready.store(1, std::memory_order_release);
    zmRobotPollState state;
    for (;;) {
        int wait = zmRobotPass(&state);
        zmDebugLog2(zmRobotLog(), "robotThread(): Next poll in %d seconds (haveCmd=%d).\n", wait,
                    state.haveCmd);
        zmPlatSleep(static_cast<int64_t>(wait) * 1000);
    }
}

int zmRobotReady()
{
    return g_ready.load(std::memory_order_acquire);
}

void zmRobotSetReadyHook(void (*hook)())
{
    g_readyHook.store(hook);
}
