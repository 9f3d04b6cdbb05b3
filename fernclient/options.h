// The tunnel client proxy's settings and command line:
//   ProxySettings       mode, reflector and local address and port, session id
//   ZM_PROXY_SERVER, ZM_PROXY_CLIENT   the two modes
//   parseArguments      fills the settings from argv (the last occurrence of
//                       an option wins); on a bad or missing option it leaves
//                       the text to print and the exit code
//   proxyUsage          the usage lines
//   ZM_FERN_BUILD       the build name of the start lines
#pragma once

#include <string>

constexpr int ZM_PROXY_CLIENT = 0;
constexpr int ZM_PROXY_SERVER = 1;
constexpr const char *ZM_FERN_BUILD = "fernclient-1.0-100716";

struct ProxySettings {
    int mode = ZM_PROXY_SERVER;
    std::string reflectorAddress = "127.0.0.1";
    int reflectorPort = 80;
    // The local VNC server's address (server proxy), or the address the
    // client proxy listens on.
    std::string localAddress = "127.0.0.1";
    int localPort = 5900;
    std::string sessionId;
};

// -1: run with the settings; otherwise the process ends with this code after
// printing *output (the usage, a bad-parameter line, the mandatory-sid line).
int parseArguments(int argc, const char *const *argv, ProxySettings *settings, std::string *output);
std::string proxyUsage();
