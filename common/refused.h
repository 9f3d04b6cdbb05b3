// Packages that would not unpack (too large, unsafe or corrupt). Their
// caller records the refusal in "<package>.refused" (the package's CRC-32
// and why), then deletes or keeps the package: the same bytes under the same
// name are not unpacked again, a changed package is. A refusal for want of
// room on the target's file system (zmUnzip's ZmUnzipRoom) also keeps the
// folder and the bytes needed there, and holds only while that room is
// missing: the package is unpacked (or fetched) again once there is room.
//   zmPackageBytes, zmPackageBytesOf   a package's CRC-32, read once before
//                         its unpack: the check and the record both name
//                         the bytes that were tried, so a package that a
//                         writer finishes while its unpack fails is not
//                         refused under the CRC of its finished bytes
//   zmPackageIsRefused    1 when those bytes were refused before
//   zmPackageRefuse       records the refusal of those bytes
//   zmPackageRefusedCrc   the CRC-32 refused under that name, for a fetcher
//                         that need not fetch those bytes again
//   zmPackageWaits        a package that cannot be unpacked now for want of
//                         the ZIP library: nothing lies in the package, which
//                         is kept, refused nothing and tried again later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zm/platform/zip.h"

struct zmPackageBytes {
    std::string package;
    uint32_t crc = 0;
    int read = 0; // 0: the package could not be read, nothing is recorded
};

zmPackageBytes zmPackageBytesOf(const std::string &package);
int zmPackageIsRefused(const zmPackageBytes &bytes);
// 1 when the record was written.
int zmPackageRefuse(const zmPackageBytes &bytes, const std::string &why, const ZmUnzipRoom &room = {});
// 1 and the CRC-32 when a refusal in force is recorded under that name.
int zmPackageRefusedCrc(const std::string &package, uint32_t *crc);

// 1 when no package can be unpacked now (zmZipUnavailable); *why is the
// reason the first time that package is met so in this process and "" after,
// so that a pass that comes every second logs it once. 0 when it can be.
int zmPackageWaits(const std::string &package, std::string *why);

// Tests: runs at the start of zmPackageRefuse, where a writer that finishes
// the package just after its unpack failed would; {} removes it.
void zmPackageRefuseHookSet(std::function<void(const std::string &package)> hook);
