#include "agent/app/options.h"

#include <cstring>
#include <string>

#include "agent/app/console.h"
#include "agent/app/consolemgmt.h"
#include "agent/app/consolemon.h"
#include "agent/core/autodetect.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/service.h"
#include "agent/core/startup.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/optable.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "zm/platform/locale.h"

namespace
{

const char *const kUsage[] = {
    "  -install       Installs as a Windows Service.\n",
    "  -remove        Removes the installed Windows Service.\n",
    "  -n             Run in cmd prompt.\n",
    "  -ns            Run in cmd prompt with pkts going to stdout.\n",
    "  -nd            Run in cmd prompt with pkts being stored.\n",
    "  -nc            Run in cmd prompt and log bytes sent.\n",
    "  -v             Display version.\n",
    "  -poll          Runs a poll and process list test.\n",
    "  -profile       Runs a system profile and app list test.\n",
    "  -computer      Display what the agent detects for the computer name.\n",
    "  -mac           Display what the agent detects for the MAC Adress.\n",
    "  -netstat       Run a netstat command to see port information.\n",
    "  -support       Gathers inforamtion and runs a whole list of tests.\n",
    "  -config        Display the current configuration.\n",
    "  -citrix        Tests getting Citrix specific information, like Farm.\n",
    "                 Only available on Citrix Server Agent Type installs.\n",
    "  -connect       Test NetServer connection using settings from remote.cfg.\n",
    "  -connect host/ip port varid\n",
    "                 Test NetServer connection using the supplied information.\n",
    "                 If port or varid are omitted, then default values are used.\n",
    "  -meta          Tests meta information reading from api directory.\n",
    "                 No files will be removed from the api directory.\n",
    "  -ext add extname interval active\n",
    "                 Registers a local extension.\n",
    "                 Interval must be numeric (in seconds).\n",
    "                 Active must be 'true' or 'false'.\n",
    "  -ext del extname\n",
    "                 Deletes a locally registered extension.\n",
    "  -ext mod extname interval active\n",
    "                 Modifies a locally registered extension. \n",
    "                 Interval must be numeric (in seconds).\n",
    "                 Active must be 'true' or 'false'.\n",
    "  -ext set extname active true|false\n",
    "                 Sets active flag for extname to either true or false. \n",
    "  -ext list      Lists extensions registered with the agent.\n",
    "                 Will have local or remote for registered type. \n",
    "  -ext run [extname1] [extname2] ...\n",
    "                 Runs parsing of all registered extensions.\n",
    "                 Run for the given extension(s) if specified.\n",
    "                 Does not require the extension to be registered.\n",
    "                 No files will be removed the the ext/extname/in directory.\n",
    "  -ext menu      Menu driven screens to manage extensions.\n",
    "  -ica -h host [-p port] [-r ms] [-t timeout]\n",
    "                 Test ICA connection to a given host.\n",
    "                 Port defaults to 1494.\n",
    "                 Timeout defaults to 5 seconds.\n",
    // One line of the help, split only to fit here (parentheses tell the
    // compiler that the missing comma is meant).
    ("  -url -u url [-p port] [-r ms] [-m pattern] [-c] [-a antiPattern] [-e] [-t timeout] [-o outfile] "
     "[-s]\n"),
    "                 Test URL connection to a given url.\n",
    "                 Port defaults to 80.\n",
    "                 Timeout defaults to 5 seconds.\n",
    "                 -c for case sensitive on pattern (-m).\n",
    "                 -e for case sensitive on antiPattern (-a).\n",
    "                 -s to NOT delete outfile.\n",
    "  -gwinfo [-s host/ip] [-p port] [-f outfile]\n",
    "                 Asks the Gateway for its Version, File ID, VAR ID,\n",
    "                 and Customer.\n",
};
const char *const kExtUsage[] = {
    "  -ext add extname interval active\n",
    "                 Adds a locally registered extension.\n",
    "                 Interval must be numeric (in seconds).\n",
    "                 Active must be 'true' or 'false'.\n",
    "  -ext del extname\n",
    "                 Delets a locally registered extension.\n",
    "  -ext mod extname interval active\n",
    "                 Modifies a locally registered extension. \n",
    "                 Interval must be numeric (in seconds).\n",
    "                 Active must be 'true' or 'false'.\n",
    "  -ext list      Lists extensions registered with the agent.\n",
    "                 Will have local or remote for registered type. \n",
    "  -ext run [extname]\n",
    "                 Runs parsing of all registered extensions.\n",
    "                 Run for the given extension if specified.\n",
    "                 Does not require the extension to be registered.\n",
    "                 No files will be removed the the ext/extname/in directory.\n",
    "  -ext menu      Menu driven screens to manage extensions.\n",
};

// What a row sets before its action runs.
enum : unsigned {
    kHomeCwd = 1,       // agent home = current directory
    kLogsOff = 2,       // no module logs
    kCfgOptional = 4,   // a missing remote.cfg fails quietly
    kCfgKeep = 8,       // no default remote.cfg is written
    kConsolePrint = 16, // extension and services code print their findings
};

using Option = zmOptionRow;

void applyFlags(unsigned flags)
{
    if (flags & kHomeCwd)
        zmHomeSet(zmGetCwd().c_str());
    if (flags & kLogsOff)
        zmLogSetOff(1);
    if (flags & kCfgOptional)
        zmRemoteCfgSetQuiet(true);
    if (flags & kCfgKeep)
        zmRemoteCfgSetKeep(true);
    if (flags & kConsolePrint)
        g_zmProc.consolePrint = 1;
}

// Console modes that come with later parts of the agent print the usage text
// until they are built in.
void later(int, char **argv, FILE *out)
{
    printUsage(argv[0], out);
}

void homeIsCwd()
{
    zmHomeSet(zmGetCwd().c_str());
}

// "-f file" anywhere after the option, else none.
const char *outFileArg(int argc, char **argv)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-f") == 0)
            return argv[i + 1];
    return nullptr;
}

