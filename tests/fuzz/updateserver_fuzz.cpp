// A client of the update server sends anything: the slot reads the byte
// stream message by message, answers only with whole frames and ends when
// the stream does. The home holds one bundle, so that logins, update checks
// and bundle requests reach their handlers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "common/wire/frame.h"
#include "fuzz_home.h"
#include "updaters/core/download.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"

namespace
{
void checkFrames(const std::vector<uint8_t> &out)
{
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 3)
            std::abort();
        size_t len = out[at + 1] * 256u + out[at + 2];
        if (len > size_t(ZM_FRAME_CHUNK) || out.size() - at - 3 < len)
            std::abort();
        at += 3 + len;
    }
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    zmFuzzAgentHome({"state", "bundle", "migrate", "override"});
    zmFuzzWrite("bundle/agent-Win32_7.zip", "PK\3\4 a small bundle", 19);
    zmFuzzWrite("state/bundle.sta", "agent-Win32_7\n", 14);
    zmFuzzWrite("state/updatelist.sta", "00-1A-2B-3C-4D-5E\n", 18);
    zmSocketSetTimeoutsMs(200, 200, 200);
    zmGwListsInit();
    zmUpdateListLoad("Update List from Cache:\n", nullptr);
    zmBundleListInit(nullptr);
    zmBundleListLoad();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    if (size > 65536)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    zmClientSlot slot;
    slot.peer = "127.0.0.1:40000";
    slot.ip = "127.0.0.1";
    slot.sock = fds[1];

    std::vector<uint8_t> out = zmFuzzConverse(fds[0], data, size, [&] { zmClientServe(&slot); });
    ::close(fds[0]);
    checkFrames(out);
    return 0;
}
