#include "common/refused.h"

#include <cstdio>
#include <cstdlib>

#include "common/crc32.h"
#include "common/files.h"

namespace
{
std::string recordOf(const std::string &package)
{
    return package + ".refused";
}
} // namespace

int zmPackageRefuse(const std::string &package, const std::string &why)
{
    uint32_t crc = 0;
    if (!zmFileCrc32Ex(package.c_str(), &crc, nullptr))
        return 0;
    std::string text = std::to_string(crc) + "\n" + why + "\n";
    return zmFileWriteText(recordOf(package).c_str(), text.c_str(), 0);
}

int zmPackageRefusedCrc(const std::string &package, uint32_t *crc)
{
    char *text = zmFileReadAlloc(recordOf(package).c_str(), nullptr);
    unsigned long value = 0;
    int ok = text && std::sscanf(text, "%lu", &value) == 1 && value <= 0xFFFFFFFFul;
    std::free(text);
    if (ok)
        *crc = static_cast<uint32_t>(value);
    return ok;
}

int zmPackageIsRefused(const std::string &package)
{
    uint32_t refused = 0, crc = 0;
    return zmPackageRefusedCrc(package, &refused) && zmFileCrc32Ex(package.c_str(), &crc, nullptr) &&
           crc == refused;
}
