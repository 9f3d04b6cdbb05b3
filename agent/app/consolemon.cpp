// The console modes of the monitors and checks.
#include "agent/app/consolemon.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "agent/app/console.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/drwatson.h"
#include "agent/collect/eventlog.h"
#include "agent/collect/icmp.h"
#include "agent/collect/poll.h"
#include "agent/collect/profile.h"
#include "agent/collect/services.h"
#include "agent/core/comrec.h"
#include "agent/core/startup.h"
#include "agent/netcheck/ica.h"
#include "agent/netcheck/snmp.h"
#include "agent/netcheck/url.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/regex.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "sysinfo/disks.h"
#include "sysinfo/pdh.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"
#include "zm/platform/curlcore.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"

namespace
{

// A disk list of the console's own, freed with its records.
struct ConsoleDisks {
    zmList list;
    ConsoleDisks() { zmListInit(&list); }
    ~ConsoleDisks() { zmDiskListFree(&list); }
    ConsoleDisks(const ConsoleDisks &) = delete;
    ConsoleDisks &operator=(const ConsoleDisks &) = delete;
};

} // namespace

void zmConsolePoll(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    zmPollSetConsoleTest(1);
    ConsoleDisks disks;
    zmPollRec rec;
    zmPollRecClear(&rec);
    rec.disks = &disks.list;
    zmPoll(&rec, 0, 0);
    long count = 0;
    double systemCpu = 0;
    unsigned long handles = 0, threads = 0;
    zmProcessReport(outFile, &count, &systemCpu, &handles, &threads);
    // The record is printed with the report's totals, as the running agent's poll is.
    rec.processes = count;
    rec.handles = handles;
    rec.threads = threads;
    if (outFile)
        zmPollRecPrint(&rec, outFile);
    else
        zmPollRecDump(&rec);
    zmConsoleOut("\n\n", outFile);
    zmConsolePause(zmArgIsSet(argc, argv, "-p"), outFile);
}

void zmConsoleProfile(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    if (!zmNetStartup()) {
        zmDebugLogText(&zmDbgAgent, "main(): Initializing Windows socket failed.\n");
        return;
    }
    std::string osId;
    zmOsIdRead(&osId);
    zmConsolePrintf(outFile, "OS Type:    '%s'\nAgent Type: '%s'\n", osId.c_str(),
                    zmConsoleAgentType().c_str());
    ConsoleDisks disks;
    zmDiskListRefresh(&disks.list);
    zmProfileRec rec;
    zmProfileInit(&rec);
    rec.disks = &disks.list;
    zmProfileCfgRec all{1, 1, 1, 1, 1};
    zmGetProfile(&all, &rec);
    zmProfilePrint(&rec, outFile);
    rec.disks = nullptr;
    zmProfileFree(&rec);
    zmConsolePause(zmArgIsSet(argc, argv, "-p"), outFile);
}

void zmConsoleDisk(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    ConsoleDisks disks;
    zmDiskListRefresh(&disks.list);
    zmConsolePrintf(outFile, "%5s  %10s  %10s  %6s\n", "Drive", "Total (mb)", "Avail (mb)", "%Used");
    zmConsolePrintf(outFile, "%5s  %10s  %10s  %6s\n", "-----", "----------", "----------", "------");
    for (zmListNode *n = disks.list.head; n; n = n->next) {
        auto *d = static_cast<zmDiskRec *>(n->data);
        zmConsolePrintf(outFile, "%-5s  %10.0f  %10.0f  %6.2f\n", d->mountPoint, d->size, d->free, d->used);
    }
}

void zmConsoleTimeShift(int, char **, FILE *out)
{
    ConsoleDisks disks;
    zmPollRec rec;
    zmPollRecClear(&rec);
    rec.disks = &disks.list;
    zmProcessList procs{};
    zmProcessListInit(&procs);
    time_t last = 0, due = 0;
    for (;;) {
        time_t now = zmTimeAfter(last);
        if (now >= due || now <= last) {
            zmPoll(&rec, 0, 0);
            // The process list first, so that the record printed carries its totals.
            zmProcessGetList(&procs);
            rec.processes = procs.count;
            rec.handles = procs.totalHandles;
            rec.threads = procs.totalThreads;
            zmPollRecDump(&rec);
            char err[ZM_ERR_LEN] = "";
            char *diag = zmProcessDiagPkt(&procs, err);
            std::fprintf(out, "BUF: '%s'\n", diag ? diag : "");
            std::fflush(out);
            zmFreeMemory(diag);
            due = now + 10;
        }
        last = now;
        zmPlatSleep(1000);
    }
}

