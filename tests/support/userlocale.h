// A user's locale that is not English, for tests of what a program shows or
// writes while a person's own locale is in force (the managers run under it):
// tr_TR.UTF-8, compiled once per test program from the system's locale
// sources (localedef, the locales package) into a folder of its own.
//   ZmUserLocale::made   whether it could be compiled (a test skips if not)
//   ZmUserLocale         while it lives, LOCPATH and LC_ALL name it, so that
//                        setlocale(LC_ALL, "") (what Qt's application object
//                        does) takes it; the locale and the environment in
//                        force before come back when it ends
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tests/support/testenv.h"

class ZmUserLocale
{
public:
    static constexpr const char *kName = "tr_TR.UTF-8";

    static bool made() { return !folder().empty(); }

    ZmUserLocale()
    {
        const char *now = std::setlocale(LC_ALL, nullptr);
        saved_ = now ? now : "C";
        if (!made())
            return;
        setenv("LOCPATH", folder().c_str(), 1);
        setenv("LC_ALL", kName, 1);
    }
    ~ZmUserLocale()
    {
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
        std::setlocale(LC_ALL, saved_.c_str());
    }
    ZmUserLocale(const ZmUserLocale &) = delete;
    ZmUserLocale &operator=(const ZmUserLocale &) = delete;

private:
    // The folder that holds the compiled locale, "" when it could not be made.
    static const std::string &folder()
    {
        static ZmTempDir dir;
        static const std::string made = [] {
            pid_t pid = zmTestSpawn({"/usr/bin/localedef", "-i", "tr_TR", "-f", "UTF-8", dir.sub(kName)},
                                    dir.sub("localedef.out"));
            int status = 0;
            bool ok =
                pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return ok ? dir.path() : std::string();
        }();
        return made;
    }

    std::string saved_;
};
