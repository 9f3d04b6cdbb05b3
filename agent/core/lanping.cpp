#include "agent/core/lanping.h"

#include <memory>
#include <thread>

#include "agent/core/cfgcheck.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/slotpool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"

zmDebugRec *zmDbgLanPing = nullptr;
zmMutex zmMutexAgentPing;

// Its busy flag is its slot's in g_slots, under whose lock the dispatcher
// writes the socket and the peer.
struct zmLanPingWorker {
    int number = 0;
    ZmSocket sock = ZM_INVALID_SOCKET; // written by the dispatcher while idle
    std::thread thread;
    zmDebugRec *log = nullptr;
    std::string peer;
    std::string clientId;
};

namespace
{
std::vector<std::unique_ptr<zmLanPingWorker>> g_pool; // changed under g_slots' lock
ZmSlotPool g_slots;
std::atomic<int> g_workerCounter{0};
std::atomic<int> g_stop{0};
std::atomic<int> g_idleMs{ZM_LANPING_IDLE_MS_DEFAULT};
ZmSocket g_listener = ZM_INVALID_SOCKET;
int g_poolSize = 0;
std::thread g_acceptThread;

constexpr int kWaitSliceMs = 200;
const char *const kPeerClosed = "Socket gracefully shutdown on remote end.";

int writeFrame(ZmSocket sock, char command, const std::string &payload, std::string *err)
{
    return zmSocketWriteMessage(sock, command, payload.data(), payload.size(), err);
}

void closeClient(zmLanPingWorker *w)
{
    if (zmNetIsValid(w->sock)) {
        zmNetShutdown(w->sock);
        zmNetClose(w->sock);
    }
    w->sock = ZM_INVALID_SOCKET;
}

// One connection, until the client or an error ends it.
void serveClient(zmLanPingWorker *w)
{
    zmLanPingConn conn;
    w->clientId.clear();
    int64_t last = zmPlatMonoMs();
    while (!g_stop.load()) {
        int64_t left = g_idleMs.load() - (zmPlatMonoMs() - last);
        if (left <= 0) {
            zmDebugLog(&w->log, "[%s] No request for %d ms. Closing socket to client.\n", w->peer.c_str(),
                       g_idleMs.load());
            break;
        }
        int ready = zmNetWaitReadable(w->sock, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
        if (ready < 0) {
            zmDebugLog(&w->log, "[%s] Error in Event Select. Closing socket to client.\n", w->peer.c_str());
            break;
        }
        if (ready == 0)
            continue;
        char cmd = 0;
        std::string payload, err;
        if (!zmSocketRead(w->sock, &cmd, &payload, &err)) {
            if (err == kPeerClosed)
                zmDebugLog(&w->log, "[%s] Client terminated socket. Closing on our end.\n",
                           w->clientId.c_str());
            else
                zmDebugLog(&w->log, "[%s] szmSocketRead failed. Error: '%s'. Closing socket to client.\n",
                           w->peer.c_str(), err.c_str());
            break;
        }
        last = zmPlatMonoMs();
        zmLanPingHandle(w, cmd, payload, &err, &conn);
    }
    closeClient(w);
}

void acceptLoop()
{
    while (!g_stop.load()) {
        int ready = zmNetWaitReadable(g_listener, kWaitSliceMs);
        if (ready == 0)
            continue;
        std::string address;
        int port = 0;
        ZmSocket s = ready > 0 ? zmNetAccept(g_listener, &address, &port) : ZM_INVALID_SOCKET;
        if (g_stop.load()) {
            if (zmNetIsValid(s))
                zmNetClose(s);
            break;
        }
        if (!zmNetIsValid(s)) {
            zmDebugLog(&zmDbgLanPing, "accept() failed: %d.\n", zmNetLastError());
            zmPlatSleep(1000); // a listener that keeps failing must not spin
            continue;
        }
        std::string peer = address + ":" + std::to_string(port);
        zmDebugLog(&zmDbgLanPing, "Accepted client: %s\n", peer.c_str());
        if (!zmLanPingDispatch(g_poolSize, s, peer)) {
            zmDebugLog(&zmDbgLanPing, "Too many connections. Closing requested socket.\n");
            zmNetShutdown(s);
            zmNetClose(s);
        }
    }
}

// Listener and pool; the accept loop is the caller's.
int serverOpen(int port, int size, int *boundPort, std::string *err)
{
    g_stop = 0;
    int step = 0;
    ZmSocket s = zmNetListenSteps("", port, 5, &step);
    if (!zmNetIsValid(s)) {
        std::string code = std::to_string(zmNetLastError());
        *err = step == ZM_NET_LISTEN_SOCKET   ? "socket() failed with error " + code + "\n"
               : step == ZM_NET_LISTEN_LISTEN ? "listen() failed: " + code + "\n"
                                              : "bind() failed with error " + code + "\n";
        return 0;
    }
    if (!TheadPoolCreate(size, err)) {
        *err = "TheadPoolCreate() failed. Emsg: '" + *err + "'\n";
        zmNetClose(s);
        return 0;
    }
    g_listener = s;
    g_poolSize = size;
    if (boundPort)
        *boundPort = zmNetLocalPort(s);
    return 1;
}
} // namespace

// --- server ------------------------------------------------------------------

void zmLanPingSetIdleMs(int ms)
{
    g_idleMs = ms;
}

int TheadPoolCreate(int size, std::string *err)
{
    for (int i = 0; i < size; i++) {
        auto w = std::make_unique<zmLanPingWorker>();
        w->number = g_workerCounter++;
        std::string name = "lanPingThread" + std::to_string(w->number) + ".dbg";
        zmDebugRecAllocate(name.c_str(), &w->log);
        zmDebugOpen(&w->log, 1);
        zmDebugLog(&w->log, "Start of Lan Ping Thread %d.\n", w->number);
        zmLanPingWorker *raw = w.get();
        g_slots.locked([&] { g_pool.push_back(std::move(w)); });
        int index = g_slots.add();
        try {
            raw->thread = std::thread(lanPingThread, index);
        } catch (const std::system_error &e) {
            *err = "CreateThread() failed: " + std::to_string(e.code().value()) + "\n";
            return 0;
        }
    }
    return 1;
}

int zmLanPingDispatch(int size, ZmSocket sock, const std::string &peer)
{
    int number = 0;
    if (g_slots.handOut(size, [&](int i) {
            zmLanPingWorker *w = g_pool[i].get();
            w->sock = sock;
            w->peer = peer.substr(0, 255);
            number = w->number;
        }) < 0)
        return 0;
    zmDebugLog(&zmDbgLanPing, "Dispatching to thread %d.\n", number);
    return 1;
}

void lanPingThread(int index)
{
    zmLanPingWorker *w = nullptr;
    g_slots.locked([&] { w = g_pool[static_cast<size_t>(index)].get(); });
    // A connection handed over before a stop is closed at once by serveClient.
    while (g_slots.wait(index)) {
        serveClient(w);
        g_slots.release(index, nullptr);
    }
}

int zmLanPingServerStart(int port, int size, int *boundPort, std::string *err)
{
    if (!serverOpen(port, size, boundPort, err))
        return 0;
    g_acceptThread = std::thread(acceptLoop);
    return 1;
}

void zmLanPingServerStop()
{
    g_stop = 1;
    if (g_acceptThread.joinable())
        g_acceptThread.join();
    g_slots.stop();
    for (auto &w : g_pool) {
        if (w->thread.joinable())
            w->thread.join();
        zmDebugRecFree(&w->log);
    }
    g_pool.clear();
    g_slots.clear();
    if (zmNetIsValid(g_listener))
        zmNetClose(g_listener);
    g_listener = ZM_INVALID_SOCKET;
    g_poolSize = 0;
}

void lanPingServerThread(std::function<int()> warmUpDone)
{
    zmDebugRecAllocate("lanping.dbg", &zmDbgLanPing);
    zmDebugOpen(&zmDbgLanPing, 1);
    zmDebugLog(&zmDbgLanPing, "Start of Lan Ping Server Thread.\n");
    while (warmUpDone && !warmUpDone())
        zmPlatSleep(1000);
    const zmAgentPools pools = zmAgentPoolsInForce();
    int port = pools.lanPingPort, size = pools.lanPingThreads;
    if (port < 1 || port > 65535 || size < 1) {
        zmDebugLog(
            &zmDbgLanPing,
            "lanPingServerThread(): LAN ping port (Pi) %d or pool size (Si) %d is not set. The LAN ping "
            "server does not start.\n",
            port, size);
        return;
    }
    std::string err;
    if (!serverOpen(port, size, nullptr, &err)) {
        zmDebugLogText(&zmDbgLanPing, err.c_str());
        return;
    }
    acceptLoop();
}

int zmSendSuccess(ZmSocket sock, std::string *err)
{
    return writeFrame(sock, 'O', "Success", err);
}

int zmSendOk(ZmSocket sock, std::string *err)
{
    return writeFrame(sock, 'O', "", err);
}

int zmSendError(ZmSocket sock, const std::string &text)
{
    std::string err;
    return writeFrame(sock, 'E', text, &err);
}

int zmCheckLoginPacket(ZmSocket sock, const std::string &payload, std::string *clientId, std::string *err)
{
    if (payload.empty()) {
        *err = "Packet was empty";
        return 0;
    }
    if (payload.size() <= 4) {
        *err = "Packet was invalid";
        return 0;
    }
    // The reader has made the field separators line feeds; a trailing one
    // adds no field.
    std::vector<std::string> lines = zmLines(payload, zmLineEnd::None);
    if (payload[0] != '9' || payload[1] != 'C' || lines.size() != 6 || lines[0].size() <= 2) {
        *err = "Invalid protocol";
        zmSendError(sock, *err);
        return 0;
    }
    std::string id = lines[0].substr(2);
    if (lines[5] != id + id) {
        *err = "Password invalid";
        zmSendError(sock, *err);
        return 0;
    }
    std::string werr;
    if (!zmSendOk(sock, &werr)) {
        *err = "ACK FAILED. Error: '" + werr + "'";
        return 0;
    }
    // Only the worker's log lines show it: held to their 255 bytes, cut at a
    // character boundary.
    *clientId = id.substr(0, zmUtf8Fit(id, 255));
    return 1;
}

int zmLanPingReply(zmLanPingWorker *worker)
{
    std::string err;
    if (zmSendOk(worker->sock, &err)) {
        zmDebugLog(&worker->log, "Responding to Agent Lan Ping was successful.\n");
        return 1;
    }
    zmDebugLog(&worker->log, "Responding to Agent Lan Ping FAILED. Error: '%s'\n", err.c_str());
    return 0;
}

int zmLanPingHandle(zmLanPingWorker *w, char command, const std::string &payload, std::string *err,
                    zmLanPingConn *conn)
{
    switch (command) {
    case '!':
        return zmSendSuccess(w->sock, err);
    case 'L': {
        std::string id;
        conn->loggedIn = zmCheckLoginPacket(w->sock, payload, &id, err);
        if (conn->loggedIn) {
            w->clientId = id;
            zmDebugLog(&w->log, "[%s] Login successful [%s].\n", w->peer.c_str(), id.c_str());
        } else {
            zmDebugLog(&w->log, "[%s] Login FAILED. Error: '%s'\n", w->peer.c_str(), err->c_str());
        }
        return conn->loggedIn;
    }
    case 'p':
        if (conn->loggedIn)
            return zmLanPingReply(w);
        zmDebugLog(&w->log, "[%s] Client not logged in yet. Cannot do proto '%c'.", w->clientId.c_str(), 'p');
        return 0;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown cmdCode: %c", command);
        return zmSendError(w->sock, text);
    }
    }
}

