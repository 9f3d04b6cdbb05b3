// The agent manager's reading of remote.cfg: any bytes load without harm,
// and what was loaded, written back, loads as the same settings and the same
// other lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "managers/agentmanager/cfgfile.h"

namespace
{
ZmCfgValues valuesOf(const ZmCfgParsed &p)
{
    ZmCfgValues v;
    v.clientId = p.clientId.value_or("");
    v.computer = p.computer.value_or("");
    v.customerId = p.customerId.value_or("");
    v.varId = p.varId.value_or("");
    v.gwIp = p.gwIp.value_or("");
    v.gwPort = p.gwPort.value_or("");
    // Update settings that equal the gateway's are not written: they mean it.
    v.upIp = p.upIp.value_or(v.gwIp);
    v.upPort = p.upPort.value_or(v.gwPort);
    v.autoDetect = p.autoDetect.value_or(false);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZmCfgParsed first = zmCfgParse(std::string(reinterpret_cast<const char *>(data), size));
    ZmCfgValues values = valuesOf(first);
    ZmCfgParsed again = zmCfgParse(zmCfgBuild(values, first.otherLines));
    if (!(valuesOf(again) == values) || again.otherLines != first.otherLines)
        std::abort();
    return 0;
}
