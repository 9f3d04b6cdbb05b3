// The console frame and the modes that test the server link and show the
// configuration.
#include "agent/app/console.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/app/consolemon.h"
#include "agent/collect/agentping.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/ports.h"
#include "agent/collect/services.h"
#include "agent/core/agentmeta.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/meta.h"
#include "agent/core/netlink.h"
#include "agent/core/remotecfg.h"
#include "agent/core/startup.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/ica.h"
#include "agent/netcheck/url.h"
#include "common/crc32.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "sysinfo/netstat.h"
#include "zm/platform/clock.h"

// --- frame -------------------------------------------------------------------

std::string zmConsoleInstalledHome()
{
    std::string home;
    if (!zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY, "home_dir", &home))
        home.clear();
    return home;
}

std::string zmConsoleAgentType()
{
    std::string type;
    if (!zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY, "agent_type", &type))
        type = ZM_AGENT_TYPE_DEFAULT;
    return type;
}

std::string zmConsoleInstalledPath(const char *name)
{
    std::string home = zmConsoleInstalledHome();
    if (home.empty())
        home = zmHomeGet();
    return home + ZM_PATH_SEP_STR + name;
}

// --- connection test -----------------------------------------------------------

namespace
{

constexpr int kLinkTestTimeoutMs = 30000;

// Fails the test with its reason.
void testFailed(const char *outFile, const std::string &reason)
{
    zmConsolePrintf(outFile, "FAILED.\nReason: %s\n\nFinal Result: FAILED.\n", reason.c_str());
}

} // namespace

void zmConnectTest(const char *version, const char *host, int port, const char *varId, const char *customerId,
                   const char *outFile, const char *agentType, int shortPacket)
{
    zmSocketSetTimeoutsMs(kLinkTestTimeoutMs, kLinkTestTimeoutMs, kLinkTestTimeoutMs);
    if (!zmSocketStartup()) {
        zmConsoleOut("Error: Initializing Windows socket failed.\n", outFile);
        return;
    }
    std::string type = agentType ? agentType : "StandardServer";
    zmComRecReset();
    zmComRemoteCfgRead(ZM_REMOTE_CFG);
    zmComRec &rec = g_zmComRec;
    if (host && *host)
        rec.server = host;
    if (port >= 1)
        rec.port = port;
    if (varId && *varId)
        g_zmAgent.varId = varId;
    if (customerId && *customerId)
        g_zmAgent.customerId = customerId;
    if (rec.server.empty()) {
        zmConsoleOut("Error: No server specified.\n", outFile);
        return;
    }
    zmConsolePrintf(
        outFile, "Agent Version:  '%s'\nConnection Parameters:\n   Server:      '%s'\n   Port:        '%d'\n",
        version, rec.server.c_str(), rec.port);
    if (!zmConsoleResolve(rec.server, &rec.serverAddr)) {
        zmConsolePrintf(outFile, "Error: '%s' does not resolves to an ip address.\n", rec.server.c_str());
        return;
    }
    if (rec.serverAddr != rec.server)
        zmConsolePrintf(outFile, "   IP Address:  '%s'\n", rec.serverAddr.c_str());
    zmConsolePrintf(outFile, "   VAR ID:      '%s'\n   Customer ID: '%s'\n\nStarting tests:\n",
                    g_zmAgent.varId.c_str(), g_zmAgent.customerId.c_str());

    zmConsoleOut("   1. Establishing connection........", outFile);
    int64_t start = zmPlatMonoMs();
    if (!socketConnect(&rec)) {
        testFailed(outFile, rec.errText);
        return;
    }
    zmConsoleOut("Passed.\n   2. Sending packet.................", outFile);
    std::string payload = g_zmAgent.varId + '\0' + g_zmAgent.customerId;
    if (!shortPacket)
        payload += '\0' + type;
    // Cut, the ids would be tested as other ones.
    if (payload.size() > ZM_FRAME_MAX_PAYLOAD) {
        testFailed(outFile, shortPacket
                                ? "The VAR ID and customer id are longer than one packet holds."
                                : "The VAR ID, customer id and agent type are longer than one packet holds.");
        zmComRecClose(&rec);
        return;
    }
    std::string err;
    if (!zmSocketWriteFrame(rec.sock, '!', payload.data(), payload.size(), &err)) {
        testFailed(outFile, err);
        zmComRecClose(&rec);
        return;
    }
    zmConsoleOut("Passed.\n   3. Receiving packet...............", outFile);
    char cmd = 0;
    std::string reply;
    int got = zmSocketRead(rec.sock, &cmd, &reply, &err);
    if (!got && (err.find("timeout") != std::string::npos || err.find("Timeout") != std::string::npos)) {
        testFailed(outFile, err);
        zmComRecClose(&rec);
        return;
    }
    // A read that failed otherwise still passes here: step 4 names its text.
    zmConsoleOut("Passed.\n", outFile);
    long elapsed = long(zmPlatMonoMs() - start);
    if (got && cmd == 'O') {
        zmConsoleOut("   4. Checking VAR ID and Customer...Passed.\n   5. Disconnecting..................",
                     outFile);
        zmComRecClose(&rec);
        zmConsolePrintf(outFile, "Passed.\n\nFinal Result: Passed (%ld ms).\n", elapsed);
        return;
    }
    zmComRecClose(&rec);
    std::string reason = got && !reply.empty() ? reply.substr(0, reply.find('\n')) : err;
    zmConsolePrintf(outFile,
                    "   4. Checking VAR ID and Customer...FAILED.\nReason: %s\n\nFinal Result: FAILED.\n",
                    reason.c_str());
}

