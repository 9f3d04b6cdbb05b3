// The system profile's record: the machine in 23 named entries, its disks
// and its installed applications, as the agent's profile and the robot's
// inventory both fill it with the facts readers (profilefacts.h) and the
// installed-applications reader (apps.h).
//   zmProfileEntry, zmProfileRec, g_zmProfileEntries   the record and its entries
//   zmProfileInit / Free / EntrySet                     the record
#pragma once

#include <cstddef>

#include "common/list.h"

struct zmProfileEntry {
    char *value; // heap text or NULL
    char *prev;  // the value before the last change, or NULL
    int seen;    // the current run set it
    int changed; // the current run replaced a value by a different one
};

struct zmProfileRec {
    zmProfileEntry systemName, ipAddress, osName, osVersion, osManufacturer, cpuCount, cpuType, cpuMhz, cpuId,
        cpuVendorId, physicalMemory, virtualMemory, timeZone;
    zmList *disks; // zmDiskRec, not owned
    zmList apps;   // zmAppRec, owned
    zmProfileEntry pageFileLocation, pageFileTotal, pageSize, windowsDirectory, systemDirectory, hostId,
        kernelBits, kernelVersion, architecture, platform;
};

// One entry's names: the key of the state file, the packets and the change
// lines; the object an 'H' exclude entry names; the label of the log.
struct zmProfileEntryInfo {
    const char *name;
    const char *excludeObject;
    const char *label; // printed before the value
    zmProfileEntry zmProfileRec::*field;
};
// In the order of the state file and the change check.
extern const zmProfileEntryInfo g_zmProfileEntries[23];
constexpr size_t ZM_PROFILE_ENTRIES = 23;

// Every entry empty, no disk list, no applications.
void zmProfileInit(zmProfileRec *rec);
// Frees the entries and the application records (the console and tests).
void zmProfileFree(zmProfileRec *rec);
// Stores text unless it is empty, "Unknown" or the value already; the stored
// copy, or NULL when nothing was stored.
const char *zmProfileEntrySet(zmProfileEntry *entry, const char *text);
