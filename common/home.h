// The process-wide home folder (the agent home, or the home of the program
// that links this library). Logs, overrides and state files live below it.
//   zmHomeSet / zmHomeGet   set once at start-up, read from any thread
//   zmHomePath              "<home>/<rel>" with the native separator
#pragma once

#include <string>

void zmHomeSet(const char *home);
std::string zmHomeGet();
// A relative name below the home; an absolute name, or any name while no home
// is set, is returned unchanged (so an unset home never turns "log/x" into
// "/log/x" at the root of the disk).
std::string zmHomePath(const std::string &rel);
