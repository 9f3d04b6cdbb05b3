#include "gateway/httptunnel/gateway.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "common/cabundle.h"
#include "common/logger.h"
#include "common/wholefile.h"
#include "common/wire/wirekey.h"
#include "gateway/httptunnel/alarmmanager.h"
#include "gateway/httptunnel/home.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/monitors.h"
#include "gateway/httptunnel/traceroute.h"
#include "gateway/httptunnel/updaterjob.h"
#include "zm/platform/clock.h"
#include "zm/platform/fdlimit.h"
#include "zm/platform/sockopt.h"

namespace
{
constexpr char kModule[] = "tunnelclient";
// A failed accept (a full descriptor table, say) is tried again after this.
constexpr int64_t kAcceptPauseMs = 200;
constexpr int64_t kReconnectPauseMs = 3000;
// Connections closed over the cap are logged at most once in this time.
constexpr int64_t kRefusalLogMs = 60000;
// Descriptors an agent connection may hold: its socket, and the one its
// packets are forwarded on (a tunnel request, an updater session's link to
// the update server); and those of the rest of the gateway (logs, the
// listener, the monitors' sockets, state files).
constexpr uint64_t kDescriptorsPerAgent = 2;
constexpr uint64_t kDescriptorsOwn = 512;

// Set at load and never cleared: the listener accepts for the life of the process.
std::atomic<bool> g_accepting{true};

// A state file for the managers, written whole: a temporary file beside it,
// then renamed. A file that cannot be written is skipped.
void writeStateFile(const std::string &folder, const char *name, const std::string &text)
{
    std::string path = folder + name;
    zmWholeFileWrite(path, path + ".tmp" + std::to_string(getpid()), text);
}

std::string localTimeStamp()
{
    time_t now = zmPlatNow();
    struct tm tm {
    };
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %b %d, %Y at %H:%M:%S", &tm);
    return buf;
}

// The connections that came over the cap: closed at once, without a
// thread; a flood of them writes one line a minute (of time passed, on the
// tick count).
class OverCap
{
public:
    void refuse(ZmSocket agent, const std::string &peer, unsigned cap)
    {
        zmNetClose(agent);
        closed_++;
        const int64_t now = zmPlatMonoMs();
        if (logged_ && now - lastLogMs_ < kRefusalLogMs)
            return;
        ZM_GWLOG(kModule,
                 "Connection from %s closed at once: %u agent connections are served, the most that "
                 "GatewayMaxConnections allows; %lu closed so since this line was last written",
                 peer.c_str(), cap, closed_);
        logged_ = true;
        lastLogMs_ = now;
        closed_ = 0;
    }

private:
    bool logged_ = false;
    int64_t lastLogMs_ = 0;
    unsigned long closed_ = 0;
};

// Notes of the shared settings, once the log is open.
void logSettingNotes()
{
    for (const std::string &note : {zmWireKeysNote(), zmCaBundleNote()})
        if (!note.empty())
            ZM_GWLOG(kModule, "%s", note.c_str());
}
} // namespace

void initGateway()
{
    std::string home;
    getBaseDir(&home);
    if (home.empty())
        return;
    openProcessLog(home + "/gateway.dbg", false, gatewayLogSize());
    loadIcmpEntryPoints();
}

void runGateway(bool service)
{
    initGateway();
    if (service)
        setDisplayVersion(ZM_GW_VERSION);
    logSettingNotes();
    std::string home;
    getBaseDir(&home);
    if (home.empty()) {
        std::printf("The gateway home is not set (value pwd under HKLM\\%s): nothing is read or written, the "
                    "gateway does not listen.\n",
                    ZM_GW_KEY);
    } else {
        const std::string state = home + "/state/";
        zmPlatMakeDirs(state);
        writeStateFile(state, "gatewayid.sta", ZM_GW_FILE_ID);
        writeStateFile(state, "gatewayver.sta", ZM_GW_VERSION);
        writeStateFile(state, "startgateway.sta", localTimeStamp());
    }
    std::fflush(stdout);
    if (!zmNetStartup())
        std::printf("Error at WSAStartup()\n");
    if (runListener() == -1)
        ZM_GWLOG(kModule, "gateway.ini could not be read: the gateway does not listen");
    std::fflush(stdout);
    closeLog();
}

