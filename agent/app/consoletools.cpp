// The console maintenance tools: unpacking, ending processes, times,
// checksums, Base64, the diagnostic overrides, the locale and the schedule
// matcher's self-test.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/app/console.h"
#include "agent/core/startup.h"
#include "common/base64.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/schedule.h"
#include "common/strings.h"
#include "sysinfo/killproc.h"
#include "zm/platform/clock.h"

namespace
{

int pauseFlag(int argc, char **argv)
{
    return zmArgIsSet(argc, argv, "-p");
}

} // namespace

void zmConsoleKill(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    const char *pid = zmArgGetValue(argc, argv, "-k");
    if (!pid)
        zmConsolePrintf(outFile, "Syntax: %s -k pid [-c]\n", argv[0]);
    else
        zmProcessTerminate(uint32_t(std::strtoul(pid, nullptr, 10)), zmArgIsSet(argc, argv, "-c"));
    zmConsolePause(pauseFlag(argc, argv), outFile);
}

void zmConsoleTimeConvert(int argc, char **argv, FILE *out)
{
    const char *seconds = zmArgGetValue(argc, argv, "-t");
    if (!seconds) {
        std::fputs("Must give -t option.\n", out);
        return;
    }
    time_t t = time_t(std::strtoll(seconds, nullptr, 10));
    struct tm local {
    };
    char text[32] = "";
    if (localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    std::fprintf(out, "%s\n", text);
    std::fflush(out);
    zmConsolePause(pauseFlag(argc, argv), zmArgGetValue(argc, argv, "-f"));
}

void zmConsoleChksum(int argc, char **argv, FILE *out)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    const char *name = zmArgGetValue(argc, argv, "-c");
    if (!name || argc < 3) {
        zmConsolePrintf(outFile, "Syntax: %s -chksum -c <file>\n", argv[0]);
        return;
    }
    std::string path = zmArgIsSet(argc, argv, "-z") ? zmConsoleInstalledPath(name) : std::string(name);
    uint32_t crc = 0;
    char err[ZM_ERR_LEN] = "";
    zmCrc32TableInit();
    if (zmPathExists(path.c_str()) && zmFileCrc32Ex(path.c_str(), &crc, err)) {
        zmConsolePrintf(outFile, "%lu\n", static_cast<unsigned long>(crc));
    } else {
        std::fprintf(out, "ERROR: File '%s' does not exist.\n", path.c_str());
        std::fflush(out);
    }
    zmConsolePause(pauseFlag(argc, argv), outFile);
}

void zmConsoleB64(int argc, char **argv, FILE *out)
{
    const char *text = zmArgGetValue(argc, argv, "-s");
    if (!text) {
        if (!zmArgGetValue(argc, argv, "-f"))
            std::fprintf(out, "Syntax: %s [-s <str> || -f <fname>]\n", argv[0]);
        return;
    }
    char *encoded = zmBase64Encode(reinterpret_cast<const unsigned char *>(text), int(std::strlen(text)));
    if (!encoded)
        return;
    int len = 0;
    unsigned char *decoded = zmBase64Decode(encoded, int(std::strlen(encoded)), &len);
    std::fprintf(out, "%s\n", encoded);
    if (decoded) {
        std::fwrite(decoded, 1, size_t(len), out);
        zmFreeMemory(decoded);
    }
    std::fputs("\n", out);
    zmFreeMemory(encoded);
}

void zmConsoleOverride(int argc, char **argv, FILE *out)
{
    zmHomeSet(zmGetCwd().c_str());
    const char *task = zmArgGetValue(argc, argv, "-t");
    if (!task) {
        std::fprintf(
            out,
            "Syntax: %s -override -t <task> -e|-d|-s\n  -e    Enable\n  -d    Disable\n  -s    Status\n"
            "  Tasks:\n    advlog\tAdvanced Logging\n    memchk\tMemory Checking\n",
            argv[0]);
        return;
    }
    const char *label = std::strcmp(task, "advlog") == 0   ? "Advanced Logging"
                        : std::strcmp(task, "memchk") == 0 ? "Memory Checking"
                                                           : nullptr;
    if (!label) {
        std::fprintf(out, "Invalid task '%s'.\n", task);
        return;
    }
    if (zmArgIsSet(argc, argv, "-d")) {
        zmOverrideSet(task, 0);
        std::fprintf(out, "%s is has been DISABLED.\n", label);
    } else if (zmArgIsSet(argc, argv, "-e")) {
        zmOverrideSet(task, 1);
        std::fprintf(out, "%s is has been ENABLED.\n", label);
    } else {
        std::fprintf(out, "%s is currently %s.\n", label, zmOverrideExists(task, 0) ? "ENABLED" : "DISABLED");
    }
    std::fflush(out);
    zmConsolePause(pauseFlag(argc, argv), zmArgGetValue(argc, argv, "-f"));
}

void zmConsoleLocale(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    zmConsolePrintf(outFile, "Program Locale: '%s'\n", g_zmProc.locale.c_str());
    zmConsolePause(pauseFlag(argc, argv), outFile);
}

void zmConsoleTask(int argc, char **argv, FILE *out)
{
    zmSchedule sched;
    zmSchedInit(&sched);
    zmSchedParse("34-58 14 5 10 2-5 this is my cmd", &sched);
    time_t now = zmPlatNow();
    zmSchedTime t{};
    int due = zmSchedTimeSplit(now, &t) &&
              zmSchedIsDue(t.second, t.minute, t.hour, t.dayOfMonth, t.month, t.dayOfWeek, &sched);
    std::fprintf(out, due ? "%d: Run now\n" : "%d: Don't run\n", int(now));
    std::fflush(out);
    zmConsolePause(pauseFlag(argc, argv), zmArgGetValue(argc, argv, "-f"));
}
