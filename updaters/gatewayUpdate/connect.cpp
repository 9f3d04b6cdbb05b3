#include "updaters/gatewayUpdate/connect.h"

#include <string>

#include "common/files.h"
#include "common/frame.h"
#include "common/home.h"
#include "common/strings.h"
#include "updaters/gatewayUpdate/settings.h"
#include "zm/platform/clock.h"

namespace
{
constexpr int kTimeoutMs = 30000;

void out(const char *file, const std::string &text)
{
    zmConsoleOut(text.c_str(), file);
}

std::string fmt(const char *f, const std::string &a)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, a.c_str());
    return buf;
}

// The failure lines: the reply's text when it says something, else the
// step's error, else the guess.
void failed(const char *file, char code, const std::string &reply, const std::string &err)
{
    out(file, "FAILED.\n");
    out(file, std::string("code: ") + code + "\n");
    std::string reason = reply.size() > 1 ? reply
                         : !err.empty()   ? err
                                          : "Does not appear to be a Kestrune Update Server at this port.";
    out(file, "Reason: " + reason + "\n");
    out(file, "\nFinal Result: FAILED.\n");
}
} // namespace

void zmGwConnectTest(const char *server, int port, const char *varId, const char *customerId,
                     const char *outFile)
{
    zmHomeSet(zmGetCwd().c_str());
    zmGwSettings cfg;
    zmCfgRead(&cfg, 1, nullptr);
    std::string host = server && *server ? server : zmGwTestHost(cfg);
    int p = port > 0 ? port : cfg.listenPort;
    std::string var = varId && *varId ? varId : cfg.varId;
    std::string cust = customerId && *customerId ? customerId : cfg.customerId;
    if (host.empty()) {
        out(outFile, "Error: No server.\n");
        return;
    }
    zmSocketSetTimeoutsMs(kTimeoutMs, kTimeoutMs, kTimeoutMs);
    if (!zmSocketStartup()) {
        out(outFile, "Error: Initializing Windows socket failed.\n");
        return;
    }
    out(outFile, fmt("%s Version: ", "Gateway Update") + fmt("'%s'\n", ZM_GWUPDATE_VERSION));
    out(outFile, "Connection Parameters:\n");
    out(outFile, fmt("   Server:     '%s'\n", host));
    out(outFile, fmt("   Port:       '%s'\n", std::to_string(p)));
    std::string address = host;
    if (!zmIsDottedQuad(host.c_str(), nullptr)) {
        char ip[64] = "", err[256] = "";
        if (!zmResolveHost(host.c_str(), ip, err)) {
            out(outFile, fmt("Error: '%s' does not resolves to an ip address.\n", host));
            return;
        }
        address = ip;
        out(outFile, fmt("   IP Address: '%s'\n", address));
    }
    out(outFile, fmt("   VarID:      '%s'\n", var));
    out(outFile, fmt("   CustomerID: '%s'\n", cust));
    out(outFile, "\nStarting tests:\n");

    int64_t start = zmPlatMonoMs();
    out(outFile, "   1. Establishing connection...");
    ZmSocket sock = ZM_INVALID_SOCKET;
    std::string err;
    if (!zmSocketConnectAttempt(address.c_str(), p, "", &sock, &err)) {
        if (zmNetIsValid(sock))
            zmNetClose(sock);
        failed(outFile, '?', "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   2. Sending packet............");
    std::string payload = var + std::string(1, '\0') + cust;
    if (!zmSocketWriteMessage(sock, '?', payload.data(), payload.size(), &err)) {
        zmSocketClose(&sock);
        failed(outFile, '?', "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   3. Receiving packet..........");
    char cmd = 0;
    std::string reply;
    if (!zmSocketReadMessage(sock, &cmd, &reply, &err, 1)) {
        zmSocketClose(&sock);
        failed(outFile, '?', "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   3. Checking returned packet..");
    int64_t ms = zmPlatMonoMs() - start;
    zmSocketClose(&sock);
    if (cmd != 'b' && cmd != 'O') {
        failed(outFile, cmd, reply, "");
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, fmt("\nFinal Result: Passed (%s ms).\n", std::to_string(ms)));
}
