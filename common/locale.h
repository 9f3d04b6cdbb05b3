// Whether a program locale speaks English, as the programs that insist on
// an English locale (the agent's alert, the start-up check of the robot, the
// desktop agent and the sister updater) ask it, and that start-up check.
//   zmLocaleIsEnglish      Windows' "English_..." or an English C-library name
//   zmLocaleSettleEnglish  sets the English locale, or prints and keeps why not
#pragma once

#include <string>

// "English..." (Windows), "en", "en_*", "en.*", "en@*", and the C and POSIX
// locales (C.UTF-8 too), which speak English.
int zmLocaleIsEnglish(const std::string &locale);

// Where and how a program tells that it will not run without an English
// locale. The text is "Could not get locale. Exiting.\n" when no locale is
// known, else "Could not set program locale to English.\nCurrent Locale:
// '<name>'.\n"; each program has always ended it in its own way.
struct zmLocaleRefusal {
    const char *logFile;    // the file it is kept in, below the current folder
    const char *printedEnd; // after the text on stdout
    const char *keptEnd;    // after the text in the file
    bool makeLogDir;        // creates "log" before the write
};
// 1 when the English program locale is in force; else 0 after the refusal.
// *name: the locale in force; *set (when given): whether one could be set.
int zmLocaleSettleEnglish(const zmLocaleRefusal &refusal, std::string *name, int *set = nullptr);