// --- ICA -------------------------------------------------------------------------

void zmConsoleIcaUsage(const char *program, FILE *out)
{
    std::fprintf(out,
                 "Syntax: %s -ica -h host [-p port] [-r ms] [-t timeout]\n"
                 "                 Test ICA connection to a given host.\n"
                 "                 Port defaults to 1494.\n"
                 "                 Timeout defaults to 5 seconds.\n"
                 "                 -r Response threshold in milliseconds.\n",
                 program);
}

void zmConsoleIca(int argc, char **argv, FILE *out)
{
    zmNetStartup();
    zmIcaRec *rec = zmIcaAllocate();
    if (!rec) {
        std::fputs("Error: Failed to allocate space for ica record.\n", out);
        return;
    }
    const char *host = zmArgGetValue(argc, argv, "-h");
    if (!host) {
        zmConsoleIcaUsage(argv[0], out);
        zmFreeMemory(rec);
        return;
    }
    rec->host = zmStrDup(host);
    if (const char *v = zmArgGetValue(argc, argv, "-p"))
        rec->port = std::atoi(v);
    if (const char *v = zmArgGetValue(argc, argv, "-r"))
        rec->threshold = std::atoi(v);
    if (const char *v = zmArgGetValue(argc, argv, "-t"))
        rec->timeout = std::atoi(v);
    std::fprintf(out,
                 "Running ICA test with the following parameters:\n   Host:               %s\n"
                 "   Port:               %d\n   Timeout:            %d\n   Response Threshold: %d\n\n",
                 rec->host, rec->port, rec->timeout, rec->threshold);
    std::fflush(out);
    zmIcaPrintResult(rec);
    zmFreeMemory(rec->host);
    zmFreeMemory(rec);
}

// --- URL ---------------------------------------------------------------------------

void zmConsoleUrlUsage(const char *program, FILE *out)
{
    std::fprintf(
        out,
        "Syntax: %s -url -u url | -l listFile [-p port] [-r ms] [-m pattern] [-c] [-a antiPattern] [-e] "
        "[-t timeout] [-s saveFile]\n"
        "   -u The url to be tested.\n"
        "   -l A filename containing a list of urls to be tested (newline delimited).\n"
        "   -p Specify the port (defaults to 80; or 443 if https).\n"
        "   -t Timeout (defaults to 5 seconds).\n"
        "   -r Response threshold in milliseconds.\n"
        "   -c for case sensitive on pattern (-m).\n"
        "   -e for case sensitive on antiPattern (-a).\n"
        "   -s to save outfile.\n",
        program);
}

namespace
{

struct UrlOptions {
    const char *saveFile;
    int pageOnly;
};

void urlRun(zmUrlRec *rec, const UrlOptions &opt, FILE *out)
{
    for (zmUrlAlarmBlock &b : rec->alarms)
        b.failing = 0;
    size_t length = 0;
    char *page = zmUrlFetch(rec, 1, 0, &length);
    if (rec->unchecked) {
        // No transfer was made: there is nothing to tell of the page.
        std::fprintf(out, "Error: %s.\n", zmCurlUnavailable());
        std::fflush(out);
        return;
    }
    if (opt.saveFile && page)
        zmFileWriteText(opt.saveFile, page, 0);
    if (opt.pageOnly) {
        if (page)
            std::fwrite(page, 1, length, out);
        zmFreeMemory(page);
        std::fflush(out);
        return;
    }
    zmFreeMemory(page);
    // The fetch measures bytes per second; the line has always said KB.
    std::fprintf(out,
                 "Stats for '%s':\n  Retrieval Time: %d ms\n  Download Speed: %0.3f KB/sec\n"
                 "  Response Code:  %ld\n  Get Code:       %d\n",
                 rec->url, rec->elapsedMs, rec->downloadSpeed / 1024.0, rec->responseCode, rec->curlResult);
    const char *result = rec->responseCode == 200 ? "Success"
                         : rec->curlResult == 6   ? "DNS Issue"
                         : rec->curlResult == 28  ? "Timeout"
                                                  : "Failed";
    std::fprintf(out, "  Final Result:   %s\nAlarms:\n", result);
    int any = 0;
    auto failing = [&](int code) { return rec->alarms[code].failing ? (any = 1) : 0; };
    if (failing(ZM_URL_FAIL))
        std::fputs("  FAILED TO RETRIEVE PAGE.\n", out);
    if (failing(ZM_URL_DNS_FAIL))
        std::fputs("  DNS ISSUE. FAILED TO RESOLVE HOST.\n", out);
    if (failing(ZM_URL_CONN_TIME))
        std::fprintf(out, "  SLOW PAGE RETRIEVAL (%d ms >= %d ms).\n", rec->elapsedMs, rec->threshold);
    if (failing(ZM_URL_TIMEOUT))
        std::fprintf(out, "  TIMEOUT RETRIEVING PAGE (%d seconds reached).\n", rec->timeout);
    if (failing(ZM_URL_PATTERN))
        std::fprintf(out, "  PATTERN NOT FOUND IN PAGE (%s).\n", rec->pattern);
    if (failing(ZM_URL_ANTI_PATTERN))
        std::fprintf(out, "  ANTI-PATTERN FOUND IN PAGE (%s).\n", rec->antiPattern);
    if (!any)
        std::fputs("  None\n", out);
    std::fflush(out);
}

} // namespace

