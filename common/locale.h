// Whether a program locale speaks English, as the programs that insist on
// an English locale (the agent's alert, the robot's start-up check) ask it.
//   zmLocaleIsEnglish   Windows' "English_..." or an English C-library name
#pragma once

#include <string>

// "English..." (Windows), "en", "en_*", "en.*", "en@*", and the C and POSIX
// locales (C.UTF-8 too), which speak English.
int zmLocaleIsEnglish(const std::string &locale);
