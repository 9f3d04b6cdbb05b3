// Packages that would not unpack (too large, unsafe or corrupt). Their
// caller records the refusal in "<package>.refused" (the package's CRC-32
// and why), then deletes or keeps the package: the same bytes under the same
// name are not unpacked again, a changed package is. A refusal for want of
// room on the target's file system (zmUnzip's ZmUnzipRoom) also keeps the
// folder and the bytes needed there, and holds only while that room is
// missing: the package is unpacked (or fetched) again once there is room.
//   zmPackageRefuse       records the refusal
//   zmPackageIsRefused    1 when the package holds the bytes refused before
//   zmPackageRefusedCrc   the CRC-32 refused under that name, for a fetcher
//                         that need not fetch those bytes again
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/zip.h"

// 1 when the record was written.
int zmPackageRefuse(const std::string &package, const std::string &why, const ZmUnzipRoom &room = {});
int zmPackageIsRefused(const std::string &package);
// 1 and the CRC-32 when a refusal in force is recorded under that name.
int zmPackageRefusedCrc(const std::string &package, uint32_t *crc);