void zmConsoleUrl(int argc, char **argv, FILE *out)
{
    zmHomeSet(zmGetCwd().c_str());
    zmNetStartup();
    zmUrlInit();
    zmUrlRec *rec = zmUrlAllocate();
    if (!rec) {
        std::fputs("Error: Failed to allocate space for url record.\n", out);
        return;
    }
    struct Free {
        zmUrlRec *r;
        ~Free()
        {
            zmUrlRecFree(r);
            zmFreeMemory(r);
        }
    } owner{rec};
    const char *url = zmArgGetValue(argc, argv, "-u");
    const char *list = zmArgGetValue(argc, argv, "-l");
    if (!url && !list) {
        std::fputs("The -u or -l must be given.\n", out);
        zmConsoleUrlUsage(argv[0], out);
        return;
    }
    if (url && list) {
        std::fputs("Only one of the -u or -l can be given.\n", out);
        zmConsoleUrlUsage(argv[0], out);
        return;
    }
    if (const char *v = zmArgGetValue(argc, argv, "-r"))
        rec->threshold = std::atoi(v);
    if (const char *v = zmArgGetValue(argc, argv, "-t"))
        rec->timeout = std::atoi(v);
    rec->patternCase = zmArgIsSet(argc, argv, "-c");
    rec->antiPatternCase = zmArgIsSet(argc, argv, "-e");
    UrlOptions opt{zmArgGetValue(argc, argv, "-s"), zmArgIsSet(argc, argv, "-o")};
    const char *pattern = zmArgGetValue(argc, argv, "-m");
    const char *anti = zmArgGetValue(argc, argv, "-a");

    if (const char *download = zmArgGetValue(argc, argv, "-b")) {
        std::string path =
            zmArgIsSet(argc, argv, "-z") ? zmConsoleInstalledPath(download) : std::string(download);
        rec->url = zmStrDup(url ? url : "");
        int ok = zmUrlFetchToFile(rec, 1, path.c_str(), 1) && rec->curlResult == 0;
        std::fprintf(out, ok ? "SUCCESS: %s\n" : "FAILED: %s\n", path.c_str());
        return;
    }
    char err[ZM_ERR_LEN] = "";
    if (pattern) {
        rec->pattern = zmStrDup(pattern);
        rec->patternRegex = zmRegExCompile(pattern, rec->patternCase, err);
    }
    if (anti) {
        rec->antiPattern = zmStrDup(anti);
        rec->antiPatternRegex = zmRegExCompile(anti, rec->antiPatternCase, err);
    }
    if (!opt.pageOnly) {
        std::fputs("Running URL test with the following parameters:\n", out);
        if (url)
            std::fprintf(out, "   URL:                         %s\n", url);
        else
            std::fprintf(out, "   List File:                   %s\n", list);
        std::fprintf(out, "   Timeout:                     %d\n   Response Threshold:          %d\n",
                     rec->timeout, rec->threshold);
        if (pattern)
            std::fprintf(out, "   Pattern:                     %s\n", pattern);
        else
            std::fputs("   Pattern:                  \n", out);
        std::fprintf(out,
                     "   Pattern Case Sensitive:      %d\n   Anti-Pattern:                %s\n"
                     "   Anti-Pattern Case Sensitive: %d\n",
                     rec->patternCase, anti ? anti : "", rec->antiPatternCase);
        if (opt.saveFile)
            std::fprintf(out, "   Save Outfile:                %s\n", opt.saveFile);
        std::fputs("\n", out);
        std::fflush(out);
    }
    if (!list) {
        rec->url = zmStrDup(url);
        urlRun(rec, opt, out);
        return;
    }
    FILE *f = std::fopen(list, "r");
    if (!f) {
        std::fprintf(out, "List file '%s' does not exist.\n", list);
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        zmStripWhitespace(line);
        if (line[0] == '#' || line[0] == '/' || line[0] == '\\')
            continue;
        zmStrAssign(&rec->url, line);
        std::fputs("\n\n", out);
        urlRun(rec, opt, out);
    }
    std::fclose(f);
}

