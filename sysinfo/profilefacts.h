// The values of the system profile (profilerec.h), collected as Windows
// reports them: the operating system's name and version, host and directory
// facts, the processor's speed and identity from the registry with the
// agent's own table of processor names, the page files and the memory
// totals. Here since the agent's profile and the robot's inventory both read
// them.
//   getOSInfo, zmOsNameFromVersion   "OS Name", "OS Version", "OS Manufacturer"
//   getSystemInfo         host name, addresses, processors, page size,
//                         directories, time zone
//   getRegInfo, zmCpuIdentify        "CPU Mhz", "CPU ID", "CPU Vendor ID",
//                                    "Page File Location"
//   getMemoryInfo, zmMemoryTotals    "Physical Memory", "Virtual Memory",
//                                    "Page File Total"
// Every collector logs its failures to profile.dbg and leaves what it cannot
// read at "Unknown", which never replaces a value (zmProfileEntrySet).
#pragma once

#include <string>

#include "zm/platform/osfacts.h"

struct zmProfileRec;

int getOSInfo(zmProfileRec *rec);
// Name and version text of a version record; 0 when a plain record's
// product type cannot be read (name holds what was built so far).
int zmOsNameFromVersion(const ZmOsVersionInfo &v, std::string *name, std::string *version);

int getSystemInfo(zmProfileRec *rec);
int getRegInfo(zmProfileRec *rec);
// Vendor and processor name of the registry's vendor and identifier texts.
void zmCpuIdentify(const char *vendor, const char *identifier, std::string *vendorOut, std::string *nameOut);

int getMemoryInfo(zmProfileRec *rec);
// 0 when the memory status cannot be read (the texts are then left alone).
int zmMemoryTotals(std::string *physMb, std::string *virtMb, std::string *pageFileMb);
