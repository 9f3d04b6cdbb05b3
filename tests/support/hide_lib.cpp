// Preloaded into a program under test (LD_PRELOAD): a machine without the
// library whose file name holds $ZM_HIDE_LIB ("libicu", "libzip.so",
// "libcurl.so"), as far as the program can tell. Every dlopen of such a file
// fails; every other one goes to the real dlopen.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

extern "C" void *dlopen(const char *file, int mode)
{
    const char *hidden = std::getenv("ZM_HIDE_LIB");
    if (file && hidden && *hidden && std::strstr(file, hidden))
        return nullptr;
    using Open = void *(*)(const char *, int);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return real ? real(file, mode) : nullptr;
}