// --- event logs and crash logs -----------------------------------------------------------

void zmConsoleEventLog(int argc, char **argv, FILE *out)
{
    const char *log = zmArgGetValue(argc, argv, "-l");
    const char *cfg = zmArgGetValue(argc, argv, "-c");
    const char *test = zmArgGetValue(argc, argv, "-t");
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    int pause = zmArgIsSet(argc, argv, "-p");
    if (zmArgIsSet(argc, argv, "-m")) {
        zmLogSetOff(0);
        zmLogSetCap(10000000);
        zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
        zmDebugOpen(&zmDbgAgent, 1);
    }
    if (!log || (test && !cfg) || (cfg && !test)) {
        std::fprintf(out, "Syntax: %s -eventlog -l logname [-c cfgfile -t testfile]\n", argv[0]);
        std::fflush(out);
        zmConsolePause(pause, outFile);
        return;
    }
    if (cfg) {
        std::string err;
        if (!zmPathExists(cfg)) {
            std::fprintf(out, "Config file '%s' does not exist.\n", cfg);
        } else if (!zmPathExists(test)) {
            std::fprintf(out, "Test file '%s' does not exist.\n", test);
        } else if (zmConsoleLoadCfg(cfg, 0, &err)) {
            g_zmAgent.clientId = "CLIENTID";
            g_zmAgent.varId = "VARID";
            std::fflush(out);
            zmWin32EventTestFile(&g_zmAlarmCfg, log, cfg, test, outFile);
        }
    } else {
        std::fflush(out);
        zmWin32EventTest(log, outFile);
    }
    std::fputs("\n\nFinished successfully.\n", out);
    std::fflush(out);
    zmConsolePause(pause, outFile);
}

void zmConsoleDrWtsn(int, char **, FILE *out)
{
    zmDrWtsnInit();
    zmDrWtsnFindLogs();
    std::fputs("Dr Watson Logs Found:\n", out);
    int found = 0;
    for (zmListNode *n = zmDrWtsnLogs()->head; n; n = n->next, ++found)
        std::fprintf(out, "  %s\n", static_cast<zmDrWtsnCfgRec *>(n->data)->path);
    if (!found)
        std::fputs("  none\n", out);
}

void zmConsolePdh(int argc, char **argv, FILE *out)
{
    std::fflush(out);
    zmPdhPrintTables();
    zmConsolePause(zmArgIsSet(argc, argv, "-p"), zmArgGetValue(argc, argv, "-f"));
}

// --- SNMP and ping -------------------------------------------------------------------------

namespace
{

int timeoutArg(int argc, char **argv)
{
    const char *v = zmArgGetValue(argc, argv, "-t");
    int t = v ? std::atoi(v) : 5;
    return t <= 0 ? 5 : t;
}

// The target's address with the lines that show it; 0 after the error line
// and the pause when it does not resolve.
int resolvedOrSaid(const char *host, std::string *address, FILE *out, int pause, const char *outFile)
{
    if (!zmConsoleResolve(host, address)) {
        std::fprintf(out, "Error: Could not resolve '%s'.\n", host);
        std::fflush(out);
        zmConsolePause(pause, outFile);
        return 0;
    }
    std::fprintf(out, "   IP Address: %s\nResults:\n", address->c_str());
    return 1;
}

// The community as the console shows it: never in clear.
std::string masked(const char *community)
{
    return std::string(std::strlen(community), '*');
}

} // namespace

