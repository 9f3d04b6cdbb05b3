// The open-files limit of a program whose stated bounds (agents at once,
// client slots) need more descriptors than the soft limit it was started
// with (a unit's default is 1024):
//   zmPlatRaiseFileLimit  raises the soft limit to what the bounds need,
//                         within the hard limit; never lowers it
// The programs it then starts (launch.h) get back the soft limit it was
// started with: a program that waits with select() or a script expects it.
#pragma once

#include <cstdint>
#include <string>

// 1 when the soft limit is need or more now. 0 when the hard limit is lower:
// the soft limit is raised to the hard one, and *note says so for the
// program's log, naming what needs the descriptors (e.g. "8192 agent
// connections") and what an administrator raises.
int zmPlatRaiseFileLimit(uint64_t need, const std::string &what, std::string *note);

// The soft limit this process was started with, when zmPlatRaiseFileLimit
// raised it; 0 when it was never raised.
uint64_t zmPlatStartFileLimit();
