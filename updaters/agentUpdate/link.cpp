#include "updaters/agentUpdate/link.h"

#include <cstdlib>
#include <cstring>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/linkreply.h"
#include "common/log.h"
#include "common/password.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "updaters/core/runtime.h"
#include "zm/platform/clock.h"

zmDebugRec *zmDbgUpdate = nullptr, *zmDbgUpdateErrors = nullptr;
zmUpdLinkState g_zmUpdLink;

namespace
{
std::string localIps()
{
    std::string err, out;
    for (const std::string &a : zmGetLocalIps(&err))
        out += (out.empty() ? "" : ";") + a;
    return out;
}

int socketConnect(zmUpdaterComRec *rec)
{
    ZmSocket s = ZM_INVALID_SOCKET;
    std::string detail;
    if (zmSocketConnectAttempt(rec->ipAddr.c_str(), rec->conn.port, ".", &s, &detail)) {
        rec->sock = s;
        return 1;
    }
    if (zmNetIsValid(s))
        zmNetClose(s);
    rec->sock = ZM_INVALID_SOCKET;
    char buf[300];
    std::snprintf(buf, sizeof buf, "Error in connecting to %s:%d.", rec->ipAddr.c_str(), rec->conn.port);
    rec->err = buf;
    return 0;
}

void reresolve(zmUpdaterComRec *rec)
{
    std::string now = localIps();
    if (now == g_zmUpdLink.localIps)
        return;
    zmDebugLog(&zmDbgUpdate, "zmGetConnection(): IP Address change detected. Old: '%s'. New: '%s'\n",
               g_zmUpdLink.localIps.c_str(), now.c_str());
    g_zmUpdLink.localIps = now;
    zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Trying to re-resolve server '%s'\n",
               rec->conn.server.c_str());
    std::string dotted;
    if (zmNetResolve(rec->conn.server, &dotted)) {
        rec->ipAddr = dotted;
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): '%s' resolves to ip address %s.\n",
                   rec->conn.server.c_str(), dotted.c_str());
    } else {
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): '%s' does not resolves to an ip address.",
                   rec->conn.server.c_str());
    }
}

// Logs in at each redirect target in turn, at most ZM_REDIRECT_MAX_HOPS;
// the configured address and port come back afterwards, so that the next
// run starts at the gateway again.
int followRedirect(zmUpdaterComRec *rec)
{
    const std::string savedAddr = rec->ipAddr;
    const int savedPort = rec->conn.port;
    int ok = 0;
    for (int hops = 1; g_zmUpdLink.redirect; hops++) {
        g_zmUpdLink.redirect = 0;
        if (hops > ZM_REDIRECT_MAX_HOPS) {
            rec->err = "Too many redirects.";
            break;
        }
        rec->ipAddr = g_zmUpdLink.redirectAddr;
        rec->conn.port = g_zmUpdLink.redirectPort;
        if (!socketConnect(rec))
            break;
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Connection established to %s:%d. fd=%d.\n",
                   rec->ipAddr.c_str(), rec->conn.port, rec->sock);
        if (!zmSendLogin(rec, g_zmUpdLink.agentType.c_str(), g_zmUpdLink.agentType.size(), 1))
            break;
        if (g_zmUpdLink.redirect)
            zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Redirect requested to %s:%d.\n",
                       g_zmUpdLink.redirectAddr.c_str(), g_zmUpdLink.redirectPort);
        else
            ok = 1;
    }
    g_zmUpdLink.redirect = 0;
    rec->ipAddr = savedAddr;
    rec->conn.port = savedPort;
    return ok;
}

} // namespace

int zmUpdServerBusy(const std::string &payload, std::string *err)
{
    int wait = zmBusyWaitSeconds(payload, 0);
    zmDebugLog(&zmDbgUpdate, "Server is busy, asking us to wait: %d seconds.\n", wait);
    g_zmUpdLink.busyUntilMs = zmPlatMonoMs() + static_cast<int64_t>(wait) * 1000;
    *err = "Server Busy.\n";
    return 0;
}

void zmUpdBusyCheck()
{
    if (g_zmUpdLink.busyUntilMs != -1 && zmPlatMonoMs() >= g_zmUpdLink.busyUntilMs)
        g_zmUpdLink.busyUntilMs = -1;
}

void zmUpdLinkReset()
{
    g_zmUpdLink = zmUpdLinkState();
}

