#include "common/locale.h"

int zmLocaleIsEnglish(const std::string &locale)
{
    // Windows names the locale "English_...", POSIX "en_US.UTF-8"; the C
    // locale speaks English too.
    if (locale.compare(0, 7, "English") == 0)
        return 1;
    if (locale == "C" || locale == "POSIX" || locale.compare(0, 2, "C.") == 0)
        return 1;
    return locale.size() >= 2 && locale.compare(0, 2, "en") == 0 &&
           (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}
