#include "common/sissettings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "zm/platform/registry.h"

namespace
{

constexpr char kServiceUrl[] = "https://tdwlws.invalid/remotews3/tdwl_ws.asmx";
constexpr char kTimestampUrl[] = "http://tdwlts.invalid/tdwlws3/getcmdts.php";
constexpr uint8_t kParamKey[32] = {0x4d, 0x1f, 0xa2, 0x67, 0x0b, 0xe9, 0x35, 0xc8, 0x72, 0x16, 0xd4,
                                   0x8a, 0x3e, 0xb1, 0x59, 0x06, 0xf3, 0x2c, 0x97, 0x40, 0xdb, 0x68,
                                   0x15, 0xae, 0x83, 0x5a, 0xc7, 0x0e, 0x61, 0xbc, 0x24, 0xf9};
constexpr int kScrambleOffset = 23;
constexpr int kScrambleOffsetMax = 63; // keeps every byte of 682 characters in three digits

struct Settings {
    bool loaded = false;
    std::string serviceUrl, timestampUrl, note;
    ZmSisParamKey key{};
    ZmSisParamIv iv{};
    int offset = kScrambleOffset;
};

std::mutex g_lock;
Settings g_settings;

// The vector is made, not stored: a fixed 16-byte value the web service
// builds the same way.
ZmSisParamIv builtInIv()
{
    ZmSisParamIv iv{};
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<uint8_t>((0x3c + 17 * i) ^ 0xa5);
    return iv;
}

bool query(ZmHkey key, const char *name, ZmDword *type, std::vector<uint8_t> *data)
{
    ZmDword size = 0;
    if (zmRegQueryValueEx(key, name, type, nullptr, &size) != ZM_ERROR_SUCCESS)
        return false;
    data->assign(size, 0);
    if (zmRegQueryValueEx(key, name, type, data->data(), &size) != ZM_ERROR_SUCCESS)
        return false;
    data->resize(size);
    return true;
}

void addNote(Settings *s, const char *name, const char *what)
{
    if (!s->note.empty())
        s->note += ' ';
    s->note += std::string(name) + " under HKLM\\" ZM_SIS_SETTINGS_KEY " is not " + what +
               "; the built-in value is used.";
}

void readText(Settings *s, ZmHkey key, const char *name, std::string *out)
{
    std::string text;
    ZmLong rc = zmRegQueryText(key, name, &text);
    if (rc == ZM_ERROR_SUCCESS && !text.empty())
        *out = text;
    else if (rc == ZM_ERROR_SUCCESS || rc == ZM_ERROR_INVALID_DATA)
        addNote(s, name, "a text");
}

template <size_t N> void readBytes(Settings *s, ZmHkey key, const char *name, std::array<uint8_t, N> *out)
{
    ZmDword type = 0;
    std::vector<uint8_t> data;
    if (!query(key, name, &type, &data))
        return;
    if (type == ZM_REG_BINARY && data.size() == N)
        std::copy(data.begin(), data.end(), out->begin());
    else
        addNote(s, name, N == 32 ? "32 bytes of binary data" : "16 bytes of binary data");
}

void load(Settings *s)
{
    s->serviceUrl = kServiceUrl;
    s->timestampUrl = kTimestampUrl;
    std::copy(std::begin(kParamKey), std::end(kParamKey), s->key.begin());
    s->iv = builtInIv();
    s->offset = kScrambleOffset;
    s->note.clear();
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, ZM_SIS_SETTINGS_KEY, 0, ZM_KEY_QUERY_VALUE | ZM_KEY_WOW64_64KEY,
                       &key) != ZM_ERROR_SUCCESS)
        return;
    readText(s, key, "ServiceURL", &s->serviceUrl);
    readText(s, key, "TimestampURL", &s->timestampUrl);
    readBytes(s, key, "ParamKey", &s->key);
    readBytes(s, key, "ParamIV", &s->iv);
    ZmDword type = 0;
    std::vector<uint8_t> data;
    if (query(key, "ScrambleOffset", &type, &data)) {
        uint32_t v = 0;
        if (type == ZM_REG_DWORD && data.size() == 4)
            std::memcpy(&v, data.data(), 4);
        if (v >= 1 && v <= kScrambleOffsetMax)
            s->offset = static_cast<int>(v);
        else
            addNote(s, "ScrambleOffset", "a number from 1 to 63");
    }
    zmRegCloseKey(key);
}

const Settings &loaded()
{
    if (!g_settings.loaded) {
        load(&g_settings);
        g_settings.loaded = true;
    }
    return g_settings;
}

} // namespace

std::string zmSisDefaultServiceUrl()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().serviceUrl;
}

std::string zmSisTimestampUrl()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().timestampUrl;
}

ZmSisParamKey zmSisParamKey()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().key;
}

ZmSisParamIv zmSisParamIv()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().iv;
}

int zmSisScrambleOffset()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().offset;
}

zmScrambleForm zmSisScrambleForm()
{
    return {zmSisScrambleOffset(), 2047, true};
}

std::string zmSisSettingsNote()
{
    std::lock_guard<std::mutex> g(g_lock);
    return loaded().note;
}

void zmSisSettingsReload()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_settings.loaded = false;
}