void zmConsoleSnmp(int argc, char **argv, FILE *out)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    int pause = zmArgIsSet(argc, argv, "-p");
    int get = zmArgIsSet(argc, argv, "-g"), walk = zmArgIsSet(argc, argv, "-w");
    const char *host = zmArgGetValue(argc, argv, "-h");
    const char *oid = zmArgGetValue(argc, argv, "-o");
    const char *version = zmArgGetValue(argc, argv, "-v");
    const char *community = zmArgGetValue(argc, argv, "-c");
    version = version ? version : "1";
    community = community ? community : "tarnel";
    int timeout = timeoutArg(argc, argv);
    if (!zmSnmpInit())
        std::fprintf(out, "Error: %s.\n", zmSnmpUnavailable());
    if (get == walk || !host || !oid) {
        std::fprintf(out,
                     "Syntax: %s -snmp -g|-w [-v version] [-c string] [-t timeout] -h hostname -o oid\n"
                     "   -g\tDo an SNMP Get\n   -w\tDo an SNMP Walk\n"
                     "   -v\tVersion, either 1 or 2c. Default is 1.\n"
                     "   -c\tRead Communitry String of the device to query. Default is \"tarnel\".\n"
                     "   -t\tTimeout is seconds. Default is 5.\n"
                     "   -h\tHostname or IP Adress of the device to query.\n"
                     "   -o\tOid to get/walk. It should start with \".1\".\n",
                     argv[0]);
        std::fflush(out);
        zmConsolePause(pause, outFile);
        return;
    }
    std::fprintf(out,
                 "Parameters:\n   Type:       %s\n   Version:    %s\n   Com String: %s\n   Host:       %s\n"
                 "   OID:        %s\n   Timeout:    %d\n   Retries:    %d\n",
                 walk ? "Walk" : "Get", version, masked(community).c_str(), host, oid, timeout, 1);
    std::string address;
    if (!resolvedOrSaid(host, &address, out, pause, outFile))
        return;
    zmSnmpPsc *psc = nullptr;
    zmSnmpOidList list;
    std::string err;
    int rc = 0;
    bool capped = false;
    size_t tooLong = 0;
    if (!zmSnmpInitializePSC(&psc, address.c_str(), community, version, timeout, timeout, 1, 30, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zmSnmpPeerPort())) {
        std::fputs("Error: zmSnmpInitializePSC() failed.\n", out);
    } else if (!zmSnmpInitializeSession(psc)) {
        std::fputs("Error: zmSnmpInitializeSession() failed.\n", out);
    } else if (walk) {
        rc = zmSnmpWalk(psc, &list, oid, &err, &capped, &tooLong);
        if (rc == ZM_SNMP_TIMEOUT)
            std::fputs("Error: SNMP timeout.\n", out);
        else if (rc != ZM_SNMP_OK)
            std::fprintf(out, "Error: %s\n", err.c_str());
    } else if (!zmSnmpAddOidToList(&list, oid, "", 0, 0, 0)) {
        std::fputs("ERROR: zmSnmpAddOidToList() failed.\n", out);
    } else {
        rc = zmSnmpGet(psc, &list, &err);
        if (rc == ZM_SNMP_TIMEOUT)
            std::fputs("Error: SNMP timeout\n", out);
        else if (rc != ZM_SNMP_OK)
            std::fprintf(out, "Error: %s\n", err.c_str());
    }
    if (rc == ZM_SNMP_OK)
        for (const zmSnmpOidEntry &e : list)
            std::fprintf(out, "%s --> %s\n", e.oid.c_str(), e.value.c_str());
    if (capped)
        std::fprintf(out, "The walk stopped at %zu entries.\n", list.size());
    if (tooLong)
        std::fprintf(out, "The walk left out %zu OIDs longer than %zu characters.\n", tooLong,
                     ZM_SNMP_OID_MAX);
    zmSnmpOidListFree(&list);
    zmSnmpPscFree(&psc);
    std::fflush(out);
    zmConsolePause(pause, outFile);
}

