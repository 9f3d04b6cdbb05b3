#include "updaters/core/conntest.h"

#include <cstring>

#include "common/files.h"
#include "common/strings.h"
#include "common/wire/frame.h"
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
// step's error, else the program's guess.
void failed(const zmConnTestProbe &probe, const char *file, char code, const std::string &reply,
            const std::string &err)
{
    out(file, "FAILED.\n");
    if (probe.codeLine)
        out(file, std::string("code: ") + code + "\n");
    std::string reason = reply.size() > 1 ? reply : !err.empty() ? err : probe.guess;
    out(file, "Reason: " + reason + "\n");
    out(file, "\nFinal Result: FAILED.\n");
}
} // namespace

void zmConnTestRun(const zmConnTestProbe &probe, const std::string &host, int port, const std::string &varId,
                   const std::string &customerId, const char *outFile)
{
    zmSocketSetTimeoutsMs(kTimeoutMs, kTimeoutMs, kTimeoutMs);
    if (!zmSocketStartup()) {
        out(outFile, "Error: Initializing Windows socket failed.\n");
        return;
    }
    out(outFile, fmt("%s Version: ", probe.label) + fmt("'%s'\n", probe.version));
    out(outFile, "Connection Parameters:\n");
    out(outFile, fmt("   Server:     '%s'\n", host));
    out(outFile, fmt("   Port:       '%s'\n", std::to_string(port)));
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
    out(outFile, fmt("   VarID:      '%s'\n", varId));
    out(outFile, fmt("   CustomerID: '%s'\n", customerId));
    out(outFile, "\nStarting tests:\n");

    int64_t start = zmPlatMonoMs();
    out(outFile, "   1. Establishing connection...");
    ZmSocket sock = ZM_INVALID_SOCKET;
    std::string err;
    if (!zmSocketConnectAttempt(address.c_str(), port, "", &sock, &err)) {
        if (zmNetIsValid(sock))
            zmNetClose(sock);
        failed(probe, outFile, probe.command, "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   2. Sending packet............");
    if (!zmSocketWriteMessage(sock, probe.command, probe.payload.data(), probe.payload.size(), &err)) {
        zmSocketClose(&sock);
        failed(probe, outFile, probe.command, "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   3. Receiving packet..........");
    char cmd = 0;
    std::string reply;
    if (!zmSocketReadMessage(sock, &cmd, &reply, &err, 1)) {
        zmSocketClose(&sock);
        failed(probe, outFile, probe.command, "", err);
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, "   3. Checking returned packet..");
    int64_t ms = zmPlatMonoMs() - start;
    zmSocketClose(&sock);
    if (!cmd || !std::strchr(probe.accepts, cmd)) {
        failed(probe, outFile, cmd, reply, "");
        return;
    }
    out(outFile, "Passed.\n");
    out(outFile, fmt("\nFinal Result: Passed (%s ms).\n", std::to_string(ms)));
}