void zmConsoleConnect(int argc, char **argv, FILE *)
{
    const char *host = argc >= 3 ? argv[2] : "";
    int port = argc == 3 ? ZM_DEFAULT_PORT : argc >= 4 ? std::atoi(argv[3]) : 0;
    const char *varId = argc >= 5 ? argv[4] : "None";
    const char *customer = argc == 2 ? "None" : argc >= 6 ? argv[5] : "";
    const char *type = argc >= 7 ? argv[6] : nullptr;
    zmConnectTest(g_zmProc.version.c_str(), host, port, varId, customer, nullptr, type, 1);
}

void zmConsoleIsConnect(int argc, char **argv, FILE *out)
{
    if (argc != 8) {
        std::fputs("Wrong parameter count.\n", out);
        return;
    }
    zmConnectTest(g_zmProc.version.c_str(), argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6], argv[7],
                  0);
}

// --- gateway information --------------------------------------------------------

void zmConsoleGwInfo(int argc, char **argv, FILE *out)
{
    const char *server = "";
    const char *outFile = nullptr;
    int port = -1;
    for (int i = 2; i < argc; i += 2) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value && std::strcmp(argv[i], "-s") == 0)
            server = value;
        else if (value && std::strcmp(argv[i], "-p") == 0)
            port = std::atoi(value);
        else if (value && std::strcmp(argv[i], "-f") == 0)
            outFile = value;
        else {
            std::fprintf(out, "Syntax: %s -gwinfo [-s server] [-p port] [-f outfile]\n", argv[0]);
            return;
        }
    }
    zmSocketSetTimeoutsMs(kLinkTestTimeoutMs, kLinkTestTimeoutMs, kLinkTestTimeoutMs);
    zmComRecReset();
    zmComRemoteCfgRead(ZM_REMOTE_CFG);
    zmComRec rec;
    rec.server = server;
    rec.port = port;
    if (!zmSocketStartup())
        zmConsoleOut("Error: Initializing Windows socket failed.\n", outFile);
    zmConsolePrintf(outFile, "Connect Info:\n   Server:     %s\n   Port:       %d\n", server, port);
    if (outFile)
        zmConsolePrintf(outFile, "   File:       %s\n", outFile);
    if (!zmConsoleResolve(rec.server, &rec.serverAddr)) {
        zmConsolePrintf(
            outFile, "\nFinal Result: FAILED.\nReason: '%s' does not resolves to an ip address.\n\n", server);
        return;
    }
    zmConsolePrintf(outFile, "   IP Address: %s\n", rec.serverAddr.c_str());
    std::string varId, customer, version, fileId;
    int64_t start = zmPlatMonoMs();
    int ok = zmGatewayInfoQuery(&rec, &varId, &customer, &version, &fileId);
    long elapsed = long(zmPlatMonoMs() - start);
    if (zmNetIsValid(rec.sock))
        zmComRecClose(&rec);
    if (!ok) {
        zmConsoleOut("\nFinal Result: FAILED.\n", outFile);
        if (!rec.errText.empty())
            zmConsolePrintf(outFile, "Reason: %s\n", rec.errText.c_str());
        return;
    }
    zmConsolePrintf(outFile,
                    "\nGateway Info:\n   Version:  %s\n   File ID:  %s\n   VAR ID:   %s\n   Customer: %s\n"
                    "\nFinal Result: Passed (%ld ms)\n\n",
                    version.c_str(), fileId.c_str(), varId.c_str(), customer.c_str(), elapsed);
}

