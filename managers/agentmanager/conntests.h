// What the agent manager makes of the agent's console options, without
// widgets: the argument vectors of the look-ups and tests, and the reading
// of their output.
//   zmConnTestPassed     the verdict line anywhere in a connection test
//   zmAutoDetectResult   host and port from the two lines of -autodetect
#pragma once

#include <string>

#define ZM_CONN_PASSED "Final Result: Passed"

bool zmConnTestPassed(const std::string &output);
// Exactly two lines (CR LF apart), the first longer than 8 characters and the
// second longer than 6: the values after the labels "server: " and
// "port: ", each at most 100 characters.
bool zmAutoDetectResult(const std::string &output, std::string *host, std::string *port);
