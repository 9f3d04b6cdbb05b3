// libzip's header declares its functions exported; the trampolines that
// define them here are hidden (dynlib.h).
#define ZIP_EXTERN
#include "platform/linux/ziplib.h"

#include <type_traits>

#include "zm/platform/zip.h"

#ifndef ZM_ZIP_SONAME
#define ZM_ZIP_SONAME "libzip.so.4"
#endif

namespace
{
void fill(ZmZipLibApi *api, const ZmDynLibFind &find)
{
#define ZM_ZIP_LIB_FIND(result, name, ...) api->name = reinterpret_cast<decltype(api->name)>(find(#name));
    ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_FIND)
    ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_FIND)
#undef ZM_ZIP_LIB_FIND
}

const ZmZipLibApi *table()
{
    return zmZipLib().get();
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

ZmDynLib<ZmZipLibApi> &zmZipLib()
{
    static ZmDynLib<ZmZipLibApi> lib("libzip", ZM_ZIP_SONAME, fill, "no ZIP archive can be read or written");
    return lib;
}

#define ZM_ZIP_LIB_TRAMPOLINE(result, name, parameters, arguments)                                           \
    ZM_DYNLIB_TRAMPOLINE(table, unloaded<result>(), result, name, parameters, arguments)
ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_TRAMPOLINE)
#undef ZM_ZIP_LIB_TRAMPOLINE
#define ZM_ZIP_LIB_TEXT(result, name, parameters, arguments)                                                 \
    ZM_DYNLIB_TRAMPOLINE(table, zmZipLib().error().c_str(), result, name, parameters, arguments)
ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_TEXT)
#undef ZM_ZIP_LIB_TEXT

const char *zmZipUnavailable()
{
    return zmZipLib().get() ? nullptr : zmZipLib().error().c_str();
}

void zmZipLibHide(bool hidden)
{
    zmZipLib().hide(hidden);
}
