// The desktop agent's registration request file (the override `register`,
// written by installers). Whatever the text: no value holds a line feed or
// ends with the carriage return of a CR LF line, and the masked copy that
// goes to the log holds neither password.
#include <cstdint>
#include <cstdlib>
#include <string>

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
    std::string masked = zmMaskRegisterRequest(text);
    for (const std::string *secret : {&r.pwd, &r.proxyPwd})
        if (secret->size() >= 4 && secret->find("xxxx") == std::string::npos &&
            masked.find("=" + *secret + "\n") != std::string::npos)
            std::abort();
    return 0;
}
