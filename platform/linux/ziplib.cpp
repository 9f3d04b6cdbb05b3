// libzip's header declares its functions exported; the trampolines that
// define them here are hidden (dynlib.h).
#define ZIP_EXTERN
#include "platform/linux/ziplib.h"

#include <type_traits>

#include "zm/platform/dynlib.h"

#ifndef ZM_ZIP_SONAME
#define ZM_ZIP_SONAME "libzip.so.4"
#endif

namespace
{
ZmDynLib<ZmZipLibApi> &lib()
{
    static ZmDynLib<ZmZipLibApi> l(ZM_ZIP_SONAME, zmZipLibLoad, "no ZIP archive can be read or written");
    return l;
}

// What a call gives without the library: what libzip gives on a failure.
template <typename R> R unloaded()
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_integral_v<R>)
        return -1;
    else
        static_assert(!sizeof(R), "no failure value for this result type");
}
} // namespace

bool zmZipLibLoad(const char *file, ZmZipLibApi *api, std::string *err)
{
    ZmZipLibApi got;
    auto fill = [&](const ZmDynLibFind &find) {
#define ZM_ZIP_LIB_FIND(result, name, ...) got.name = reinterpret_cast<decltype(got.name)>(find(#name));
        ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_FIND)
        ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_FIND)
#undef ZM_ZIP_LIB_FIND
    };
    if (!zmDynLibLoad("libzip", file, fill, err))
        return false;
    *api = got;
    return true;
}

const ZmZipLibApi *zmZipLib()
{
    return lib().get();
}

const std::string &zmZipLibError()
{
    return lib().error();
}

void zmZipLibUseFile(const char *file)
{
    lib().useFile(file);
}

#define ZM_ZIP_LIB_TRAMPOLINE(result, name, parameters, arguments)                                           \
    ZM_DYNLIB_TRAMPOLINE(zmZipLib, unloaded<result>(), result, name, parameters, arguments)
ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_TRAMPOLINE)
#undef ZM_ZIP_LIB_TRAMPOLINE
#define ZM_ZIP_LIB_TEXT(result, name, parameters, arguments)                                                 \
    ZM_DYNLIB_TRAMPOLINE(zmZipLib, zmZipLibError().c_str(), result, name, parameters, arguments)
ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_TEXT)
#undef ZM_ZIP_LIB_TEXT
