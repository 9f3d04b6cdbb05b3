#include "zm/platform/dynlib.h"

#include <dlfcn.h>

bool zmDynLibLoad(const char *what, const char *file, const std::function<void(const ZmDynLibFind &)> &fill,
                  std::string *err)
{
    void *lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        *err = std::string(what) + " " + file + " cannot be loaded: " + (why ? why : "unknown error");
        return false;
    }
    std::string missing;
    fill([&](const char *name) {
        void *p = dlsym(lib, name);
        if (!p)
            missing += std::string(missing.empty() ? "" : ", ") + name;
        return p;
    });
    if (!missing.empty()) {
        dlclose(lib);
        *err = std::string(what) + " " + file + " lacks " + missing;
        return false;
    }
    return true;
}
