// The CA bundle setting: the file of certificate authorities against which
// every HTTPS connection of the programs verifies its server (certificate
// and host name). Read once from HKLM\SOFTWARE\Brightfold\Zemra, value
// `CaBundle` (REG_SZ: the path of a PEM file); absent or empty means the
// system's bundle. It needs nothing of the library but the registry, so the
// gateway reads it through this same reader.
//   zmCaBundlePath     the path in force, "" for the system's bundle
//   zmCaBundleNote     what start-up should log about a value it ignored
//   zmCaBundleReload   tests: read the registry again on the next use
#pragma once

#include <string>

std::string zmCaBundlePath();
// "" when the value is usable or absent.
std::string zmCaBundleNote();
void zmCaBundleReload();
