// fernclient's command line comes from the robot, which takes the session id
// from the web service: any argument vector is parsed without harm, and a
// run it allows has a session id fit for the header, ports in range and
// dotted addresses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fernclient/options.h"

namespace
{
bool dotted(const std::string &a)
{
    int dots = 0;
    for (char c : a) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3 && a.size() >= 7 && a.size() <= 15;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Arguments are separated by NUL bytes, as the kernel hands them over.
    std::vector<std::string> args{"fernclient"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());

    ProxySettings s;
    std::string output;
    int code = parseArguments(static_cast<int>(argv.size()), argv.data(), &s, &output);
    if (code == -1) {
        if (s.sessionId.empty() || !output.empty())
            std::abort();
        for (unsigned char c : s.sessionId)
            if (c < 0x20 || c == 0x7f)
                std::abort();
        if (s.reflectorPort < 1 || s.reflectorPort > 65535 || s.localPort < 1 || s.localPort > 65535)
            std::abort();
        if (!dotted(s.reflectorAddress) || !dotted(s.localAddress))
            std::abort();
    } else if ((code != 0 && code != 1) || output.empty()) {
        std::abort();
    }
    return 0;
}
