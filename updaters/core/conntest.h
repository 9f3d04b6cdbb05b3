// The updaters' connection test (-connect, -isconnect) after each program
// has settled its server, port, VAR ID and customer id: the parameters, one
// probe frame, one reply, numbered steps and the final result, written to
// the console or to a file.
//   zmConnTestProbe     what a program sends and accepts, and its texts
//   zmConnTestRun       the test from the socket start-up on
#pragma once

#include <string>

struct zmConnTestProbe {
    const char *label; // "%s Version: " of the first line
    const char *version;
    char command; // the probe frame
    std::string payload;
    const char *accepts; // reply commands that pass
    const char *guess;   // the reason when neither reply nor step says one
    bool codeLine;       // a failure names the command ("code: %c")
};

void zmConnTestRun(const zmConnTestProbe &probe, const std::string &host, int port, const std::string &varId,
                   const std::string &customerId, const char *outFile);
