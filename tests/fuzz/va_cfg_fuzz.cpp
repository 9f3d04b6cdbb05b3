// A virtual agent's .va file comes from the server: whatever it holds is read
// as tag lines and an extension section, with the rules applied, never read
// past its end, and never crashes the agent. One input is one file, read and
// parsed as the virtual-agent module does, and also taken as the device's
// version override.
#include <cstdint>
#include <string>

#include "agent/core/valist.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/vacfg.h"
#include "common/files.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{

struct Home {
    std::string dir;
    zmVaCfgRec *rec = nullptr;

    Home()
    {
        dir = zmFuzzAgentHome({"virtualAgents/state", "virtualAgents/data"});
        zmExtInit();
        zmVaListInit();
        zmVaListParse("FUZZ\t127.0.0.1\t127.0.0.2\tcommunity\n");
        rec = zmVaListEntries().front().get();
        zmVaDeviceInit(rec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    std::string text(reinterpret_cast<const char *>(data), size);
    zmVaParseCfg(home.rec, text);
    zmFileWriteBytes((home.dir + "/virtualAgents/FUZZ.va").c_str(), data, size, 0);
    zmFileWriteBytes((home.dir + "/virtualAgents/FUZZ.version").c_str(), data, size, 0);
    zmVaReadCfg(home.rec);
    zmVaCfgPrint("fuzz");
    // Each input starts with the extension records of none before it.
    zmExtTmpLock("fuzz");
    g_zmExt.tmp.clear();
    zmExtTmpUnlock("fuzz");
    return 0;
}
