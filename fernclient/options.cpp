#include "fernclient/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// A port outside 1..65535 (0, a non-number, 70000) keeps the default rather
// than wrapping round to some other port.
int portValue(const char *text, int fallback)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return (end != text && v >= 1 && v <= 65535) ? static_cast<int>(v) : fallback;
}

// Four decimal parts of 0..255: names and short forms ("1", "0x7f.1") would
// only reach some address nobody meant.
bool isDottedIpv4(const std::string &text)
{
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        int value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3)
            value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255)
            return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == text.size();
}

// The session id goes into the session header: a line end in it would add
// header lines of the caller's choosing.
bool isHeaderSafe(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

int badParameter(const char *arg, std::string *output)
{
    *output = std::string("\nBad paremeter:") + arg + "\n\n" + proxyUsage();
    return 0;
}

} // namespace

std::string proxyUsage()
{
    return "Usage: fernclient -sid sessionid [-connectviewer] [-rp port] [-ra ipaddr] [-lp port] [-la "
           "ipaddr]\n"
           "-sid the sessionid to use (mandatory)\n"
           "-connectviewer launches CLIENT PROXY otherwise launches SERVER PROXY\n"
           "-rp port where reflector server is found\n"
           "-ra ip address where reflector server is found\n"
           "-lp port where local serve is found (is this is a server proxy), otherwhise is the bind port for "
           "client proxy \n"
           "-la ip address local server is found\n"
           // Whoever reaches a client proxy's port is relayed into the
           // session: it listens on loopback, where its viewer runs, unless
           // -la opens it to more.
           "-la with -connectviewer: ip address the client proxy listens on, 127.0.0.1 unless given "
           "(0.0.0.0 listens on every local address)\n";
}

int parseArguments(int argc, const char *const *argv, ProxySettings *settings, std::string *output)
{
    *settings = ProxySettings();
    output->clear();
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcasecmp(arg, "-connectviewer") == 0) {
            settings->mode = ZM_PROXY_CLIENT;
            continue;
        }
        if (strcmp(arg, "-?") == 0) {
            *output = proxyUsage();
            return 0;
        }
        bool takesValue = strcasecmp(arg, "-sid") == 0 || strcasecmp(arg, "-rp") == 0 ||
                          strcasecmp(arg, "-ra") == 0 || strcasecmp(arg, "-lp") == 0 ||
                          strcasecmp(arg, "-la") == 0;
        if (!takesValue || i + 1 >= argc)
            return badParameter(arg, output);
        const char *value = argv[++i];
        if (strcasecmp(arg, "-sid") == 0) {
            if (!isHeaderSafe(value))
                return badParameter(arg, output);
            settings->sessionId = value;
        } else if (strcasecmp(arg, "-rp") == 0) {
            settings->reflectorPort = portValue(value, 80);
        } else if (strcasecmp(arg, "-lp") == 0) {
            settings->localPort = portValue(value, 5900);
        } else {
            if (!isDottedIpv4(value))
                return badParameter(arg, output);
            (strcasecmp(arg, "-ra") == 0 ? settings->reflectorAddress : settings->localAddress) = value;
        }
    }
    if (settings->sessionId.empty()) {
        *output = "The sid argument is mandatory\n";
        return 1;
    }
    return -1;
}
