#include "common/refused.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "common/crc32.h"
#include "common/files.h"

namespace
{
std::string recordOf(const std::string &package)
{
    return package + ".refused";
}
std::function<void(const std::string &)> refuseHook;

std::mutex waitingMutex;
std::set<std::string> waiting; // the packages told of as waiting
} // namespace

void zmPackageRefuseHookSet(std::function<void(const std::string &package)> hook)
{
    refuseHook = std::move(hook);
}

zmPackageBytes zmPackageBytesOf(const std::string &package)
{
    zmPackageBytes bytes;
    bytes.package = package;
    bytes.read = zmFileCrc32Ex(package.c_str(), &bytes.crc, nullptr);
    return bytes;
}

// The record's first line is the CRC-32, for a refusal for want of room
// followed by the bytes needed and the folder: "<crc> <bytes> <folder>".
int zmPackageRefuse(const zmPackageBytes &bytes, const std::string &why, const ZmUnzipRoom &room)
{
    if (refuseHook)
        refuseHook(bytes.package);
    if (!bytes.read)
        return 0;
    std::string text = std::to_string(bytes.crc);
    if (room.bytes)
        text += " " + std::to_string(room.bytes) + " " + room.folder;
    text += "\n" + why + "\n";
    return zmFileWriteText(recordOf(bytes.package).c_str(), text.c_str(), 0);
}

int zmPackageRefusedCrc(const std::string &package, uint32_t *crc)
{
    char *text = zmFileReadAlloc(recordOf(package).c_str(), nullptr);
    std::string first = text ? std::string(text, std::strcspn(text, "\n")) : "";
    std::free(text);
    unsigned long value = 0;
    unsigned long long bytes = 0;
    int folderAt = 0;
    int ok = std::sscanf(first.c_str(), "%lu", &value) == 1 && value <= 0xFFFFFFFFul;
    if (ok && std::sscanf(first.c_str(), "%*s %llu %n", &bytes, &folderAt) == 1 && folderAt > 0 &&
        first[static_cast<size_t>(folderAt)])
        ok = !zmUnzipHasRoom(first.substr(static_cast<size_t>(folderAt)), bytes);
    if (ok)
        *crc = static_cast<uint32_t>(value);
    return ok;
}

int zmPackageIsRefused(const zmPackageBytes &bytes)
{
    uint32_t refused = 0;
    return bytes.read && zmPackageRefusedCrc(bytes.package, &refused) && bytes.crc == refused;
}

int zmPackageWaits(const std::string &package, std::string *why)
{
    const char *missing = zmZipUnavailable();
    why->clear();
    std::lock_guard<std::mutex> hold(waitingMutex);
    if (!missing) {
        waiting.erase(package);
        return 0;
    }
    if (waiting.insert(package).second)
        *why = missing;
    return 1;
}
