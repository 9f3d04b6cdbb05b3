#include "common/wire/wirekey.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "zm/platform/registry.h"

namespace
{
constexpr char kKeyPath[] = "SOFTWARE\\Brightfold\\Zemra";
constexpr char kDefaultWireKey[] = "K7s!Qm2#Tz9&Lp";
constexpr char kDefaultPasswordKey[] = "Rv4$Nc8*Hw1^J";
static_assert(sizeof kDefaultWireKey - 1 == ZM_WIRE_KEY_LEN);
static_assert(sizeof kDefaultPasswordKey - 1 == ZM_PASSWORD_KEY_LEN);

// The wire key repeats every 14 bytes; laid out over 112 bytes (a multiple
// of 14 and of 16) its XOR runs in whole words and stays byte-exact.
constexpr size_t kWideKey = 112;

struct Keys {
    bool loaded = false;
    ZmWireKey wire{};
    ZmPasswordKey password{};
    std::string note;
    alignas(16) uint8_t wide[kWideKey] = {};
};

std::mutex g_lock;
Keys g_keys;

// The value's bytes when it has the expected type; false when it is absent.
bool queryValue(ZmHkey key, const char *name, ZmDword wantType, std::vector<uint8_t> *data, bool *wrongType)
{
    ZmDword type = 0, size = 0;
    if (zmRegQueryValueEx(key, name, &type, nullptr, &size) != ZM_ERROR_SUCCESS)
        return false;
    data->assign(size, 0);
    if (zmRegQueryValueEx(key, name, &type, data->data(), &size) != ZM_ERROR_SUCCESS) {
        *wrongType = true;
        return true;
    }
    data->resize(size);
    *wrongType = type != wantType;
    return true;
}

void load(Keys *k)
{
    std::copy_n(kDefaultWireKey, ZM_WIRE_KEY_LEN, k->wire.begin());
    std::copy_n(kDefaultPasswordKey, ZM_PASSWORD_KEY_LEN, k->password.begin());
    k->note.clear();
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kKeyPath, 0, ZM_KEY_QUERY_VALUE | ZM_KEY_WOW64_64KEY, &key) !=
        ZM_ERROR_SUCCESS)
        return;
    std::vector<uint8_t> data;
    bool wrongType = false;
    if (queryValue(key, "WireKey", ZM_REG_SZ, &data, &wrongType)) {
        while (!data.empty() && data.back() == 0)
            data.pop_back();
        bool printable =
            std::all_of(data.begin(), data.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
        if (!wrongType && printable && data.size() == ZM_WIRE_KEY_LEN)
            std::copy(data.begin(), data.end(), k->wire.begin());
        else
            k->note +=
                "WireKey under HKLM\\SOFTWARE\\Brightfold\\Zemra is not a text of 14 printable characters; "
                "the built-in wire key is used.";
    }
    wrongType = false;
    if (queryValue(key, "PasswordKey", ZM_REG_BINARY, &data, &wrongType)) {
        if (!wrongType && data.size() == ZM_PASSWORD_KEY_LEN) {
            std::copy(data.begin(), data.end(), k->password.begin());
        } else {
            if (!k->note.empty())
                k->note += ' ';
            k->note +=
                "PasswordKey under HKLM\\SOFTWARE\\Brightfold\\Zemra is not 13 bytes of binary data; the "
                "built-in password key is used.";
        }
    }
    zmRegCloseKey(key);
}

const Keys &loaded()
{
    if (!g_keys.loaded) {
        load(&g_keys);
        for (size_t i = 0; i < kWideKey; i++)
            g_keys.wide[i] = g_keys.wire[i % ZM_WIRE_KEY_LEN];
        g_keys.loaded = true;
    }
    return g_keys;
}
} // namespace

ZmWireKey zmWireKey()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().wire;
}

ZmPasswordKey zmPasswordKey()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().password;
}

std::string zmWireKeysNote()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().note;
}

void zmWireKeysReload()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_keys.loaded = false;
}

void zmWireScramble(char *payload, size_t len)
{
    uint64_t key[kWideKey / 8];
    {
        std::lock_guard<std::mutex> lock(g_lock);
        std::memcpy(key, loaded().wide, kWideKey);
    }
    auto *p = reinterpret_cast<uint8_t *>(payload);
    size_t i = 0;
    for (; i + kWideKey <= len; i += kWideKey) {
        uint64_t w[kWideKey / 8];
        std::memcpy(w, p + i, kWideKey);
        for (size_t j = 0; j < kWideKey / 8; j++)
            w[j] ^= key[j];
        std::memcpy(p + i, w, kWideKey);
    }
    const auto *tail = reinterpret_cast<const uint8_t *>(key);
    for (size_t j = 0; i < len; i++, j++)
        p[i] ^= tail[j];
}

void zmWireUnscramble(char *payload, size_t len)
{
    zmWireScramble(payload, len);
}