// --- client ------------------------------------------------------------------

void zmAgentPingRecInit(zmAgentPingClient *client, const std::string &clientId)
{
    client->rec = zmComRec();
    client->rec.clientId = clientId;
    std::string pwd = clientId + clientId;
    client->rec.password.assign(pwd.begin(), pwd.end());
    client->link = zmLinkState();
    client->link.serverLink = 0;
}

void zmGetConnectionForAgentPing(zmComRec *rec, zmLinkState *link)
{
    if (zmNetIsValid(rec->sock))
        return;
    if (!socketConnect(rec)) {
        rec->errText = "socketConnect() failed. " + rec->errText + "\n";
        return;
    }
    if (!zmSendLogin(rec, 0, link)) {
        rec->errText = "zmSendLogin() failed. " + rec->errText + "\n";
        zmComRecClose(rec);
    }
}

int zmSendPingAgent(zmComRec *rec, int logSel)
{
    zmDebugRec **log = logSel ? &zmDbgAgentPing : nullptr;
    auto note = [&](const char *fmt, auto... args) {
        if (log)
            zmDebugLog(log, fmt, args...);
    };
    int64_t start = zmPlatMonoMs();
    if (!zmSocketWriteFrame(rec->sock, 'p', nullptr, 0, &rec->errText))
        return -1;
    note("SENDING AGENT PING PKT to '%s'.\n", rec->serverAddr.c_str());
    char cmd = 0;
    std::string payload;
    if (!zmSocketRead(rec->sock, &cmd, &payload, &rec->errText))
        return -1;
    int64_t end = zmPlatMonoMs();
    note("Agent Ping Returned:\n   cmd: %c\n   len: %d\n", cmd, int(payload.size()));
    switch (cmd) {
    case 'O':
    case 'w':
        return static_cast<int>(end - start);
    case 'E':
        note("zmSendAgentPing(): ERROR: '\n%s'\n", payload.c_str());
        rec->errText = payload.empty() ? "Ping refused." : payload;
        return -1;
    case '*':
        // Another agent's busy reply concerns only this ping.
        rec->errText = "Server Busy.";
        return -1;
    default:
        note("zmSendPingAgent(): UNKNOWN RETURN CMD: '%c'\n", cmd);
        rec->errText = "Unknown reply to the agent ping.";
        return -1;
    }
}

