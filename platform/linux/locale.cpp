#include "zm/platform/locale.h"

#include <clocale>
#include <cstdlib>

int zmPlatSetEnglishLocale(std::string *name)
{
    const char *wanted = std::getenv("ZM_LOCALE");
    const char *set = nullptr;
    if (wanted && *wanted) {
        set = std::setlocale(LC_ALL, wanted);
    } else {
        set = std::setlocale(LC_ALL, "en_US.UTF-8");
        if (!set)
            set = std::setlocale(LC_ALL, "C.UTF-8");
    }
    *name = set ? set : zmPlatCurrentLocale();
    return set ? 1 : 0;
}

std::string zmPlatCurrentLocale()
{
    const char *now = std::setlocale(LC_ALL, nullptr);
    return now ? now : "";
}