// A text printed, or written into the file named as second argument.
void printOrWrite(int argc, char **argv, FILE *out, const std::string &printed, const std::string &written)
{
    if (argc > 2)
        zmFileWriteText(argv[2], written.c_str(), 0);
    else
        std::fputs(printed.c_str(), out);
}

// A console run variant: its flags, then the agent on this thread.
void consoleRun(int, char **argv, FILE *)
{
    zmRunFlagsForOption(argv[1] + 1);
    runAgent();
}

void optInstall(int, char **, FILE *)
{
    ServiceInstall();
}
void optRemove(int, char **, FILE *)
{
    ServiceRemove();
}

void optVersion(int argc, char **argv, FILE *out)
{
    printOrWrite(argc, argv, out, g_zmProc.version + "\n", g_zmProc.version);
}

void optOsId(int argc, char **argv, FILE *out)
{
    homeIsCwd();
    std::string osId;
    zmOsIdRead(&osId);
    printOrWrite(argc, argv, out, osId + "\n", osId);
}

void optCitrix(int argc, char **argv, FILE *out)
{
    zmLogSetOff(1);
    printOrWrite(argc, argv, out, "This is not a Citrix Server Agent.\n",
                 "This is not a Citrix Server Agent.");
}

void optAutodetect(int, char **, FILE *out)
{
    zmLogSetOff(1);
    zmConsoleAutoDetect(out);
}

void optCfg(int argc, char **argv, FILE *out)
{
    homeIsCwd();
    zmComRemoteCfgEdit(argc, argv, out);
}

void optExt(int argc, char **argv, FILE *out)
{
    homeIsCwd();
    g_zmProc.consolePrint = 1;
    static const char *const kSubcommands[] = {"add", "del", "mod", "list", "menu", "run"};
    if (argc > 2)
        for (const char *sub : kSubcommands)
            if (std::strcmp(argv[2], sub) == 0) {
                zmConsoleExt(argc, argv, out);
                return;
            }
    printExtUsage(out);
}

void optIsConnect(int argc, char **argv, FILE *out)
{
    zmRemoteCfgSetQuiet(true);
    zmRemoteCfgSetKeep(true);
    zmLogSetOff(1);
    if (argc != 8) {
        std::fputs("Wrong parameter count.\n", out);
        return;
    }
    zmConsoleIsConnect(argc, argv, out);
}

void optMac(int argc, char **argv, FILE *out)
{
    std::string mac;
    zmGetMacAddress(&mac);
    if (const char *file = outFileArg(argc, argv))
        zmConsoleOut((mac + "\n").c_str(), file);
    else
        std::fputs((mac + "\n").c_str(), out);
}

void optComputer(int argc, char **argv, FILE *out)
{
    std::string text = zmComputerName() + "\n";
    if (const char *file = outFileArg(argc, argv))
        zmConsoleOut(text.c_str(), file);
    else
        std::fputs(text.c_str(), out);
}

void (*g_netstatShow)(const char *outFile) = nullptr;

void optNetstat(int argc, char **argv, FILE *out)
{
    if (!g_netstatShow) {
        later(argc, argv, out);
        return;
    }
    homeIsCwd();
    g_netstatShow(argc > 2 ? argv[2] : nullptr);
}

void optManagement(int argc, char **argv, FILE *out)
{
    std::string osId;
    zmOsIdRead(&osId);
    zmConsoleManagement(argc, argv, out);
}