int zmUpdBackoffSeconds(int failures)
{
    if (failures < 2)
        return 0;
    if (failures == 2)
        return 1 + zmRandomBetween(0, 4);
    if (failures == 3)
        return 5 + zmRandomBetween(0, 25);
    return 30 + zmRandomBetween(0, 30);
}

int zmUpdComGeneratePwd(zmUpdaterComRec *rec)
{
    if (rec->conn.clientId.empty()) {
        rec->err = "Client ID is empty.";
        return 0;
    }
    rec->password = zmPasswordFromId(rec->conn.clientId, 1);
    return 1;
}

void zmUpdSocketClose(zmUpdaterComRec *rec)
{
    zmSocketClose(&rec->sock);
}

void getConnectionWrapper(zmUpdaterComRec *rec, int newAttempt)
{
    if (g_zmUpdLink.busyUntilMs != -1 || zmNetIsValid(rec->sock))
        return;
    zmDebugLog(&zmDbgUpdate, "getConnectionWrapper(): Attempting to connect to %s:%d.\n", rec->ipAddr.c_str(),
               rec->conn.port);
    zmGetConnection(rec, newAttempt);
}

void zmGetConnection(zmUpdaterComRec *rec, int newAttempt)
{
    zmUpdLinkState &link = g_zmUpdLink;
    if (!link.seeded) {
        zmRandomSeed(static_cast<unsigned>(zmPlatNow()));
        link.seeded = true;
    }
    if (newAttempt && link.failures > 1) {
        int delay = zmUpdBackoffSeconds(link.failures);
        zmDebugLog(
            &zmDbgUpdate,
            "zmGetConnection(): To many consecutive login failures. Adding extra delay to avoid server "
            "overload. Delay time: %d\n",
            delay);
        zmPlatSleep(static_cast<int64_t>(delay) * 1000);
    }
    if (!link.ipsKnown) {
        link.localIps = localIps();
        link.ipsKnown = true;
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Local IP Address: '%s'\n", link.localIps.c_str());
    }
    if (zmNetIsValid(rec->sock))
        return;
    rec->err.clear();
    if (!socketConnect(rec)) {
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): socketConnect() failed. %s\n", rec->err.c_str());
        reresolve(rec);
        return;
    }
    zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Connection established to %s:%d. fd=%d.\n",
               rec->ipAddr.c_str(), rec->conn.port, rec->sock);
    zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Sending login information.\n");
    rec->err.clear();
    if (zmSendLogin(rec, link.agentType.c_str(), link.agentType.size(), 1)) {
        if (link.redirect) {
            zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Redirect requested to %s:%d.\n",
                       link.redirectAddr.c_str(), link.redirectPort);
            if (!followRedirect(rec)) {
                zmDebugLog(&zmDbgUpdate, "zmGetConnection(): zmSendLogin() failed. %s\n", rec->err.c_str());
                zmUpdSocketClose(rec);
                link.failures++;
                return;
            }
        }
        zmDebugLog(&zmDbgUpdate, "zmGetConnection(): Login successful.\n");
        link.failures = 0;
        return;
    }
    zmDebugLog(&zmDbgUpdate, "zmGetConnection(): zmSendLogin() failed. %s\n", rec->err.c_str());
    zmUpdSocketClose(rec);
    if (link.busyUntilMs == -1)
        link.failures++;
}

int zmSendLogin(zmUpdaterComRec *rec, const char *agentType, size_t agentTypeLen, int report)
{
    std::string payload = "9u";
    for (const std::string *field :
         {&rec->conn.clientId, &rec->conn.varId, &rec->conn.customerId, &g_zmUpdLink.version})
        payload.append(*field).push_back('\0');
    payload.append(agentType, agentTypeLen).push_back('\0');
    payload.append(rec->password.begin(), rec->password.end());
    std::string err;
    if (!zmSocketWriteMessage(rec->sock, 'L', payload.data(), payload.size(), &err)) {
        rec->err = err;
        return 0;
    }
    char cmd = 0;
    std::string answer;
    if (!zmSocketReadMessage(rec->sock, &cmd, &answer, &err, 1)) {
        rec->err = err;
        return 0;
    }
    switch (cmd) {
    case 'B':
        return 1;
    case 'E':
        if (report) {
            zmDebugLog(&zmDbgUpdateErrors, "Location: zmSendLogin\n");
            zmDebugLogText(&zmDbgUpdateErrors, answer.c_str());
        }
        rec->err = answer;
        return 0;
    case '*':
        return zmUpdServerBusy(answer, &rec->err);
    case '^': {
        std::string address;
        int port = 0;
        if (!zmParseRedirect(answer, &address, &port, &err)) {
            zmDebugLogText(&zmDbgUpdate, err.c_str());
            rec->err = err;
            return 0;
        }
        zmUpdSocketClose(rec);
        g_zmUpdLink.redirect = 1;
        g_zmUpdLink.redirectAddr = address;
        g_zmUpdLink.redirectPort = port;
        return 1;
    }
    default:
        if (report)
            zmDebugLog(&zmDbgUpdate, "zmSendLogin(): UNKNOWN RETURN CMD: '%c'\n", cmd);
        rec->err = std::string("UNKNOWN RETURN CMD: '") + cmd + "'";
        return 0;
    }
}

