// What a server's reply to a login asks of the link that reads it, by the
// same rules for the agent and the agent updater, which both log in to the
// server (or a gateway in front of it) and follow its redirects:
//   ZM_REDIRECT_MAX_HOPS   the longest redirect chain followed
//   ZM_BUSY_MAX_SECONDS    the longest server-busy wait honoured
//   zmBusyWaitSeconds      the wait a busy reply asks for
//   zmParseRedirect        the "ip:port" target of a redirect reply
#pragma once

#include <string>

// A redirect target may redirect again; a chain longer than this is refused
// so that a misconfigured or hostile server cannot keep a client hopping.
constexpr int ZM_REDIRECT_MAX_HOPS = 8;
// The longest server-busy wait honoured; a larger request is cut to it.
constexpr int ZM_BUSY_MAX_SECONDS = 3600;

// The "ip:port" of a redirect reply: a dotted IPv4 address and a port
// 1..65535. 1 when valid; else 0 with the log text in *err.
int zmParseRedirect(const std::string &payload, std::string *address, int *port, std::string *err);
// The seconds a busy reply asks for: its milliseconds (none or a negative
// number: 0) as whole seconds plus extraSeconds, at least 1 and at most
// ZM_BUSY_MAX_SECONDS, so that a hostile or broken server cannot silence a
// client for longer. The agent adds a second, the agent updater none.
int zmBusyWaitSeconds(const std::string &payload, int extraSeconds);
