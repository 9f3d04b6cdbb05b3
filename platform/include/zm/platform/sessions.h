// The terminal-services session list of the layer (WTSEnumerateSessions):
// session 0 is the console; every live login of utmp (a user process whose
// process still exists) follows, numbered 1, 2, ... in the file's order.
//   zmPlatSessionList   the sessions with their number, user and terminal
#pragma once

#include <string>
#include <vector>

struct ZmSessionInfo {
    int id;
    std::string user;     // "" for the console
    std::string terminal; // "Console" for session 0, else the utmp line
};

// utmpPath "" is the system's utmp (a missing file: the console alone);
// procRoot "" is the layer's /proc. 0 and err when the file cannot be read.
int zmPlatSessionList(std::vector<ZmSessionInfo> *out, std::string *err, const std::string &utmpPath = "",
                      const std::string &procRoot = "");
