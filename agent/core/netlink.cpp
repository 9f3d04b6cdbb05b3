#include "agent/core/netlink.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "common/base64.h"
#include "common/hostfacts.h"
#include "common/linkreply.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

zmLinkState g_zmLink;
zmMutex zmMutexHb;
std::atomic<int> g_zmFirstCheckDone{0};
std::atomic<int> g_zmPacketsToStdout{0};
zmDebugRec *zmDbgB64 = nullptr;

namespace
{
std::mutex g_agentMu;
std::string g_version = "0.0.0";
std::string g_agentType = ZM_AGENT_TYPE_DEFAULT;

std::atomic<zmPendingFakeDiagFn> g_fakeDiag{nullptr};

// The local wall clock less the boot clock when the server time offset was
// taken (or last followed); unset before the first login reply. The boot
// clock runs on through a suspend, as the wall clock and the server's do,
// so only a step of the wall clock changes the difference.
std::mutex g_clockMu;
bool g_offsetTaken = false;
int64_t g_wallLessBootMs = 0;
// A smaller change is the wall clock's own slow correction, not a step.
constexpr int64_t kClockStepMs = 2000;

void offsetTakenNow()
{
    std::lock_guard<std::mutex> g(g_clockMu);
    g_offsetTaken = true;
    g_wallLessBootMs = zmPlatNowMs() - zmPlatBootMs();
}

constexpr const char *kUpdaterService = "Kestrune Agent Updater";
constexpr const char *kAgentService = "Kestrune Agent";

// Both logs of the link that a reply's outcome goes to.
void logCommAgent(const std::string &text)
{
    zmDebugLogText(&zmDbgCommunication, text.c_str());
    zmDebugLogText(&zmDbgAgent, text.c_str());
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Replies that fail a login; the texts go to the record's error text.
int loginFails(zmComRec *rec, const std::string &text)
{
    rec->errText = text;
    return 0;
}

int redirectReply(zmComRec *rec, zmLinkState *link, const std::string &payload)
{
    if (!link->serverLink)
        return loginFails(rec, "Redirect from a LAN peer refused.\n");
    std::string address, err;
    int port = 0;
    if (!zmParseRedirect(payload, &address, &port, &err)) {
        zmDebugLogText(&zmDbgCommunication, err.c_str());
        return loginFails(rec, err);
    }
    zmComRecClose(rec);
    link->redirect = 1;
    link->redirectAddr = address;
    link->redirectPort = port;
    return 1;
}

// When the session of the last login has ended: counts it as short or
// settled, and returns the back-off pause owed before the next connect.
// A transient agent ends its sessions itself, and virtual connection mode
// keeps the connection: neither is a session the server broke.
int sessionEndPause(zmComRec *rec, zmLinkState *link)
{
    if (link->loginAtMs < 0 || rec->loggedIn)
        return 0;
    int64_t lived = (zmPlatMonoMs() - link->loginAtMs) / 1000;
    link->loginAtMs = -1;
    if (link->vcm || g_zmAgent.transient)
        return 0;
    if (lived >= ZM_SESSION_SETTLED_SECONDS) {
        link->shortSessions = 0;
        return 0;
    }
    link->shortSessions++;
    int pause = zmBackoffSeconds(link->shortSessions);
    if (pause > 0)
        zmDebugLog(&zmDbgCommunication,
                   "zmGetConnectionWrapper(): %d sessions in a row ended within %d seconds of their login. "
                   "Adding %d second delay.\n",
                   link->shortSessions, ZM_SESSION_SETTLED_SECONDS, pause);
    return pause;
}

int timestampReply(zmComRec *rec, zmLinkState *link, const std::string &payload, int verbose)
{
    if (payload.empty())
        return loginFails(rec, "zmSendLogin(): Error: Server did not give a timestamp.\n");
    if (!link->serverLink)
        return 1;
    time_t server = kaStringToEPOCH(payload.c_str(), -1);
    if (server <= 1) {
        // A stamp that does not convert would shift every data point by
        // decades; the last good offset stays.
        zmDebugLog(&zmDbgCommunication,
                   "zmSendLogin(): Server timestamp '%s' is not a time; time difference stays '%d'.\n",
                   payload.c_str(), zmServerTimeOffsetGet());
        return 1;
    }
    long diff = static_cast<long>(server - zmPlatNow());
    zmServerTimeOffsetSet(static_cast<int>(diff));
    offsetTakenNow();
    if (verbose) {
        char line[512];
        std::snprintf(line, sizeof line, "zmSendLogin(): Server timestamp is '%s'.\n", payload.c_str());
        logCommAgent(line);
        std::snprintf(line, sizeof line,
                      "zmSendLogin(): Time difference between server and localhost is '%ld'.\n", diff);
        logCommAgent(line);
    }
    return 1;
}
} // namespace

void zmLinkInit()
{
    zmMutexInit(&zmMutexHb, "hb");
    g_zmLink = zmLinkState();
    std::lock_guard<std::mutex> g(g_clockMu);
    g_offsetTaken = false;
}

void zmServerTimeFollowClock()
{
    std::lock_guard<std::mutex> g(g_clockMu);
    if (!g_offsetTaken)
        return;
    int64_t step = zmPlatNowMs() - zmPlatBootMs() - g_wallLessBootMs;
    if (step > -kClockStepMs && step < kClockStepMs)
        return;
    // The server's clock went on with the boot clock; only the local one stepped.
    int64_t seconds = (step + (step < 0 ? -500 : 500)) / 1000;
    g_wallLessBootMs += seconds * 1000;
    int offset = static_cast<int>(zmServerTimeOffsetGet() - seconds);
    zmServerTimeOffsetSet(offset);
    zmDebugLog(&zmDbgCommunication,
               "zmServerTimeFollowClock(): The local clock moved by %lld seconds; time difference between "
               "server and localhost is now '%d'.\n",
               static_cast<long long>(seconds), offset);
}

void zmLoginSetAgent(const std::string &version, const std::string &agentType)
{
    std::lock_guard<std::mutex> g(g_agentMu);
    g_version = version;
    g_agentType = agentType;
}

// --- connect and close -------------------------------------------------------

int socketConnect(zmComRec *rec)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        ZmSocket s = ZM_INVALID_SOCKET;
        if (zmSocketConnectAttempt(rec->serverAddr.c_str(), rec->port, ".", &s, &rec->errText)) {
            rec->sock = s;
            // A reply is then waited for and read in one receive.
            rec->replyTimedSock = zmSocketSetReplyTimeout(s) ? s : -1;
            return 1;
        }
        rec->sock = s;
        zmComRecClose(rec);
    }
    return 0;
}

