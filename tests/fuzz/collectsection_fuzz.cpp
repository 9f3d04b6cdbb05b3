// The collect section (thresholds, watched services, processes, ports,
// event logs, exclude entries) comes from the server: any text is parsed
// without harm, and the same text parsed again, as the collection thread
// does with every configuration it is handed, leaves the same records and
// adds no list entry twice.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "agent/collect/alarm.h"
#include "agent/collect/collectcfg.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/strings.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{
size_t count(const zmList &list)
{
    size_t n = 0;
    for (const zmListNode *node = list.head; node; node = node->next)
        n++;
    return n;
}

// The records as the console dump shows them, and every list's length.
std::string state()
{
    static const std::string dump = zmFuzzHome() + "/cfg.txt";
    zmConsoleReset(); // the first write replaces the file
    zmProfileCfgPrint(&g_zmProfileCfg, dump.c_str());
    zmTrendCfgPrint(&g_zmTrendCfg, dump.c_str());
    zmAlarmCfgPrint(&g_zmAlarmCfg, dump.c_str());
    const zmAlarmCfgRec &a = g_zmAlarmCfg;
    std::string s = zmFuzzRead("cfg.txt");
    for (const zmList *l : std::initializer_list<const zmList *>{
             &a.services, &a.processes, &a.eventLogs, &a.ports, &a.allowedPorts, &g_zmTrendCfg.eventLogs})
        s += " " + std::to_string(count(*l));
    s += " " + std::to_string(g_zmCollect.pollRate) + " " + std::to_string(g_zmCollect.advLog) + " " +
         std::to_string(g_zmCollect.trendOverride) + " " + std::to_string(g_zmCollect.trendOverrideSecs) +
         " " + std::to_string(zmExcludeListIsEmpty());
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        zmFuzzHome();
        zmExcludeListInit();
        zmAlarmInit();
        return true;
    }();
    (void)ready;
    zmCollectCfgReset();
    std::string text(reinterpret_cast<const char *>(data), size);
    zmCollectCfgParse(text.c_str());
    std::string first = state();
    zmCollectCfgParse(text.c_str());
    if (state() != first)
        std::abort();
    if (g_zmTrendCfg.eventLogRate < 300)
        std::abort();
    return 0;
}
