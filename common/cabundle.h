// The CA bundle setting: the file of certificate authorities against which
// every HTTPS connection of the programs verifies its server (certificate
// and host name). Read once from HKLM\SOFTWARE\Brightfold\Zemra, value
// `CaBundle` (REG_SZ: the path of a PEM file); absent or empty means the
// system's bundle. It needs nothing of the library but the registry, so the
// gateway reads it through this same reader.
// Read with it, beside it, the caps on what the programs take in (REG_DWORD,
// bytes; absent: 1 GiB): `MaxUnpackBytes`, what one archive may unpack to,
// and `MaxBundleBytes`, the length of a bundle the agent updater receives
// from the update server.
//   zmCaBundlePath     the path in force, "" for the system's bundle
//   zmMaxUnpackBytes, zmMaxBundleBytes   the caps in force
//   zmCaBundleNote     what start-up should log about a value it ignored
//   zmCaBundleReload   tests: read the registry again on the next use
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t ZM_CAP_DEFAULT_BYTES = 1073741824; // 1 GiB

std::string zmCaBundlePath();
uint64_t zmMaxUnpackBytes();
uint64_t zmMaxBundleBytes();
// "" when every value is usable or absent; else a sentence per ignored value.
std::string zmCaBundleNote();
void zmCaBundleReload();