int runListener()
{
    GatewayConfig config;
    if (!config.read())
        return -1;
    startUpdaterReplaceJob(config);
    setMonitorFactory(std::make_shared<GatewayMonitorFactory>());
    ZM_GWLOG(kModule, "Gateway %s is starting.", ZM_GW_VERSION);
    ZM_GWDEBUG(kModule, "Gateway starting");
    ZM_GWDEBUG(kModule, "Debugging on");
    std::string note;
    const unsigned maxConnections = gatewayMaxConnections(&note);
    if (!note.empty())
        ZM_GWLOG(kModule, "%s", note.c_str());
    // A unit's soft limit (1024) would cut the agents served well below the cap.
    if (!zmPlatRaiseFileLimit(kDescriptorsPerAgent * maxConnections + kDescriptorsOwn,
                              std::to_string(maxConnections) + " agent connections", &note))
        ZM_GWLOG(kModule, "%s", note.c_str());

    ZmSocket listener = zmNetSocketTcp();
    if (!zmNetIsValid(listener)) {
        std::printf("Error at socket(): %ld\n", static_cast<long>(zmNetLastError()));
        return 1;
    }
    const int timeout = gatewaySocketTimeout();
    if (zmNetSetRecvTimeout(listener, timeout))
        ZM_GWDEBUG(kModule, "Set SO_RCVTIMEO millis: %d", timeout);
    if (zmNetSetSendTimeout(listener, timeout))
        ZM_GWDEBUG(kModule, "Set SO_SNDTIMEO millis: %d", timeout);
    if (zmNetSetDontLinger(listener))
        ZM_GWDEBUG(kModule, "Set SO_DONTLINGER millis: %d", timeout);
    if (zmNetSetReuseAddr(listener))
        ZM_GWDEBUG(kModule, "Set SO_REUSEADDR ");
    if (!zmNetBind(listener, "", config.listenPort)) {
        zmPlatSetLastError(static_cast<ZmDword>(zmNetLastError()));
        std::printf("bind() failed.\n");
        zmNetClose(listener);
        ZM_GWLOG(kModule, "bind() failed");
        logLastError();
        return 1;
    }
    if (!zmNetListenOn(listener, ZM_SOMAXCONN))
        std::printf("Error listening on socket.\n");
    std::printf("listening on port %d \n", config.listenPort);
    std::fflush(stdout);

    auto *client = new HttpClient(config);
    client->addRef();
    // Agents wait in the backlog until the server has told us about them.
    createAlarmManager(client);
    bool failing = false;
    OverCap overCap;
    while (g_accepting.load()) {
        std::string peer;
        ZmSocket agent = zmNetAcceptInheriting(listener, &peer);
        if (!zmNetIsValid(agent)) {
            if (!failing) {
                zmPlatSetLastError(static_cast<ZmDword>(zmNetLastError()));
                ZM_GWLOG(kModule, "accept() failed, trying again");
                logLastError();
            }
            failing = true;
            zmPlatSleep(kAcceptPauseMs);
            continue;
        }
        failing = false;
        if (servedConnections() >= maxConnections) {
            overCap.refuse(agent, peer, maxConnections);
            continue;
        }
        ZM_GWDEBUG(kModule, "accepting a new connection");
        client = HttpClient::followRedirects(client, kModule);
        ZM_GWDEBUG(kModule, "starting a thread to listen for client %s ", peer.c_str());
        handOverConnection(agent, peer, client, config);
        if (!client->connected()) {
            ZM_GWDEBUG(kModule, "The http client is disconected, restoring connection to main server");
            client->release();
            zmPlatSleep(kReconnectPauseMs);
            client = new HttpClient(config);
            client->addRef();
        }
    }
    client->release();
    zmNetClose(listener);
    return 0;
}