void zmAgentPingRound(const zmAgentPingHooks &hooks, zmAgentPingClient *client)
{
    if (hooks.rebootHoldOff && hooks.rebootHoldOff())
        return;
    // The round's state is its own; the hooks take "agentPing" for each look
    // at the records, never across a peer's answer, which the all-clear of
    // the communication thread would wait for.
    zmComRec *rec = &client->rec;
    if (hooks.enabled && hooks.enabled()) {
        client->wasEnabled = 1;
        int rate = hooks.rate ? hooks.rate() : 0;
        time_t now = zmPlatNow();
        bool isDue = zmComDue(client->due, now, client->prev, rate);
        if (g_zmPacketsToStdout.load()) {
            if (isDue)
                client->due = zmTimeAddSeconds(now, rate);
        } else if (rate >= 1 && isDue) {
            std::vector<zmAgentPingPeer> peers = hooks.peers ? hooks.peers() : std::vector<zmAgentPingPeer>();
            int walked = 0;
            for (const zmAgentPingPeer &peer : peers) {
                if (++walked > ZM_AGENT_PING_MAX_PEERS) {
                    zmDebugLog(&zmDbgAgentPing,
                               "agentPingThread(): Reached the max number of servers to ping (%d).\n",
                               ZM_AGENT_PING_MAX_PEERS);
                    zmDebugLog(&zmDbgAgentPing, "agentPingThread(): Skipping rest of list\n");
                    break;
                }
                if (!peer.active) {
                    if (hooks.inactive)
                        hooks.inactive(peer);
                    continue;
                }
                rec->server = peer.name;
                rec->serverAddr = peer.address;
                rec->port = peer.port;
                rec->errText.clear();
                zmGetConnectionForAgentPing(rec, &client->link);
                if (!rec->errText.empty()) {
                    zmDebugLog(&zmDbgAgentPing,
                               "agentPingThread(): zmGetConnectionForAgentPing() failed to %s (%s:%d). %s\n",
                               peer.name.c_str(), peer.address.c_str(), peer.port, rec->errText.c_str());
                    continue;
                }
                int ms = zmSendPingAgent(rec, 1);
                zmComRecClose(rec);
                if (ms == -1) {
                    zmDebugLog(&zmDbgAgentPing,
                               "agentPingThread(): zmSendAgentPing() failed to %s (%s:%d). %s\n",
                               peer.name.c_str(), peer.address.c_str(), peer.port, rec->errText.c_str());
                    continue;
                }
                zmDebugLog(&zmDbgAgentPing,
                           "agentPingThread(): Agent Ping sent successfully to %s (%s:%d). Time: %d (ms)\n",
                           peer.name.c_str(), peer.address.c_str(), peer.port, ms);
                if (hooks.sample && hooks.sample(peer, ms))
                    zmDebugLog(&zmDbgAgentPing, "agentPingThread(): Creating Agent Ping Alarm.\n");
            }
            client->due = zmTimeAddSeconds(now, rate);
        }
        client->prev = now;
    } else if (client->wasEnabled) {
        if (hooks.clearAll)
            hooks.clearAll();
        client->wasEnabled = 0;
    }
}

void agentPingThread(zmAgentPingHooks hooks)
{
    while (hooks.warmUpDone && !hooks.warmUpDone())
        zmPlatSleep(1000);
    zmMutexInit(&zmMutexAgentPing, "agentPing");
    zmAgentPingClient client;
    zmAgentPingRecInit(&client, g_zmAgent.clientId);
    for (;;) {
        zmAgentPingRound(hooks, &client);
        zmPlatSleep(1000);
    }
}
