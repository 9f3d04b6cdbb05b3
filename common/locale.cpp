#include "common/locale.h"

#include <cstdio>

#include "common/files.h"
#include "zm/platform/locale.h"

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

int zmLocaleSettleEnglish(const zmLocaleRefusal &refusal, std::string *name, int *set)
{
    int done = zmPlatSetEnglishLocale(name);
    if (set)
        *set = done;
    if (done && zmLocaleIsEnglish(*name))
        return 1;
    std::string text = name->empty()
                           ? "Could not get locale. Exiting.\n"
                           : "Could not set program locale to English.\nCurrent Locale: '" + *name + "'.\n";
    std::fputs((text + refusal.printedEnd).c_str(), stdout);
    std::fflush(stdout);
    if (refusal.makeLogDir)
        zmDirMake("log");
    zmFileWriteText(refusal.logFile, (text + refusal.keptEnd).c_str(), 0);
    return 0;
}
