// The program locale "English" of the Windows programs: the layer sets the
// C library's English locale (en_US.UTF-8, else C.UTF-8, which speaks
// English too). $ZM_LOCALE names the one locale to try instead, so that a
// test can give a program a locale that is missing or not English.
//   zmPlatSetEnglishLocale   sets it; 1 and the name now in force
//   zmPlatCurrentLocale      the name in force, "" when none can be read
#pragma once

#include <string>

// 0 when no locale could be set; *name is then the one still in force.
int zmPlatSetEnglishLocale(std::string *name);
std::string zmPlatCurrentLocale();