int zmSocketReadToFile(ZmSocket sock, FILE *f, char *command, std::string *err, uint64_t maxBytes,
                       bool *capped)
{
    ZmSocketSource src(sock);
    uint64_t total = 0;
    *capped = false;
    return zmFrameReadEach(
        src, command,
        [f, maxBytes, capped, &total](const char *data, size_t len, std::string *e) {
            // The update server sends at most 4095 bytes a frame; a longer
            // one is not its bundle.
            if (len > static_cast<size_t>(ZM_FRAME_CHUNK)) {
                char buf[120];
                std::snprintf(buf, sizeof buf,
                              "Frame of %zu bytes is longer than the %d bytes a frame holds.", len,
                              ZM_FRAME_CHUNK);
                *e = buf;
                return 0;
            }
            total += len;
            if (total > maxBytes) {
                *e = "Bundle is longer than the " + std::to_string(maxBytes) + " bytes of MaxBundleBytes.";
                *capped = true;
                return 0;
            }
            if (std::fwrite(data, 1, len, f) != len) {
                *e = "Error writing to file.";
                return 0;
            }
            return 1;
        },
        err);
}

int zmBundleReceive(ZmSocket *sock, const char *bundle, const char *target, uint32_t wanted,
                    std::string *result)
{
    if (zmPathExists(target) && zmFileCrc32(target) == wanted) {
        *result = "already downloaded";
        return 1;
    }
    zmFileDeleteRetry(target);
    zmDirMakePath(zmPathDir(target).c_str()); // whole: a cut folder is another one

    // The name whole, however long: a cut one would ask for another bundle.
    std::string request = std::string(bundle) + '\0' + std::to_string(wanted) + '\0';

    FILE *f = std::fopen(target, "wb");
    if (!f) {
        *result = std::string("FAILED. Could not create file '") + target + "'.";
        return 0;
    }
    std::string err;
    if (!zmSocketWriteMessage(*sock, '}', request.data(), request.size(), &err)) {
        std::fclose(f);
        zmSocketClose(sock);
        *result = "FAILED. zmSocketWrite error. Msg: '" + err + "' Connection closed.";
        return 0;
    }
    char cmd = 0;
    bool capped = false;
    int read = zmSocketReadToFile(*sock, f, &cmd, &err, zmMaxBundleBytes(), &capped);
    std::fclose(f);
    if (!read) {
        // An answer that did not come whole leaves the link at no known
        // place: its late rest would be read as the next bundle's answer,
        // and reading on past the cap would take whatever the server sends.
        zmSocketClose(sock);
        *result = "FAILED. zmSocketReadToFile error. Msg: '" + err + "' Connection closed";
        if (capped) {
            zmFileDeleteRetry(target);
            *result += ", partial file deleted";
        }
        *result += ".";
        return 0;
    }
    switch (cmd) {
    case 'B': {
        *result = "downloaded successfuly.";
        uint32_t have = zmFileCrc32(target);
        if (have == wanted)
            return 1;
        *result =
            "FAILED. Checksum did not match(" + std::to_string(have) + ", " + std::to_string(wanted) + ").";
        zmFileDeleteRetry(target);
        return 0;
    }
    case 'O':
        *result = "FAILED. File not available.";
        return 0;
    case 'E':
        *result = "FAILED. Packet error returned.";
        return 0;
    default:
        *result = std::string("FAILED. UNKNOWN RETURN CMD: '") + cmd + "'";
        return 0;
    }
}
