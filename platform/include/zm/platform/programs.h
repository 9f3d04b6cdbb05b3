// The layer's program table: the console programs that the Windows programs
// name by a bare name or a Windows path ("ping", "regedit",
// "C:\WINDOWS\system32\cmd.exe") and the Linux program that stands in for
// each.
//   zmPlatProgramName     the table's key of such a text: the base name after
//                         the last '\' or '/', lower case, without ".exe"
//   zmPlatProgramResolve  what to run for argv[0] of a Windows command line
//   zmPlatProgramArgv     a whole argument vector made runnable, hosts included
// A name is realised by "<platform root>/programs/<key>" when that is an
// executable file (an installation or a test puts it there), else by the
// layer's own entries (ping, tracert as traceroute, netstat: net-tools',
// shutdown; ipconfig, qwinsta and msg: the layer's tools zmipconfig,
// zmqwinsta and zmmsg, found beside the running program; the hosts cscript
// and cmd run the file they are given, zmPlatProgramArgv); a name without
// either (qfarm) has no program. No entry is ever a shell.
#pragma once

#include <string>
#include <vector>

std::string zmPlatProgramName(const std::string &windowsName);
// An existing executable path is run as it stands; otherwise the table's
// program for its key; otherwise "" (the caller reports the program as
// missing, as Windows would).
std::string zmPlatProgramResolve(const std::string &argv0);
// Resolves argv[0] in place. The console script host ("cscript /nologo FILE
// ARGS": switches are the arguments that begin with "/" and hold no further
// "/") and the command interpreter ("cmd /c FILE ARGS") have no program of
// their own unless one is placed: FILE itself runs with ARGS (a relative
// FILE from workDir, "" for the current folder). false when there is
// nothing to run.
bool zmPlatProgramArgv(std::vector<std::string> *argv, const std::string &workDir = "");