const char *zmIcmpStatusText(int status)
{
    static const char *const kTexts[] = {
        "The status was success.\n",
        "The reply buffer was too small.\n",
        "The destination network was unreachable.\n",
        "The destination host was unreachable.\n",
        "The destination protocol was unreachable.\n",
        "The destination port was unreachable.\n",
        "No IP resources were available.\n",
        "A bad IP option was specified.\n",
        "A hardware error occurred.\n",
        "The packet was too big.\n",
        "The request timed out.\n",
        "A bad request.\n",
        "A bad route.\n",
        "The time to live (TTL) expired in transit.\n",
        "The time to live expired during fragment reassembly.\n",
        "A parameter problem.\n",
        "Datagrams are arriving too fast to be processed and datagrams may have been discarded.\n",
        "An IP option was too big.\n",
        "A bad destination.\n",
    };
    if (status == 0)
        return kTexts[0];
    if (status >= 11001 && status <= 11018)
        return kTexts[status - 11000];
    return "Unknown";
}

void zmConsolePing(int argc, char **argv, FILE *out)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    int pause = zmArgIsSet(argc, argv, "-p");
    if (!zmNetStartup()) {
        zmConsoleOut("Initializing Windows socket failed.\n", outFile);
        return;
    }
    int timeout = timeoutArg(argc, argv);
    const char *host = zmArgGetValue(argc, argv, "-h");
    if (!host) {
        std::fprintf(out,
                     "Syntax: %s -ping [-t timeout] -h hostname\n   -t\tTimeout is seconds. Default is 5.\n"
                     "   -h\tHostname or IP Adress of the device to query.\n",
                     argv[0]);
        std::fflush(out);
        zmConsolePause(pause, outFile);
        return;
    }
    std::fprintf(out, "Parameters:\n   Host:       %s\n   Timeout:    %d\n   Retries:    %d\n", host, timeout,
                 1);
    std::string address;
    if (!resolvedOrSaid(host, &address, out, pause, outFile))
        return;
    std::fflush(out);
    zmIcmpReply reply{};
    if (!zmIcmpEcho(address.c_str(), timeout, 128, &reply))
        zmConsoleOut("Ping failed.\n", outFile);
    else if (reply.status == 0)
        zmConsolePrintf(outFile, "  RTT:    %lu (ms)\n", static_cast<unsigned long>(reply.rtt));
    else
        zmConsolePrintf(outFile, "  ERROR: %s\n", zmIcmpStatusText(reply.status));
    zmConsolePause(pause, outFile);
}

// --- services -----------------------------------------------------------------------------

void zmConsoleServices(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    const char *type = zmArgGetValue(argc, argv, "-t");
    const char *name = zmArgGetValue(argc, argv, "-s");
    zmServiceManagerReset();
    zmServicesInit();
    if (zmArgIsSet(argc, argv, "-l")) {
        zmServicesPrint(outFile);
    } else if (type && name) {
        if (std::strcmp(type, "manual") != 0 && std::strcmp(type, "automatic") != 0 &&
            std::strcmp(type, "disabled") != 0) {
            zmConsoleOut("Invalid task. Must be manual, automatic, or disabled.\n", outFile);
        } else {
            std::string reason;
            if (zmServiceSetStartType(name, type, &reason))
                zmConsolePrintf(outFile, "Service '%s' changed to %s.", name, type);
            else
                zmConsolePrintf(outFile, "FAILED: Service '%s' could not change to %s.EMSG: %s.", name, type,
                                reason.c_str());
        }
    } else {
        zmConsolePrintf(outFile,
                        "Syntax: %s -services [-l | -s serviceName -t type] [-f outfile]\n"
                        "  -l \t List all services.\n  -s \t Specify service name.\n"
                        "  -t \t Set startup type (manual, automatic, disabled).\n",
                        argv[0]);
    }
    zmServiceCloseControlManager();
}

// --- addresses -------------------------------------------------------------------------------