void optService(int argc, char **argv, FILE *out)
{
    if (argc < 4) {
        std::fprintf(out, "Syntax: %s -service start|stop|status serviceName.\n", argv[0]);
        return;
    }
    zmServiceCmd(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr, out);
}

const Option kOptions[] = {
    {"install", optInstall},
    {"remove", optRemove},
    {"services", zmConsoleServices, kHomeCwd | kConsolePrint},
    {"eventlog", zmConsoleEventLog},
    {"drwtsn", zmConsoleDrWtsn},
    {"pdh", zmConsolePdh},
    {"snmp", zmConsoleSnmp},
    {"ping", zmConsolePing},
    {"n", consoleRun},
    {"nd", consoleRun},
    {"nc", consoleRun},
    {"ns", consoleRun},
    {"nsd", consoleRun},
    {"qa", consoleRun},
    {"qad", consoleRun},
    {"qand", consoleRun},
    {"v", optVersion},
    {"gwinfo", zmConsoleGwInfo, kCfgOptional},
    {"osid", optOsId},
    {"poll", zmConsolePoll, kLogsOff},
    {"timeconvert", zmConsoleTimeConvert, kLogsOff},
    {"timeshift", zmConsoleTimeShift, kLogsOff},
    {"zip", zmConsoleZip},
    {"unzip", zmConsoleUnzip},
    {"autodetect", optAutodetect},
    {"lmi", zmConsoleLmi, kLogsOff},
    {"task", zmConsoleTask, kLogsOff},
    {"wmi", zmConsoleWmi},
    {"locale", zmConsoleLocale},
    {"kill", zmConsoleKill},
    {"exclude", zmConsoleExclude},
    {"override", zmConsoleOverride},
    {"ips", zmConsoleIps},
    {"hostinfo", zmConsoleHostInfo},
    {"citrix", optCitrix},
    {"profile", zmConsoleProfile, kHomeCwd},
    {"kuid", zmConsoleKuid, kHomeCwd},
    {"chksum", zmConsoleChksum},
    {"ica", zmConsoleIca, kHomeCwd},
    {"url", zmConsoleUrl, kHomeCwd},
    {"ext", optExt},
    {"cfg", optCfg},
    {"support", zmConsoleSupport, kLogsOff | kCfgKeep | kHomeCwd},
    {"netstat", optNetstat},
    {"config", zmConsoleConfig, kHomeCwd},
    {"disk", zmConsoleDisk, kHomeCwd},
    {"management", optManagement, kLogsOff | kHomeCwd},
    {"connect", zmConsoleConnect, kCfgOptional | kLogsOff | kCfgKeep | kHomeCwd},
    {"isconnect", optIsConnect},
    {"meta", zmConsoleMeta, kHomeCwd},
    {"mac", optMac},
    {"computer", optComputer},
    {"service", optService},
    {"b64", zmConsoleB64},
};

bool wantsService(int argc, char **argv)
{
    return zmOptionIsNone(argc, argv);
}

const Option *findOption(const char *arg)
{
    return zmOptionFind(kOptions, sizeof kOptions / sizeof kOptions[0], arg);
}

} // namespace

void zmOptionSetNetstatShow(void (*show)(const char *outFile))
{
    g_netstatShow = show;
}

void printUsage(const char *program, FILE *out)
{
    std::fprintf(out, "Syntax: %s [one of the options below]\n", program);
    for (const char *line : kUsage)
        std::fputs(line, out);
}

void printExtUsage(FILE *out)
{
    for (const char *line : kExtUsage)
        std::fputs(line, out);
}

const char *zmOptionSelect(int argc, char **argv)
{
    if (wantsService(argc, argv))
        return "service";
    const Option *o = findOption(argv[1]);
    return o ? o->name : "usage";
}

void zmOptionRun(int argc, char **argv, FILE *out)
{
    const Option *o = findOption(argv[1]);
    if (o) {
        applyFlags(o->flags);
        o->action(argc, argv, out);
    } else
        printUsage(argv[0], out);
}

void zmAgentProcSettle()
{
    // The layer's English locale: the C library's own English where it is
    // installed, else the C locale.
    std::string locale;
    g_zmProc.locale = zmPlatSetEnglishLocale(&locale) ? locale : "Unknown";
    g_zmProc.wow64 = zmIsWow64Process();
    zmAgentProcReset();
    g_zmProc.version = zmGetAgentVersion();
    // The agent type is read by the start-up that uses it: the registry read
    // waits out retries when the value is missing, which no tool should pay.
}

int zmAgentMain(int argc, char **argv)
{
    zmAgentProcSettle();
    if (wantsService(argc, argv)) {
        g_zmRun.serviceMode = 1;
        zmServiceDispatch();
        zmAgentExit(0);
    }
    zmOptionRun(argc, argv, stdout);
    return 0;
}
