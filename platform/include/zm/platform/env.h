// Environment variables as Windows programs see them: the process
// environment, plus the variables Windows itself provides that a Linux
// process lacks. SystemRoot and windir (any case) are the Windows directory
// (osfacts.h); every other name is looked up as given.
//   zmPlatGetEnvironmentVariable      one variable
//   zmPlatWindowsFolder               the Windows folder a program starts with
//   zmPlatExpandEnvironmentStrings    "%name%" references in a text
#pragma once

#include <string>

#include "zm/platform/platform.h"

// 1 and the value when the variable is set, else 0.
int zmPlatGetEnvironmentVariable(const char *name, std::string *value);
// $WINDIR of the process when it is set, else the Windows directory. An empty
// $WINDIR counts as unset with emptyIsUnset; without, it is no folder ("").
std::string zmPlatWindowsFolder(bool emptyIsUnset);

// As ExpandEnvironmentStrings: every "%name%" of a set variable becomes its
// value, anything else is copied (an unset "%name%" stays as it is, with
// both percent signs). Returns the characters the result needs with its
// terminating zero; when that is more than size, out is left alone. 0 for a
// null text.
ZmDword zmPlatExpandEnvironmentStrings(const char *text, char *out, ZmDword size);
// The same into a string.
std::string zmPlatExpandEnvironmentText(const std::string &text);