namespace
{

// A registry export as 8-bit lines: a UTF-16LE file (regedit's own) loses its
// high bytes, which are zero for everything the sections and values use. A
// line is read to 1022 bytes, cut after the last whole character.
std::vector<std::string> exportLines(const std::string &fileText)
{
    std::string text = fileText;
    if (text.size() >= 2 && uint8_t(text[0]) == 0xff && uint8_t(text[1]) == 0xfe) {
        std::string narrow;
        for (size_t i = 2; i < text.size(); i += 2)
            narrow += text[i];
        text = narrow;
    }
    std::vector<std::string> lines = zmLines(text, zmLineEnd::OneCr);
    for (std::string &line : lines)
        if (line.size() > 1022)
            line.resize(zmUtf8Fit(line, 1022));
    return lines;
}

// The bytes of a hex list as text: 8-bit strings (REGEDIT4) end at one zero
// byte, 16-bit ones at a zero pair; either way a string's end is one blank.
std::string hexListText(const std::string &list, bool wide, int dropQuotes)
{
    std::vector<int> bytes;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char *end = nullptr;
        long v = std::strtol(part.c_str(), &end, 16);
        if (end != part.c_str())
            bytes.push_back(int(v & 0xff));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    std::string out;
    size_t step = wide ? 2 : 1;
    for (size_t i = 0; i + step <= bytes.size(); i += step) {
        int c = bytes[i];
        if (wide && bytes[i + 1] != 0)
            c = '?'; // beyond 8 bits: nothing an address holds
        if (c == 0)
            out += ' ';
        else if (!(dropQuotes && c == '"'))
            out += char(c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

std::optional<std::string> zmRegFileValue(const std::string &fileText, const char *section, const char *name,
                                          int dropQuotes)
{
    std::vector<std::string> lines = exportLines(fileText);
    bool wide = !lines.empty() && lines[0].rfind("Windows Registry Editor", 0) == 0;
    std::string key = std::string("\"") + name + "\"=";
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.size() < 2)
            continue;
        if (line[0] == '[') {
            inSection = line == section;
            continue;
        }
        if (!inSection || line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (!value.empty() && value[0] == '"') {
            std::string text =
                value.substr(1, value.rfind('"') > 0 ? value.rfind('"') - 1 : std::string::npos);
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        }
        size_t colon = value.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        std::string list = value.substr(colon + 1);
        while (!list.empty() && list.back() == '\\' && i + 1 < lines.size()) {
            list.pop_back();
            const std::string &next = lines[++i];
            list += next.size() > 2 ? next.substr(2) : "";
        }
        std::string text = hexListText(list, wide, dropQuotes);
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    return std::nullopt;
}

void zmConsoleIps(int argc, char **argv, FILE *out)
{
    const char *file = zmArgGetValue(argc, argv, "-f");
    if (!file) {
        zmNetStartup();
        char ip[64] = "", err[ZM_ERR_LEN] = "";
        zmResolveHost(zmNetHostName().c_str(), ip, err);
        std::fprintf(out, "%s\n", ip);
        return;
    }
    // Read whole as bytes: regedit's own export is UTF-16LE and holds NULs.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(out, "Failed to open registry file '%s'\n", file);
        return;
    }
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::string> route = zmRegFileValue(
        all, "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage]", "Route", 1);
    if (!route)
        return;
    size_t at = 0;
    while (at < route->size()) {
        size_t blank = route->find(' ', at);
        std::string part = route->substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? route->size() : blank + 1;
        if (part.size() <= 1)
            continue;
        std::fprintf(out, "Adaptor: %s\n", part.c_str());
        std::string section =
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" +
            part + "]";
        if (std::optional<std::string> ip = zmRegFileValue(all, section.c_str(), "IPAddress", 1))
            std::fprintf(out, "%s\n", ip->c_str());
        std::fputs("\n", out);
    }
}

void zmConsoleHostInfo(int, char **, FILE *out)
{
    zmNetStartup();
    std::string host = zmNetHostName();
    char ip[64] = "", err[ZM_ERR_LEN] = "";
    zmResolveHost(host.c_str(), ip, err);
    std::fprintf(out, "Hostname:   %s\nIP Address: %s\n", host.c_str(), ip);
}

// --- the adapter query -------------------------------------------------------------------------

int zmWmiAdapterTest(FILE *out)
{
    // The layer answers the one query of this test itself: every address of
    // an interface that is up is one enabled adapter configuration.
    std::fputs("Connected to the ROOTS\\CIMV2WMI namespace\n", out);
    std::vector<std::string> addresses;
    ZmDword rc = zmNetLocalIpv4(&addresses);
    if (rc != 0) {
        std::fprintf(out, "Query for operating system name failed.error code = 0x%lx\n",
                     static_cast<unsigned long>(rc));
        std::fflush(out);
        return 0;
    }
    int n = 0;
    for (const std::string &a : addresses)
        std::fprintf(out, "passage: %d\n%s\n", ++n, a.c_str());
    std::fputs("\n far ones \nExiting\n", out);
    std::fflush(out);
    return 1;
}

void zmConsoleWmi(int, char **, FILE *out)
{
    // A failing query is tried again, paced by the platform clock and
    // bounded, never in a busy loop.
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (zmWmiAdapterTest(out))
            return;
        zmPlatSleep(1000);
    }
}
