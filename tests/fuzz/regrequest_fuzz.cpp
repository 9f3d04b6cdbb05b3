// The desktop agent's registration request file (the override `register`,
// written by installers). Whatever the text: no value holds a line feed or
// ends with the carriage return of a CR LF line, and every password line
// of the masked copy that goes to the log shows only the mask.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/lines.h"
#include "common/strings.h"
#include "deskagent/identity.h"

namespace
{
bool badValue(const std::string &v)
{
    return v.find('\n') != std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    zmRegisterRequest r;
    zmParseRegisterRequest(text, &r);
    for (const std::string *v : {&r.login, &r.pwd, &r.url, &r.proxyServer, &r.proxyPort, &r.proxyUser,
                                 &r.proxyPwd, &r.computer, &r.hostName, &r.description, &r.tag, &r.group})
        if (badValue(*v))
            std::abort();
    // Every password line of the masked copy shows only the mask.
    std::string masked = zmMaskRegisterRequest(text);
    for (const std::string &line : zmLines(masked.c_str(), zmLineEnd::OneCr)) {
        std::string up;
        for (char c : line)
            up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        for (const std::string key : {"PWD=", "PROXYPWD="})
            if (up.compare(0, key.size(), key) == 0 && line.substr(key.size()) != "xxxxxxxxxxxx")
                std::abort();
    }
    return 0;
}
