#include "common/cabundle.h"

#include <mutex>

#include "zm/platform/registry.h"

namespace
{
constexpr char kKeyPath[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
constexpr char kValue[] = "CaBundle";

struct Setting {
    bool loaded = false;
    std::string path;
    std::string note;
};

std::mutex g_lock;
Setting g_setting;

void load(Setting *s)
{
    s->path.clear();
    s->note.clear();
    ZmRegValue v;
    if (zmRegGet(kKeyPath, kValue, &v) != ZM_ERROR_SUCCESS)
        return;
    if (v.type != ZM_REG_SZ && v.type != ZM_REG_EXPAND_SZ) {
        s->note = "CaBundle under HKLM\\SOFTWARE\\Brightfold\\Zemra is not a text; the system's CA bundle is "
                  "used.";
        return;
    }
    std::string text(v.data.begin(), v.data.end());
    s->path = text.substr(0, text.find('\0'));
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
