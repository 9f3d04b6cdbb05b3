// zmqwinsta: the layer's qwinsta. The terminal-services sessions of the
// layer's session list, one line each under the column header.
#include <cstdio>
#include <string>
#include <vector>

#include "zm/platform/platform.h"
#include "zm/platform/sessions.h"

int main()
{
    zmPlatSetSafeUmask();
    std::vector<ZmSessionInfo> sessions;
    std::string err;
    if (!zmPlatSessionList(&sessions, &err)) {
        std::fprintf(stderr, "Error enumerating sessions: %s\n", err.c_str());
        return 1;
    }
    std::printf(" SESSIONNAME       USERNAME                 ID  STATE   TYPE        DEVICE\n");
    for (const ZmSessionInfo &s : sessions) {
        std::string name = s.id == 0 ? "console" : s.terminal;
        std::printf(" %-18s%-24s%3d  %s\n", name.c_str(), s.user.c_str(), s.id,
                    s.id == 0 ? "Conn" : "Active");
    }
    return 0;
}
