// Package installation of the agent updater: a package waiting in
// tmp/install (the gateway's first, then the agent's) stops the services it
// replaces, is unpacked (into ../gateway, or into the agent home), moves to
// production/ and the services start again:
//   zmAgPackage        what one package replaces
//   zmAgPackageGateway, zmAgPackageAgent
//   zmAgInstallPackage one package, when present
//   doFileChecks       both, in their order
// A package that does not unpack is not moved to production: it is removed
// from tmp/install, so the next update check offers it again. One met while
// the ZIP library cannot be loaded stays there, its services untouched.
#pragma once

#include <string>

struct zmDebugRec;

struct zmAgPackage {
    const char *kind;         // "gateway" / "agent": the package name and the log lines
    const char *services[2];  // stopped in this order, started in the other
    int stopRounds;           // stop requests, 1 s after each
    const char *managerImage; // the manager program, killed three times
    const char *sibling;      // unpacks into this folder beside the home; nullptr: the home
};
extern const zmAgPackage zmAgPackageGateway;
extern const zmAgPackage zmAgPackageAgent;

constexpr int ZM_AG_UNZIP_TRIES = 3;

// 1 when a package was there (installed or not).
int zmAgInstallPackage(const zmAgPackage &p, const std::string &osId, zmDebugRec **log);
void doFileChecks(const std::string &osId, zmDebugRec **log);
