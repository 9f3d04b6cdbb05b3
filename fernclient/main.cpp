// fernclient: relays one VNC connection through the reflector, as a server
// proxy beside the VNC server or (-connectviewer) as a client proxy beside a
// viewer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/logger.h"
#include "fernclient/localsocket.h"
#include "fernclient/options.h"
#include "zm/platform/net.h"
#include "zm/platform/platform.h"

namespace
{

const char *const kModule = "fernclient";
constexpr int32_t kLogCap = 10000000;

// The log in the current folder; without one the proxy runs unlogged.
void initProxyLog(const ProxySettings &settings)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        std::printf("Current path too long, cant initialize log.\n");
    } else {
        std::string name = settings.mode == ZM_PROXY_SERVER ? "serverproxy.dbg" : "clientproxy.dbg";
        openProcessLog(std::string(cwd) + ZM_PATH_SEP + name, false, kLogCap);
    }
    if (!zmNetStartup())
        std::printf("Error at WSAStartup()\n");
}

// A start line: on the console with its line end, in the log without.
void announce(const char *format, ...) __attribute__((format(printf, 1, 2)));
void announce(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::printf("%s\n", text.c_str());
    ZM_GWLOG(kModule, "%s", text.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    ProxySettings settings;
    std::string output;
    int code = parseArguments(argc, argv, &settings, &output);
    if (code >= 0) {
        std::fputs(output.c_str(), stdout);
        return code;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    initProxyLog(settings);

    if (settings.mode == ZM_PROXY_CLIENT)
        announce("Starting CLIENT PROXY build '%s' listening on port:%d", ZM_FERN_BUILD, settings.localPort);
    else
        announce("Starting SERVER PROXY build '%s' connecting to:%s on port:%d", ZM_FERN_BUILD,
                 settings.localAddress.c_str(), settings.localPort);
    announce("Connecting to Reflector Server to:%s on port:%d with sessionid:'%s'",
             settings.reflectorAddress.c_str(), settings.reflectorPort, settings.sessionId.c_str());

    LocalSocket local(settings);
    if (local.ready())
        local.relayLoop();
    return 0;
}