void zmComRecClose(zmComRec *rec)
{
    ZmSocket s = rec->sock;
    zmSocketClose(&s);
    rec->sock = ZM_INVALID_SOCKET;
    rec->replyTimedSock = -1;
    rec->loggedIn = 0;
}

int zmSendCloseNotice(ZmSocket sock)
{
    std::string err;
    return zmSocketWriteFrame(sock, 'X', nullptr, 0, &err);
}

int zmGetConnection(zmComRec *rec)
{
    zmLinkState *link = &g_zmLink;
    if (!link->localIpRead) {
        std::string ips;
        zmLocalIpText(&ips);
        std::string line = "zmGetConnection(): Local IP Address: '" + ips + "'\n";
        logCommAgent(line);
        link->localIpRead = 1;
    }
    if (zmNetIsValid(rec->sock))
        return 1;
    rec->errText.clear();
    if (socketConnect(rec)) {
        zmDebugLog(&zmDbgCommunication, "zmGetConnection(): Connection established to %s:%d. fd=%d.\n",
                   rec->serverAddr.c_str(), rec->port, rec->sock);
        link->reresolveCount = 0;
        return 1;
    }
    zmDebugLog(&zmDbgCommunication, "zmGetConnection(): socketConnect() failed. %s\n", rec->errText.c_str());
    rec->sock = ZM_INVALID_SOCKET;
    if (++link->reresolveCount > 5) {
        char err[ZM_ERR_LEN] = "";
        if (!zmIsDottedQuad(rec->server.c_str(), err)) {
            zmDebugLog(&zmDbgCommunication,
                       "zmGetConnection(): Too many failed connects. Trying to re-resolve server '%s'\n",
                       rec->server.c_str());
            char address[64] = "";
            if (zmResolveHost(rec->server.c_str(), address, err)) {
                rec->serverAddr = address;
                link->lastResolved = address;
                zmDebugLog(&zmDbgCommunication, "zmGetConnection(): '%s' resolves to ip address %s.\n",
                           rec->server.c_str(), address);
            } else {
                // The last good address stays in the record.
                zmDebugLog(&zmDbgCommunication, "zmGetConnection(): '%s' does not resolves to an ip address.",
                           rec->server.c_str());
            }
        }
        link->reresolveCount = 0;
    }
    return 0;
}

// --- login -----------------------------------------------------------------

