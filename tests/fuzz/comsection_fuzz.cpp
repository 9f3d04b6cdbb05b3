// The communication section comes from the server inside the monitoring
// configuration: any text is parsed without harm, its floors and caps hold,
// and the same text parsed again (the configuration check re-parses an
// unchanged configuration) changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "agent/core/comrec.h"
#include "common/log.h"
#include "common/memory.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{
auto state()
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    return std::make_tuple(r.pingRate, r.pingEnabled, r.hbRate, r.lanRate, r.cfgCheckRate, a.transient,
                           a.lanPingPort, a.lanPingThreads, a.vaThreads, a.rebootDelay, zmMemCheckGet(),
                           zmLogGetCap());
}

void checkLimits()
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    if (r.cfgCheckRate < (a.transient ? 300 : 180) || a.lanPingThreads > 100 || a.vaThreads > 100 ||
        zmLogGetCap() <= 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zmFuzzHome();
    zmComRecReset();
    zmAgentIdentReset();
    zmLogSetCap(ZM_LOG_CAP_DEFAULT);
    // The parser takes a C text: a NUL ends it, as it would in the file.
    std::string text(reinterpret_cast<const char *>(data), size);
    zmCfgComParse(text.c_str());
    checkLimits();
    auto first = state();
    zmCfgComParse(text.c_str());
    if (state() != first)
        std::abort();
    zmMemCheckSet(0);
    return 0;
}
