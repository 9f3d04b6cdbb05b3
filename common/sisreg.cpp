#include "common/sisreg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/memory.h"
#include "zm/platform/clock.h"

namespace
{

// Opens the key and runs read on it, `attempts` times 1 s apart in all, until
// it succeeds or fails for good: a value too long for the buffer stays too
// long, and a text read of a value of another type stays so.
template <class Read> bool withKey(ZmHkey root, const char *subKey, int attempts, Read read)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt)
            zmPlatSleep(1000);
        ZmHkey key = nullptr;
        if (zmRegOpenKeyEx(root, subKey, 0, ZM_KEY_QUERY_VALUE, &key) != ZM_ERROR_SUCCESS)
            continue;
        ZmLong rc = read(key);
        zmRegCloseKey(key);
        if (rc == ZM_ERROR_SUCCESS)
            return true;
        if (rc == ZM_ERROR_MORE_DATA || rc == ZM_ERROR_INVALID_DATA)
            return false;
    }
    return false;
}

bool readRaw(ZmHkey root, const char *subKey, const char *name, int attempts, size_t most, ZmDword *type,
             std::vector<uint8_t> *data)
{
    return withKey(root, subKey, attempts, [&](ZmHkey key) {
        ZmDword size = static_cast<ZmDword>(most);
        data->assign(most, 0);
        ZmLong rc = zmRegQueryValueEx(key, name, type, data->data(), &size);
        if (rc == ZM_ERROR_SUCCESS)
            data->resize(size);
        return rc;
    });
}

bool readText(ZmHkey root, const char *subKey, const char *name, int attempts, size_t most, std::string *out)
{
    return withKey(root, subKey, attempts, [&](ZmHkey key) { return zmRegQueryText(key, name, most, out); });
}

int writeValue(ZmHkey root, const char *subKey, const char *name, ZmDword type, const uint8_t *data,
               size_t length)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(root, subKey, 0, ZM_KEY_ALL_ACCESS, &key) != ZM_ERROR_SUCCESS)
        return 0;
    ZmLong rc = zmRegSetValueEx(key, name, type, data, static_cast<ZmDword>(length));
    zmRegCloseKey(key);
    return rc == ZM_ERROR_SUCCESS ? 1 : 0;
}

} // namespace

int zmRegReadString(const char *subKey, const char *name, std::string *out)
{
    out->clear();
    return readText(ZM_HKEY_LOCAL_MACHINE, subKey, name, 1, ZM_REG_TEXT_MAX, out) ? 1 : 0;
}

char *zmRegQueryString(ZmHkey root, const char *subKey, const char *name)
{
    std::string text;
    if (!readText(root, subKey, name, 4, ZM_REG_VALUE_MAX, &text))
        return nullptr;
    return zmStrDup(text.c_str());
}

int zmRegReadValue(ZmHkey root, const char *subKey, const char *name, uint8_t *buffer, size_t length)
{
    ZmDword type = 0;
    std::vector<uint8_t> data;
    if (!buffer || !readRaw(root, subKey, name, 2, ZM_REG_VALUE_MAX, &type, &data) || data.size() > length)
        return 0;
    std::memset(buffer, 0, length);
    std::copy(data.begin(), data.end(), buffer);
    return 1;
}

ZmDword zmRegReadDword(ZmHkey root, const char *subKey, const char *name)
{
    ZmDword type = 0;
    std::vector<uint8_t> data;
    if (!readRaw(root, subKey, name, 1, 4, &type, &data) || type != ZM_REG_DWORD || data.size() != 4)
        return 0;
    ZmDword v = 0;
    std::memcpy(&v, data.data(), 4);
    return v;
}

int zmRegWriteDword(ZmHkey root, const char *subKey, const char *name, ZmDword value)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return writeValue(root, subKey, name, ZM_REG_DWORD, bytes, 4);
}

int zmRegWriteBinary(ZmHkey root, const char *subKey, const char *name, const uint8_t *data, size_t length)
{
    return writeValue(root, subKey, name, ZM_REG_BINARY, data, length);
}

int zmRegCreateKey(const char *subKey)
{
    ZmHkey key = nullptr;
    ZmDword disposition = 0;
    if (zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, subKey, ZM_KEY_ALL_ACCESS, &key, &disposition) !=
        ZM_ERROR_SUCCESS)
        return 0;
    zmRegCloseKey(key);
    return 1;
}
