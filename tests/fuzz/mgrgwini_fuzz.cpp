// The gateway manager's reading and rewriting of gateway.ini: any bytes load
// without harm; a rewrite without edits keeps the number of lines and every
// line the manager does not know byte for byte, and what it wrote loads as
// the same settings and rewrites to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/gwini.h"
#include "managers/gatewaymanager/gwini.h"

namespace
{
ZmGwValues loaded(const std::string &text)
{
    ZmGwValues v;
    zmGwApply(zmGwParse(text), &v);
    return v;
}

bool known(const std::string &line)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string key = line.substr(0, eq + 1);
    if (!key.empty() && key[0] == '#')
        key.erase(0, 1);
    for (const char *k : {"serverurl=", "listenport=", "useproxy=", "proxyserver=", "proxylogin=",
                          "proxypassword=", "updateport=", "updatethreads=", "remoteupdateserver=",
                          "remoteupdateport=", "gatewayid=", "customerid=", "varid="}) {
        if (key == k)
            return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    ZmGwValues v = loaded(text);
    std::string once = zmGwRewrite(text, v, v);
    std::vector<zmGwIniLine> before = zmGwIniRead(text, zmGwIniManagerReader),
                             after = zmGwIniRead(once, zmGwIniManagerReader);
    if (before.size() != after.size())
        std::abort();
    for (size_t i = 0; i < before.size(); i++) {
        if (!known(before[i].text) && before[i].text != after[i].text)
            std::abort();
    }
    ZmGwValues again = loaded(once);
    if (!(again == v) || zmGwRewrite(once, again, again) != once)
        std::abort();
    return 0;
}