int zmLoginPayload(const zmComRec &rec, std::string *payload, std::string *err)
{
    if (rec.clientId.empty() || rec.password.size() != 2 * rec.clientId.size()) {
        *err = "zmSendLogin(): The session password does not match the client id.\n";
        return 0;
    }
    std::string version, type;
    {
        std::lock_guard<std::mutex> g(g_agentMu);
        version = g_version;
        type = g_agentType;
    }
    std::string customer = g_zmAgent.customerId.empty() ? "UNKNOWN" : g_zmAgent.customerId;
    std::string p = "9C";
    for (const std::string &field : {rec.clientId, upper(g_zmAgent.varId), upper(customer), version, type}) {
        p += field;
        p += '\0';
    }
    p.append(rec.password.begin(), rec.password.end());
    if (p.size() >= ZM_FRAME_CHUNK) {
        // A reader would take a full frame as the start of a chained message.
        *err = "zmSendLogin(): The login does not fit one frame.\n";
        return 0;
    }
    *payload = std::move(p);
    return 1;
}

int zmSendLogin(zmComRec *rec, int verbose, zmLinkState *link)
{
    link->lastReply = 0;
    std::string payload;
    if (!zmLoginPayload(*rec, &payload, &rec->errText))
        return 0;
    if (link->serverLink && zmDbgB64) {
        // The password field is left out: the log must not hold it.
        size_t shown = payload.size() - rec->password.size();
        char *b64 =
            zmBase64Encode(reinterpret_cast<const unsigned char *>(payload.data()), static_cast<int>(shown));
        zmDebugLog(&zmDbgB64, "Login:\n%s\n", b64 ? b64 : "");
        zmFreeMemory(b64);
    }
    if (!zmSocketWriteFrame(rec->sock, 'L', payload.data(), payload.size(), &rec->errText))
        return 0;
    char cmd = 0;
    std::string reply;
    if (!zmSocketRead(rec->sock, &cmd, &reply, &rec->errText))
        return 0;
    link->lastReply = cmd;

    int ok = 0;
    switch (cmd) {
    case 'B':
        ok = timestampReply(rec, link, reply, verbose);
        break;
    case 'E':
        if (verbose)
            zmDebugLog(&zmDbgCommunication, "zmSendLogin(): ERROR: '\n%s'\n", reply.c_str());
        ok = loginFails(rec, reply.empty() ? "Login refused.\n" : reply);
        break;
    case 'X':
        zmDebugLog(&zmDbgCommunication, "Backend asked us to close our connection.\n");
        ok = loginFails(rec, "X from Backend.");
        break;
    case 'j':
    case 'J':
        if (!link->serverLink) {
            ok = loginFails(rec, "Shutdown request from a LAN peer refused.\n");
            break;
        }
        zmShutdownRequested(cmd == 'J');
    case 'w':
        ok = 1;
        break;
    case '*':
        if (link->serverLink)
            zmServerBusy(reply, link);
        ok = loginFails(rec, "Server Busy.\n");
        break;
    case '^':
        ok = redirectReply(rec, link, reply);
        break;
    default:
        if (verbose) {
            zmDebugLog(&zmDbgCommunication, "zmSendLogin(): UNKNOWN RETURN CMD: '%c'\n", cmd);
            ok = loginFails(rec, "Unknown reply to the login.\n");
        } else {
            ok = 1;
        }
    }
    if (link->serverLink)
        zmLinkSetVcm(rec, link, cmd == 'w', "zmSendLogin");
    return ok;
}

