#include "common/cabundle.h"

#include <cstring>
#include <mutex>

#include "zm/platform/registry.h"

namespace
{
constexpr char kKeyPath[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
constexpr char kValue[] = "CaBundle";

struct Setting {
    bool loaded = false;
    std::string path;
    uint64_t maxUnpack = ZM_CAP_DEFAULT_BYTES;
    uint64_t maxBundle = ZM_CAP_DEFAULT_BYTES;
    std::string note;
};

std::mutex g_lock;
Setting g_setting;

void addNote(Setting *s, const std::string &text)
{
    s->note += (s->note.empty() ? "" : " ") + text;
}

// A cap of 0 would refuse everything: taken for a mistake, like another type.
uint64_t loadCap(Setting *s, const char *name)
{
    ZmRegValue v;
    if (zmRegGet(kKeyPath, name, &v) != ZM_ERROR_SUCCESS)
        return ZM_CAP_DEFAULT_BYTES;
    ZmDword n = 0;
    if (v.type == ZM_REG_DWORD && v.data.size() == sizeof n)
        std::memcpy(&n, v.data.data(), sizeof n);
    if (n == 0)
        addNote(s,
                std::string(name) +
                    " under HKLM\\SOFTWARE\\Brightfold\\Zemra is not a DWORD above 0; 1073741824 bytes are "
                    "the cap.");
    return n ? n : ZM_CAP_DEFAULT_BYTES;
}

void load(Setting *s)
{
    *s = Setting();
    s->maxUnpack = loadCap(s, "MaxUnpackBytes");
    s->maxBundle = loadCap(s, "MaxBundleBytes");
    std::string text;
    ZmLong rc = zmRegGetText(kKeyPath, kValue, &text);
    if (rc == ZM_ERROR_INVALID_DATA) {
        addNote(s,
                "CaBundle under HKLM\\SOFTWARE\\Brightfold\\Zemra is not a text; the system's CA bundle is "
                "used.");
        return;
    }
    if (rc == ZM_ERROR_SUCCESS)
        s->path = text;
}

const Setting &loaded()
{
    if (!g_setting.loaded) {
        load(&g_setting);
        g_setting.loaded = true;
    }
    return g_setting;
}
} // namespace

std::string zmCaBundlePath()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().path;
}

uint64_t zmMaxUnpackBytes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().maxUnpack;
}

uint64_t zmMaxBundleBytes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().maxBundle;
}

std::string zmCaBundleNote()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return loaded().note;
}

void zmCaBundleReload()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_setting.loaded = false;
}