// --- meta input -------------------------------------------------------------------

void zmConsoleMeta(int, char **, FILE *out)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(zmHomePath("api"), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".mi")
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    int printed = 0;
    for (const std::string &file : files) {
        char err[ZM_ERR_LEN] = "";
        char *text = zmFileReadAlloc(file.c_str(), err);
        if (!text)
            continue;
        std::vector<std::pair<std::string, std::string>> pairs;
        if (zmMetaInputParse(text, &pairs))
            for (const auto &[column, value] : pairs) {
                std::fprintf(out, "%s=\"%s\"\n", column.c_str(), value.c_str());
                ++printed;
            }
        zmFreeMemory(text);
    }
    if (!printed)
        std::fputs("No valid meta info files found.\n", out);
}

// --- configuration -----------------------------------------------------------------

int zmConsoleLoadCfg(const char *path, int needRemoteCfg, std::string *err)
{
    g_zmAgent.clientId.clear();
    g_zmAgent.varId = "None";
    g_zmAgent.customerId = "Unknown";
    g_zmAgent.computerName.clear();
    zmLogSetOff(1);
    zmNetstatInit();
    zmServicesInit();
    if (needRemoteCfg && !zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        *err = "ERROR: No remote.cfg configuration file was located.\n";
        return 0;
    }
    zmCrc32TableInit();
    zmCfgBufInit();
    zmCfgLoad(path);
    std::optional<std::string> text;
    uint32_t crc = ~zmCfgBufCrc();
    zmCfgBufGet(&text, &crc);
    const char *cfg = text ? text->c_str() : "";
    zmCollectCfgParse(cfg);
    zmIcaParse(cfg);
    zmCfgUrlParse(cfg);
    return 1;
}

void zmMiscCfgPrint(const char *outFile)
{
    zmConsolePrintf(outFile,
                    "Miscellaneous Settings:\n   Collection polling rate:         %ld\n"
                    "   Internal Memory Checking:        %d\n   Advanced Logging:                %d\n"
                    "   Time Before Alarms After Reboot: %d\n   Connection Type:                 %s\n",
                    g_zmCollect.pollRate, zmMemCheckGet(), g_zmCollect.advLog, g_zmAgent.rebootDelay,
                    g_zmAgent.transient ? "Transient" : "Direct");
    zmComRecPrint(g_zmComRec, outFile);
}

void zmConsoleConfig(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    zmUrlCfgReset();
    zmIcaCfgReset();
    std::string err;
    if (!zmConsoleLoadCfg("ks.cfg", 1, &err)) {
        zmConsoleOut(err.c_str(), outFile);
        return;
    }
    zmMiscCfgPrint(outFile);
    zmProfileCfgPrint(&g_zmProfileCfg, outFile);
    zmTrendCfgPrint(&g_zmTrendCfg, outFile);
    zmAlarmCfgPrint(&g_zmAlarmCfg, outFile);
    zmUrlCfgPrint(outFile);
    zmIcaCfgPrint(outFile);
    zmAgentPingCfgPrint(outFile);
}

