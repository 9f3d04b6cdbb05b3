// Preloaded into a program under test (LD_PRELOAD): a machine without ICU, as
// far as the program can tell. Every dlopen of an ICU library fails; every
// other one goes to the real dlopen.
#include <cstring>
#include <dlfcn.h>

extern "C" void *dlopen(const char *file, int mode)
{
    if (file && std::strstr(file, "libicu"))
        return nullptr;
    using Open = void *(*)(const char *, int);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return real ? real(file, mode) : nullptr;
}
