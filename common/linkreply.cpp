#include "common/linkreply.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/memory.h"
#include "common/strings.h"

int zmParseRedirect(const std::string &payload, std::string *address, int *port, std::string *err)
{
    if (payload.empty()) {
        *err = "Redirect requested but return buffer was empty.\n";
        return 0;
    }
    zmStringArray lines = nullptr;
    int count = 0;
    char terr[ZM_ERR_LEN] = "";
    if (!zmTokenizeString(payload.c_str(), "\n", '\\', &lines, &count, terr) || count < 1) {
        zmStringArrayFree(lines);
        *err = "Redirect requested but return buffer did not contain a valid format.\n";
        return 0;
    }
    std::string first = lines[0];
    zmStringArrayFree(lines);
    while (!first.empty() && (first.back() == '\r' || first.back() == ' '))
        first.pop_back();
    size_t colon = first.find(':');
    std::string host = colon == std::string::npos ? "" : first.substr(0, colon);
    std::string digits = colon == std::string::npos ? "" : first.substr(colon + 1);
    bool portOk = !digits.empty() && digits.size() <= 5 && zmIsAllDigits(digits.c_str());
    long value = portOk ? std::strtol(digits.c_str(), nullptr, 10) : 0;
    // inet_addr would also take short, octal and hexadecimal forms, which a
    // redirect has no use for.
    if (!zmQuadMatches(host, ZM_QUAD_STRICT) || value < 1 || value > 65535) {
        *err = "Redirect requested but return buffer did not contain a valid ip:port format.\n";
        return 0;
    }
    *address = host;
    *port = static_cast<int>(value);
    return 1;
}

int zmBusyWaitSeconds(const std::string &payload, int extraSeconds)
{
    long long ms = std::max(std::strtoll(payload.c_str(), nullptr, 10), 0LL);
    return static_cast<int>(
        std::clamp(ms / 1000 + extraSeconds, 1LL, static_cast<long long>(ZM_BUSY_MAX_SECONDS)));
}