void zmConsoleExclude(int argc, char **argv, FILE *out)
{
    const char *cfg = zmArgGetValue(argc, argv, "-c");
    const char *type = zmArgGetValue(argc, argv, "-t");
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    int pause = zmArgIsSet(argc, argv, "-p");
    zmHomeSet(zmGetCwd().c_str());
    zmExcludeListInit();
    if (!type) {
        std::fprintf(
            out, "Syntax: %s -exclude -t type [-o obj] [-i instance] [-d detail] [-nv newVal] [-ov oldVal]\n",
            argv[0]);
        std::fflush(out);
        zmConsolePause(pause, outFile);
        return;
    }
    zmCheckHeapAndAbort("zmTestExcludeEntry 1");
    std::string err;
    if (!zmConsoleLoadCfg(cfg ? cfg : "ks.cfg", 0, &err))
        zmConsoleOut(err.c_str(), outFile);
    zmCheckHeapAndAbort("zmTestExcludeEntry 2");
    int match = zmExcludeListMatch(type[0], zmArgGetValue(argc, argv, "-o"), zmArgGetValue(argc, argv, "-i"),
                                   zmArgGetValue(argc, argv, "-d"), zmArgGetValue(argc, argv, "-nv"),
                                   zmArgGetValue(argc, argv, "-ov"));
    std::fputs(match ? "Match\n" : "Does not match.\n", out);
    std::fflush(out);
    zmConsolePause(pause, outFile);
}

void zmConsoleExt(int, char **, FILE *)
{
    zmExtInit();
    zmComRecReset();
    zmComRemoteCfgRead(ZM_REMOTE_CFG);
}

void zmConsoleKuid(int argc, char **argv, FILE *out)
{
    std::string id = zmAgentKuid();
    if (id.empty())
        std::fputs("KUID not found.\n", out);
    else
        std::fprintf(out, "KUID: %s\n", id.c_str());
    std::fflush(out);
    zmConsolePause(zmArgIsSet(argc, argv, "-p"), zmArgGetValue(argc, argv, "-f"));
}

void zmConsoleLmi(int argc, char **argv, FILE *out)
{
    ZmDword lmi = zmRegGetDword(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\LogMeIn\\V5\\WebSvc", "NumHostID");
    if (lmi == 0)
        std::fputs("LMI not found.\n", out);
    else
        std::fprintf(out, "LMI: %lu\n", static_cast<unsigned long>(lmi));
    std::fflush(out);
    zmConsolePause(zmArgIsSet(argc, argv, "-p"), zmArgGetValue(argc, argv, "-f"));
}

// --- support report ------------------------------------------------------------------

void zmConsoleSupport(int argc, char **argv, FILE *out)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    std::string osId;
    zmOsIdRead(&osId);
    zmConsolePrintf(outFile, "Date:          %s\nAgent Version: %s\nOS Type:       %s\nAgent Type:    %s\n",
                    zmDebugTimestamp(), g_zmProc.version.c_str(), osId.c_str(), zmConsoleAgentType().c_str());
    std::string mac;
    zmGetMacAddress(&mac);
    zmConsolePrintf(outFile, "Computer Name: %s\nMAC Address:   %s\n", zmComputerName().c_str(), mac.c_str());
    struct Section {
        const char *title;
        void (*run)(int, char **, FILE *);
    };
    const Section boxed[] = {{"==  Config   ==\n", zmConsoleConfig},
                             {"==  Profile  ==\n", zmConsoleProfile},
                             {"==   Poll    ==\n", zmConsolePoll}};
    for (const Section &s : boxed) {
        zmConsolePrintf(outFile, "\n===============\n%s===============\n", s.title);
        s.run(argc, argv, out);
    }
    zmConsoleOut("\n\n===============\n==    Disk   ==\n===============\n", outFile);
    zmConsoleDisk(argc, argv, out);
    zmConsoleOut("\n\n===============\n==  Netstat  ==\n===============\n", outFile);
    zmNetstatShow(outFile);
    zmConsoleOut("\n\n===============\n==  Connect  ==\n===============\n", outFile);
    zmConnectTest(g_zmProc.version.c_str(), "", 0, "None", "None", outFile, nullptr, 1);
    zmConsoleOut("\n", outFile);
}