int zmRedirect(zmComRec *rec)
{
    zmLinkState *link = &g_zmLink;
    std::string savedAddr = rec->serverAddr;
    int savedPort = rec->port;
    rec->serverAddr = link->redirectAddr;
    rec->port = link->redirectPort;
    int ok = 0;
    for (int hops = 1; link->redirect; hops++) {
        link->redirect = 0;
        if (hops > ZM_REDIRECT_MAX_HOPS) {
            zmDebugLog(&zmDbgCommunication, "zmRedirect(): Too many redirects (%d). Giving up.\n",
                       ZM_REDIRECT_MAX_HOPS);
            rec->errText = "Too many redirects.";
            break;
        }
        if (zmNetIsValid(rec->sock)) {
            zmDebugLog(&zmDbgCommunication,
                       "zmRedirect(): Connection already established. Cannot redirect.\n");
            break;
        }
        if (!socketConnect(rec)) {
            zmDebugLog(&zmDbgCommunication, "zmRedirect(): socketConnect() failed. %s\n",
                       rec->errText.c_str());
            break;
        }
        zmDebugLog(&zmDbgCommunication, "zmRedirect(): Connection established to %s:%d. fd=%d.\n",
                   rec->serverAddr.c_str(), rec->port, rec->sock);
        zmDebugLog(&zmDbgCommunication, "zmRedirect(): Sending login information.\n");
        if (!zmSendLogin(rec, 1, link)) {
            zmDebugLog(&zmDbgCommunication, "zmRedirect(): zmSendLogin() failed. %s\n", rec->errText.c_str());
            zmLinkDrop(rec, link);
            break;
        }
        if (link->redirect) {
            zmDebugLog(&zmDbgCommunication, "zmRedirect(): Redirect requested to %s:%d.\n",
                       link->redirectAddr.c_str(), link->redirectPort);
            rec->serverAddr = link->redirectAddr;
            rec->port = link->redirectPort;
            continue;
        }
        zmDebugLog(&zmDbgCommunication, "zmRedirect(): Login successful.\n");
        ok = 1;
    }
    link->redirect = 0;
    rec->serverAddr = savedAddr;
    rec->port = savedPort;
    return ok;
}

// --- the wrapper -------------------------------------------------------------

void zmGetConnectionWrapper()
{
    zmComRec *rec = &g_zmComRec;
    zmLinkState *link = &g_zmLink;
    if (zmServerBusyNow(link))
        return;
    if (g_zmPacketsToStdout.load()) {
        g_zmFirstCheckDone = 1;
        return;
    }
    zmMutexLock(&zmMutexHb, "zmGetConnectionWrapper");
    if (int pause = sessionEndPause(rec, link)) {
        zmMutexUnlock(&zmMutexHb, "zmGetConnectionWrapper");
        zmPlatSleep(int64_t(pause) * 1000);
        return;
    }
    if (!zmNetIsValid(rec->sock)) {
        zmDebugLog(&zmDbgCommunication, "getConnectionWrapper(): Attempting to connect to %s:%d.\n",
                   rec->serverAddr.c_str(), rec->port);
        if (zmGetConnection(rec))
            link->connectFailures = 0;
        else
            link->connectFailures++;
    } else {
        link->connectFailures = 0;
    }

    auto loginFailed = [&]() {
        zmDebugLog(&zmDbgCommunication, "zmGetConnectionWrapper(): zmSendLogin() failed. %s\n",
                   rec->errText.c_str());
        if (zmNetIsValid(rec->sock))
            zmLinkDrop(rec, link);
        rec->loggedIn = 0;
        link->loginFailures++;
    };
    auto loggedIn = [&]() {
        zmDebugLog(&zmDbgCommunication, "zmGetConnectionWrapper(): Login successful.\n");
        rec->loggedIn = 1;
        link->loginFailures = 0;
        link->loginAtMs = zmPlatMonoMs();
    };
    auto inVcm = [&]() {
        zmDebugLog(&zmDbgCommunication, "zmGetConnectionWrapper(): In virtual connection mode.\n");
        rec->loggedIn = 0;
        link->loginFailures++;
    };

    if (zmNetIsValid(rec->sock) && !rec->loggedIn) {
        zmDebugLog(&zmDbgCommunication, "zmGetConnectionWrapper(): Sending login information.\n");
        rec->errText.clear();
        if (!zmSendLogin(rec, 1, link)) {
            loginFailed();
        } else if (link->redirect) {
            zmDebugLog(&zmDbgCommunication, "zmGetConnectionWrapper(): Redirect requested to %s:%d.\n",
                       link->redirectAddr.c_str(), link->redirectPort);
            if (!zmRedirect(rec))
                loginFailed();
            else if (link->vcm)
                inVcm(); // the target answered 'w': not logged in
            else
                loggedIn();
        } else if (link->vcm) {
            inVcm();
        } else {
            loggedIn();
        }
    }

    int pause = 0;
    if (link->connectFailures >= 1) {
        pause = zmBackoffSeconds(link->connectFailures);
        if (pause > 0)
            zmDebugLog(
                &zmDbgCommunication,
                "zmGetConnectionWrapper(): Too many unsuccessful connection attempts. Adding %d second "
                "delay.\n",
                pause);
    } else if (link->loginFailures >= 1) {
        pause = zmBackoffSeconds(link->loginFailures);
        if (pause > 0)
            zmDebugLog(
                &zmDbgCommunication,
                "zmGetConnectionWrapper(): Too many unsuccessful login attempts. Adding %d second delay.\n",
                pause);
    }
    zmMutexUnlock(&zmMutexHb, "zmGetConnectionWrapper");
    zmPlatSleep(int64_t(pause) * 1000);
}

