// remote.cfg is written by the agent manager, the updater and people: any
// bytes in it are read without harm, and what the agent read it writes back
// so that a second read gives the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "agent/core/comrec.h"
#include "agent/core/remotecfg.h"
#include "tests/fuzz/fuzz_home.h"
#include "zm/platform/clock.h"

namespace
{
// The settings the file carries. An update server or port that equals the
// server's is not written, so it is compared as what it means.
auto settings()
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    return std::make_tuple(r.clientId, a.clientId, a.computerName, a.varId, r.server, r.port, a.serverPort,
                           r.autodetect, a.customerId, r.updateServer.empty() ? r.server : r.updateServer,
                           r.updatePort == -1 ? r.port : r.updatePort);
}

void readFresh()
{
    zmComRecReset();
    zmAgentIdentReset();
    if (!zmComRemoteCfgRead(ZM_REMOTE_CFG))
        std::abort(); // the file is there
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zmFuzzHome();
    // The write's lock file pauses a second on the platform clock.
    static const bool faked = (zmPlatClockFake(1705320000), true);
    (void)faked;
    zmRemoteCfgSetQuiet(true); // a missing file must never write a default from the MAC address
    zmFuzzWrite(ZM_REMOTE_CFG, data, size);
    readFresh();
    auto first = settings();
    // Values that were read never hold a line break, so the file is written.
    if (!zmComRemoteCfgWrite())
        std::abort();
    readFresh();
    if (settings() != first)
        std::abort();
    return 0;
}
