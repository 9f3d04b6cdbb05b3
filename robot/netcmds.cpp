#include "robot/netcmds.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/files.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/task.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/handlers.h"
#include "robot/params.h"
#include "robot/procsvc.h"
#include "robot/resulttext.h"
#include "sysinfo/netstat.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/net.h"

namespace
{

std::mutex g_wolMutex;
std::string g_wolAddress = "255.255.255.255";
int g_wolPort = 9;

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ping and traceroute: the address after "--", so that a value beginning with
// "-" is never taken for an option.
void runAddressProgram(zmCmd *cmd, const char *handler, const std::vector<std::string> &argvHead,
                       const char *noOutput, const char *errorForm, const char *unknownError)
{
    zmHandlerStart(cmd, "zmCmdOsCmd", 0);
    zmDebugLog2(cmd->log, "%s(): Parameters: '%s'\n", handler,
                zmCmdParamsMasked(cmd->parameters ? cmd->parameters : "").c_str());
    std::string address;
    if (!zmHandlerParam(cmd, handler, "IP Address", &address))
        return zmHandlerEnd(cmd, "zmCmdOsCmd");
    if (address.empty()) {
        zmHandlerMissing(cmd, handler, "IP Address");
    } else {
        std::vector<std::string> argv = argvHead;
        argv.push_back("--");
        argv.push_back(address);
        std::string output;
        if (zmRunStartFirst(cmd, argv, &output)) {
            if (output.empty())
                zmCmdSetResult(cmd, noOutput);
            else
                zmCmdSetDynamic(cmd, output);
        } else if (cmd->errorText[0]) {
            char text[ZM_CMD_RESULT_LEN];
            std::snprintf(text, sizeof text, errorForm, cmd->errorText);
            zmCmdSetResult(cmd, text);
        } else {
            zmCmdSetResult(cmd, unknownError);
        }
    }
    zmHandlerEnd(cmd, "zmCmdOsCmd");
}

// The six address bytes of "%x-%x-%x-%x-%x-%x" (low byte of each number).
int parseMac(const char *text, unsigned char mac[6])
{
    std::string s = text ? text : "";
    for (char &c : s)
        if (c == ':' || c == ' ')
            c = '-';
    unsigned int v[6];
    char tail;
    if (std::sscanf(s.c_str(), "%x-%x-%x-%x-%x-%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) < 6)
        return 0;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<unsigned char>(v[i] & 0xff);
    return 1;
}

// The connection table into the worker's log, one row a line.
void logNetstatTable(zmDebugRec **log)
{
    zmNetstatLock("zmCmdPortListening");
    zmDebugLog2(log, "  %-6s%-24s%-24s%s\n", "Proto", "Local", "Remote", "State");
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        if (!r->inUse)
            continue;
        char local[32], remote[32];
        zmIpToString(r->localAddr, r->localPort, local);
        zmIpToString(r->remoteAddr, r->remotePort, remote);
        zmDebugLog2(log, "  %-6s%-24s%-24s%s\n", r->protocol == ZM_NETSTAT_UDP ? "UDP" : "TCP", local, remote,
                    zmNetstatStateName(r->state));
    }
    zmNetstatUnlock("zmCmdPortListening");
}

// Only web addresses are fetched: a URL naming another scheme is refused.
bool isWebUrl(const std::string &url)
{
    size_t colon = url.find("://");
    if (colon == std::string::npos)
        return true;
    std::string scheme = url.substr(0, colon);
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

} // namespace

void zmPortCheckInit(zmPortCheckRec *rec)
{
    rec->destination.clear();
    rec->hostName.clear();
    rec->error.clear();
    rec->connectTime = 0;
}

int zmPortCheck(zmPortCheckRec *rec)
{
    int64_t start = steadyMs();
    ZmSocket s = zmNetSocketTcp();
    int ok = 0;
    if (!zmNetIsValid(s)) {
        rec->error = "Error creating socket (" + std::to_string(zmNetLastError()) + ")";
    } else if (zmNetConnect(s, rec->destination.c_str(), rec->port, ZM_PORT_CHECK_CONNECT_MS)) {
        rec->connectTime = static_cast<int>(steadyMs() - start);
        ok = 1;
    } else {
        rec->error = "Error in connecting to " + rec->destination + ":" + std::to_string(rec->port) + ". " +
                     zmNetErrorText(zmNetLastError());
    }
    if (zmNetIsValid(s))
        zmNetClose(s);
    if (!ok)
        zmPlatSleep(1000);
    return ok;
}

void zmWakeOnLanSetTarget(const std::string &address, int port)
{
    std::lock_guard<std::mutex> hold(g_wolMutex);
    g_wolAddress = address.empty() ? "255.255.255.255" : address;
    g_wolPort = address.empty() ? 9 : port;
}

int zmWakeOnLanSend(const char *mac, std::string *err)
{
    unsigned char address[6];
    if (!parseMac(mac, address)) {
        *err = "Invalid MAC Address.";
        return 0;
    }
    unsigned char packet[102];
    std::memset(packet, 0xFF, 6);
    for (int i = 0; i < 16; ++i)
        std::memcpy(packet + 6 + 6 * i, address, 6);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    {
        std::lock_guard<std::mutex> hold(g_wolMutex);
        uint32_t ip = 0;
        zmNetParseIpv4(g_wolAddress.c_str(), &ip);
        to.sin_addr.s_addr = ip;
        to.sin_port = htons(static_cast<uint16_t>(g_wolPort));
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *err = "socket() failed.";
        return 0;
    }
    int on = 1;
    int ok = 0;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        *err = "setsockopt() failed.";
    else if (sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
             static_cast<ssize_t>(sizeof packet))
        *err = "Error sending pkt.";
    else
        ok = 1;
    close(s);
    return ok;
}

std::string zmUrlHost(const std::string &url)
{
    std::string rest = url;
    if (rest.rfind("http://", 0) == 0)
        rest.erase(0, 7);
    else if (rest.rfind("https://", 0) == 0)
        rest.erase(0, 8);
    return rest.substr(0, rest.find_first_of(":/"));
}

int zmRunStartFirst(zmCmd *cmd, const std::vector<std::string> &argv, std::string *output)
{
    // Joined by the splitting rules, so every value stays one argument.
    std::string line = zmLaunchJoinCommandLine(argv);
    std::string out = zmCmdOutputFile(cmd);
    cmd->errorText[0] = '\0';
    output->clear();
    int started = zmRunTaskWithTimeout(line.c_str(), nullptr, out.c_str(), cmd->errorText, nullptr,
                                       zmHandlerTimeout(cmd));
    if (started) {
        // A time-out's text is not reported once the program ran.
        cmd->errorText[0] = '\0';
        char err[ZM_ERR_LEN] = "";
        std::unique_ptr<char, decltype(&std::free)> text(zmFileReadAlloc(out.c_str(), err), &std::free);
        if (text)
            *output = text.get();
    }
    if (zmPathExists(out.c_str()))
        zmFileDelete(out.c_str());
    return started;
}

void zmCmdPing(zmCmd *cmd)
{
    // Windows' ping stops after four echoes; the system's would run on.
    runAddressProgram(cmd, "zmCmdPing", {"ping", "-c", "4"}, "No output given from 'ping'.",
                      "Error running OS command 'ping'.\n%s", "Unknown error running OS command 'ping'.");
}

void zmCmdTraceRoute(zmCmd *cmd)
{
    runAddressProgram(cmd, "zmCmdTraceRoute", {"tracert"}, "No output given from traceroute.",
                      "Error running traceroute.\n%s", "Unknown error running traceroute.");
}

void zmCmdPortCheck(zmCmd *cmd)
{
    const char *h = "zmCmdPortCheck";
    zmHandlerStart(cmd, h);
    std::string address, portText;
    if (!zmHandlerParam(cmd, h, "IP Address", &address) || !zmHandlerParam(cmd, h, "Port", &portText))
        return zmHandlerEnd(cmd, h);
    int port = 0;
    if (address.empty()) {
        zmHandlerMissing(cmd, h, "IP Address");
    } else if (portText.empty()) {
        zmHandlerMissing(cmd, h, "Port");
    } else if (std::sscanf(portText.c_str(), "%d", &port) != 1 || port < 1 || port > 65535) {
        zmCmdSetResult(cmd, "Invalid port range (1-65535).");
        zmDebugLog2(cmd->log, "zmCmdPortCheck(): FAILED. Invalid port range (1-65535).\n");
    } else {
        zmPortCheckRec rec;
        zmPortCheckInit(&rec);
        rec.hostName = address;
        rec.port = port;
        char err[ZM_ERR_LEN] = "";
        char dotted[64] = "";
        int resolved = 1;
        if (zmIsDottedQuad(address.c_str(), err)) {
            rec.destination = address;
        } else if (zmResolveHost(address.c_str(), dotted, err)) {
            rec.destination = dotted;
            zmDebugLog2(cmd->log, "zmCmdPortCheck(): Hostname '%s' resoved to IP '%s'.\n", address.c_str(),
                        dotted);
        } else {
            resolved = 0;
            zmCmdSetResult(cmd, "Failed to resolve hostname '" + address + "'.");
            zmDebugLog2(cmd->log, "zmCmdPortCheck(): Failed to resolve hostname '%s'.\n", address.c_str());
        }
        if (resolved) {
            zmDebugLog2(cmd->log, "zmCmdPortCheck(): Destination: '%s'\n", rec.destination.c_str());
            zmDebugLog2(cmd->log, "zmCmdPortCheck(): Port: %d\n", port);
            if (zmPortCheck(&rec)) {
                zmCmdSetResult(cmd, std::to_string(rec.connectTime) + " ms.");
                zmDebugLog2(cmd->log, "zmCmdPortCheck(): Connect time = %d ms.\n", rec.connectTime);
            } else {
                zmCmdSetResult(cmd, "Port check failed. " + rec.error);
                zmDebugLog2(cmd->log, "zmCmdPortCheck(): Port check failed. %s.\n", rec.error.c_str());
            }
        }
    }
    zmHandlerEnd(cmd, "zmCmdPortCheck");
}

void zmCmdPortListening(zmCmd *cmd)
{
    const char *h = "zmCmdPortListening";
    zmHandlerStart(cmd, h);
    std::string value, given;
    if (!zmHandlerParam(cmd, h, "Port", &value))
        return zmHandlerEnd(cmd, h);
    for (char c : value)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            given.push_back(c);
    int port = 0;
    std::string protocol = "TCP";
    int valid = 1;
    if (!given.empty()) {
        size_t slash = given.find('/');
        if (slash != std::string::npos) {
            protocol = given.substr(slash + 1);
            for (char &c : protocol)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (protocol != "TCP" && protocol != "UDP") {
                zmCmdSetResult(cmd, "Invalid port protocol. Must be TCP or UDP.");
                zmDebugLog2(cmd->log,
                            "zmCmdPortListening(): FAILED. Invalid port protocol. Must be TCP or UDP.\n");
                valid = 0;
            } else {
                zmDebugLog2(cmd->log, "zmCmdPortListening(): TYPE: '%s'.\n", protocol.c_str());
            }
        }
        if (valid &&
            (std::sscanf(given.substr(0, slash).c_str(), "%d", &port) != 1 || port < 1 || port > 65535)) {
            zmCmdSetResult(cmd, "Invalid port range (1-65535).");
            zmDebugLog2(cmd->log, "zmCmdPortListening(): FAILED. Invalid port range (1-65535).\n");
            valid = 0;
        }
        if (valid)
            zmDebugLog2(cmd->log, "zmCmdPortListening(): Checking port %d/%s.\n", port, protocol.c_str());
    }
    if (valid) {
        zmDebugLog2(cmd->log, "zmCmdPortListening(): Getting Netstat.\n");
        zmNetstatRefresh();
        zmDebugLog2(cmd->log, "zmCmdPortListening(): Netstat Output:\n");
        logNetstatTable(cmd->log);
        if (given.empty()) {
            zmDebugLog2(cmd->log, "zmCmdPortListening(): Getting all local listening ports.\n");
            std::string text, lines;
            zmNetstatListPortListening(&text, &lines);
            zmCmdSetResult(cmd, text);
            if (!lines.empty())
                zmCmdSetDynamic(cmd, lines);
        } else {
            zmDebugLog2(cmd->log, "zmCmdPortListening(): Checking for local listening port '%d'.\n", port);
            int listening = zmNetstatIsPortListening(port, protocol == "UDP");
            zmCmdSetResult(cmd, "Port " + std::to_string(port) + "/" + protocol +
                                    (listening ? " is listening." : " is NOT listening."));
        }
    }
    zmHandlerEnd(cmd, "zmCmdPortListening");
}

void zmCmdUrl(zmCmd *cmd)
{
    const char *h = "zmCmdUrl";
    zmHandlerStart(cmd, h);
    std::string url;
    if (!zmHandlerParam(cmd, h, "URL", &url))
        return zmHandlerEnd(cmd, h);
    if (url.empty()) {
        zmHandlerMissing(cmd, h, "URL");
        zmHandlerEnd(cmd, "zmCmdUrl");
        return;
    }
    zmDebugLog2(cmd->log, "zmCmdUrl(): URL = '%s'\n", url.c_str());
    if (!isWebUrl(url)) {
        zmCmdSetResult(cmd, "Page Retrieval Failed. Only http and https addresses are checked.");
        zmDebugLog2(cmd->log, "zmCmdUrl(): FAILED. Only http and https addresses are checked.\n");
        zmHandlerEnd(cmd, h);
        return;
    }
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.url = url;
    std::string host = zmUrlHost(url);
    char address[64] = "";
    if (!zmResolveHost(host.c_str(), address, cmd->errorText)) {
        zmCmdSetResult(cmd, "Page Retrieval Failed. Could not resolve host '" + host + "'.");
        zmDebugLog2(cmd->log, "zmCmdUrl(): Page Retrieval Failed. Could not resolve host '%s'..\n",
                    host.c_str());
        zmHandlerEnd(cmd, "zmCmdUrl");
        return;
    }
    cmd->errorText[0] = '\0';
    std::unique_ptr<char, decltype(&std::free)> page(zmUrlGet(&request, cmd->errorText), &std::free);
    if (page && request.responseCode == 200) {
        char title[256] = "";
        if (!zmXmlGetTag(page.get(), "title", title, sizeof title) || !title[0])
            zmStrCopyN(title, "<none>", sizeof title);
        int bytes = static_cast<int>(std::strlen(page.get()));
        zmDebugLog2(cmd->log, "zmCmdUrl(): Results:\n");
        zmDebugLog2(cmd->log, "zmCmdUrl():    Title: %s\n", title);
        zmDebugLog2(cmd->log, "zmCmdUrl():    IP Address: %s\n", address);
        zmDebugLog2(cmd->log, "zmCmdUrl():    Retrieval Time: %d ms\n", request.retrievalTime);
        zmDebugLog2(cmd->log, "zmCmdUrl():    Bytes Retrieved: %d\n", bytes);
        zmDebugLog2(cmd->log, "zmCmdUrl():    Speed: %.0f bytes/s\n", request.downloadSpeed);
        char text[1024];
        std::snprintf(
            text, sizeof text,
            "Page Retrieved Successfully.\n\nTitle:           %s\nIP Address:      {!IP Address}%s{!}\n"
            "Retrieval Time:  %d ms\nBytes Retrieved: %d\nSpeed:           %.0f bytes/s\n",
            zmCellText(title).c_str(), address, request.retrievalTime, bytes, request.downloadSpeed);
        zmCmdSetDynamic(cmd, text);
    } else if (std::strcmp(cmd->errorText, "TIMEOUT") == 0) {
        zmCmdSetResult(cmd,
                       std::string("Page Retrieval Failed. Timed Out to {!IP Address}") + address + "{!}.");
        zmDebugLog2(cmd->log, "zmCmdUrl(): Page Retrieval Failed. Timed Out to %s.\n", address);
    } else {
        zmCmdSetResult(cmd,
                       "Page Retrieval Failed. Error Code: " + std::to_string(request.responseCode) + ".");
        zmDebugLog2(cmd->log, "zmCmdUrl(): Page Retrieval Failed. Error Code: %ld.\n", request.responseCode);
    }
    zmHandlerEnd(cmd, "zmCmdUrl");
}

void zmCmdWakeOnLan(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdWakeOnLan");
    std::string mac;
    if (!zmHandlerParam(cmd, "zmCmdWakeOnLan", "mac", &mac))
        return zmHandlerEnd(cmd, "zmCmdWakeOnLan");
    if (mac.empty()) {
        zmHandlerMissing(cmd, "zmCmdWakeOnLan", "mac");
    } else {
        std::string err;
        if (zmWakeOnLanSend(mac.c_str(), &err))
            zmCmdSetResult(cmd, "Wake on LAN success.\n");
        else
            zmCmdSetResult(cmd, "Wake on LAN failed. " + err + "\n");
    }
    zmHandlerEnd(cmd, "zmCmdWakeOnLan");
}