// --- pacing and the busy wait ----------------------------------------------------

void zmBackoffSeed(unsigned seed)
{
    zmRandomSeed(seed);
}

int zmBackoffSeconds(int failures)
{
    if (failures < 2)
        return 0;
    if (failures == 2)
        return zmRandomBetween(1, 5);
    if (failures == 3)
        return zmRandomBetween(5, 15);
    return zmRandomBetween(15, 30);
}

void zmServerBusy(const std::string &payload, zmLinkState *link)
{
    // A reply without a number still asks for a pause: the shortest one.
    int wait = zmBusyWaitSeconds(payload, 1);
    zmDebugLog(&zmDbgCommunication, "NetServer is busy, asking us to wait: %d seconds.\n", wait);
    zmDebugLog(&zmDbgData, "NetServer is busy, asking us to wait: %d seconds.\n", wait);
    link->busyUntil = zmPlatNow() + static_cast<time_t>(wait);
}

int zmServerBusyNow(const zmLinkState *link)
{
    return link->busyUntil > 0 && zmPlatNow() < link->busyUntil;
}

void zmLinkSetVcm(zmComRec *rec, zmLinkState *link, int on, const char *who)
{
    if (!link->serverLink)
        return;
    if (on) {
        if (!link->vcm)
            zmDebugLog(&zmDbgCommunication, "%s(): ENTERING VIRTUAL CONNECTION MODE.\n", who);
        link->vcm = 1;
        rec->loggedIn = 0;
    } else {
        link->vcm = 0;
    }
}

int zmLinkUsable(const zmComRec *rec, const zmLinkState *link)
{
    return zmNetIsValid(rec->sock) && (rec->loggedIn || link->vcm);
}

int zmLinkNoCloseNotice(const zmLinkState *link)
{
    return link->lastReply == 'X' || link->lastReply == '*';
}

void zmLinkDrop(zmComRec *rec, zmLinkState *link)
{
    if (!zmLinkNoCloseNotice(link) && zmNetIsValid(rec->sock))
        zmSendCloseNotice(rec->sock);
    zmComRecClose(rec);
}

void zmLinkSetPendingFakeDiag(zmPendingFakeDiagFn fn)
{
    g_fakeDiag = fn;
}

void zmSendPendingFakeDiag(const char *caller)
{
    if (zmPendingFakeDiagFn fn = g_fakeDiag.load())
        fn(caller);
}

int zmSendPendingFakeDiagFirst(const char *caller, zmComRec *rec)
{
    zmSendPendingFakeDiag(caller);
    if (!zmServerBusyNow(&g_zmLink))
        return 1;
    g_zmLink.lastReply = '*';
    rec->errText = "Server Busy.\n";
    return 0;
}

// --- shutdown ----------------------------------------------------------------

void zmShutdownRequested(int disable)
{
    zmDebugLog(&zmDbgCommunication,
               disable ? "zmShutdownRequested(): NetServer requested that this agent and its "
                         "updater be shutdown and disabled.\n"
                       : "zmShutdownRequested(): NetServer requested that this agent and its "
                         "updater be shutdown.\n");
    zmDebugLog(&zmDbgCommunication, "zmShutdownRequested(): Stopping Kestrune Agent Updater.\n");
    zmPlatSleep(5000);
    zmServiceStop(kUpdaterService);
    zmPlatSleep(5000);
    if (disable) {
        std::string reason;
        zmDebugLog(&zmDbgCommunication,
                   "zmShutdownRequested(): Disabling the Kestrune Agent Updater Service.\n");
        if (!zmServiceSetStartType(kUpdaterService, "disabled", &reason))
            zmDebugLog(&zmDbgCommunication, "zmShutdownRequested(): FAILED. Reason:\n%s", reason.c_str());
        zmDebugLog(&zmDbgCommunication, "zmShutdownRequested(): Disabling the Kestrune Agent Service.\n");
        if (!zmServiceSetStartType(kAgentService, "disabled", &reason))
            zmDebugLog(&zmDbgCommunication, "zmShutdownRequested(): FAILED. Reason:\n%s", reason.c_str());
    }
    zmDebugLog(&zmDbgCommunication, "zmShutdownRequested(): Stopping Kestrune Agent.\n");
    std::fflush(nullptr);
    // The other threads are still running: end at once, without running
    // destructors under their feet.
    std::_Exit(0);
}
