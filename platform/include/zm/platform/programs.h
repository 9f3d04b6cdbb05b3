// The layer's program table: the console programs that the Windows programs
// name by a bare name or a Windows path ("ping", "regedit",
// "C:\WINDOWS\system32\cmd.exe") and the Linux program that stands in for
// each.
//   zmPlatProgramName     the table's key of such a text: the base name after
//                         the last '\' or '/', lower case, without ".exe"
//   zmPlatProgramResolve  what to run for argv[0] of a Windows command line
// A name is realised by "<platform root>/programs/<key>" when that is an
// executable file (an installation or a test puts it there), else by the
// layer's own entries (ping, tracert as traceroute, shutdown); a name without either
// has no program. No entry is ever a shell.
#pragma once

#include <string>

std::string zmPlatProgramName(const std::string &windowsName);
// An existing executable path is run as it stands; otherwise the table's
// program for its key; otherwise "" (the caller reports the program as
// missing, as Windows would).
std::string zmPlatProgramResolve(const std::string &argv0);
