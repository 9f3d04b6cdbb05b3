#include "platform/linux/curllib.h"

#include <cstdarg>
#include <type_traits>

#ifndef ZM_CURL_SONAME
#define ZM_CURL_SONAME "libcurl.so.4"
#endif

namespace
{
void fill(ZmCurlLibApi *api, const ZmDynLibFind &find)
{
#define ZM_CURL_LIB_FIND(result, name, ...) api->name = reinterpret_cast<decltype(api->name)>(find(#name));
    ZM_CURL_LIB_FUNCTIONS(ZM_CURL_LIB_FIND)
    ZM_CURL_LIB_FIND(, curl_easy_setopt)
    ZM_CURL_LIB_FIND(, curl_easy_getinfo)
    ZM_CURL_LIB_FIND(, curl_easy_strerror)
#undef ZM_CURL_LIB_FIND
}

const ZmCurlLibApi *table()
{
    return zmCurlLib().get();
}

// What a call gives without the library: what libcurl gives when it cannot
// start.
template <typename R> R unloaded()
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, CURLcode>)
        return CURLE_FAILED_INIT;
    else if constexpr (std::is_same_v<R, CURLMcode>)
        return CURLM_INTERNAL_ERROR;
    else if constexpr (std::is_same_v<R, CURLUcode>)
        return CURLUE_OUT_OF_MEMORY;
    else
        static_assert(!sizeof(R), "no failure value for this result type");
}
} // namespace

ZmDynLib<ZmCurlLibApi> &zmCurlLib()
{
    static ZmDynLib<ZmCurlLibApi> lib("libcurl", ZM_CURL_SONAME, fill,
                                      "no HTTP, HTTPS or FTP transfer can be made");
    return lib;
}

// --- the trampolines ---------------------------------------------------------

#define ZM_CURL_LIB_TRAMPOLINE(result, name, parameters, arguments)                                          \
    ZM_DYNLIB_TRAMPOLINE(table, unloaded<result>(), result, name, parameters, arguments)
ZM_CURL_LIB_FUNCTIONS(ZM_CURL_LIB_TRAMPOLINE)
#undef ZM_CURL_LIB_TRAMPOLINE
ZM_DYNLIB_TRAMPOLINE(table, zmCurlLib().error().c_str(), const char *, curl_easy_strerror, (CURLcode code),
                     (code))

// libcurl declares the option, the last named parameter, as an enum, which
// a compiler may see promoted; va_start reads past it as libcurl's own does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

// The value after the option is read as the type its option's type class
// names, the only thing libcurl reads it as; every function pointer travels
// alike through "...", so one type carries them all.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    const ZmCurlLibApi *lib = table();
    if (!lib)
        return CURLE_FAILED_INIT;
    using AnyFunction = void (*)();
    va_list ap;
    va_start(ap, option);
    CURLcode rc = CURLE_UNKNOWN_OPTION;
    switch (option / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
        rc = lib->curl_easy_setopt(curl, option, va_arg(ap, long));
        break;
    case CURLOPTTYPE_OBJECTPOINT:
        rc = lib->curl_easy_setopt(curl, option, va_arg(ap, void *));
        break;
    case CURLOPTTYPE_FUNCTIONPOINT:
        rc = lib->curl_easy_setopt(curl, option, va_arg(ap, AnyFunction));
        break;
    case CURLOPTTYPE_OFF_T:
        rc = lib->curl_easy_setopt(curl, option, va_arg(ap, curl_off_t));
        break;
    case CURLOPTTYPE_BLOB:
        rc = lib->curl_easy_setopt(curl, option, va_arg(ap, curl_blob *));
        break;
    }
    va_end(ap);
    return rc;
}

// Every answer goes to a pointer of the type the item's type class names.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    const ZmCurlLibApi *lib = table();
    if (!lib)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    CURLcode rc = CURLE_UNKNOWN_OPTION;
    switch (info & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING:
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, char **));
        break;
    case CURLINFO_LONG:
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, long *));
        break;
    case CURLINFO_DOUBLE:
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, double *));
        break;
    case CURLINFO_PTR: // and CURLINFO_SLIST, the same class
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, void *));
        break;
    case CURLINFO_SOCKET:
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, curl_socket_t *));
        break;
    case CURLINFO_OFF_T:
        rc = lib->curl_easy_getinfo(curl, info, va_arg(ap, curl_off_t *));
        break;
    }
    va_end(ap);
    return rc;
}

#pragma GCC diagnostic pop
