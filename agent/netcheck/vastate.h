// What the checks of a virtual agent keep between worker runs, beside the
// settings of its device record: the SNMP ports with their counters,
// alarms and statistics, the MAC-to-port mapping, the SNMP profile, and the
// run state of one worker run.
//   zmVaPortAlarmState, zmVaPortDir, zmVaSnmpPort   one interface
//   zmSnmpMapEntry, zmSnmpMapping                   one port's MACs
//   zmSnmpProfileEntry                              one system-group value
//   zmVaCheckState                                  all of a device's
//   zmVaChecks                                      a device's, made on demand
//   zmVaSnmpChecksRestart                           a new SNMP peer's fresh start
// Lists never shrink: a port, MAC or value that vanished keeps its place.
// Only the worker that holds the device (its busy flag) touches them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/valist.h"
#include "agent/netcheck/nameindex.h"
#include "common/calc.h"

// A 32-bit counter or delta not seen yet.
constexpr uint32_t ZM_VA_UNSET = 0xFFFFFFFFu;

// One direction's utilization alarm of one port.
struct zmVaPortAlarmState {
    int active = 0, raised = 0, cleared = 0;
    std::string dpId; // of the open alarm
};

enum zmVaDirection { ZM_VA_IN = 0, ZM_VA_OUT = 1 };

// One direction of one port: counters, the last run's figures, the alarm,
// and the statistics of the bandwidth trend with their section flags.
struct zmVaPortDir {
    uint32_t prevCounter = ZM_VA_UNSET;
    uint32_t delta = ZM_VA_UNSET;
    double util = 0; // percent, 0 to 100
    double kbs = 0;  // KB/s
    zmVaPortAlarmState alarm;
    zmCalcRec utilStats{}, kbsStats{};
    int utilSection = 0, kbsSection = 0;
};

struct zmVaSnmpPort {
    int ifIndex = -1;
    std::string name;           // ifDescr
    char type = 'o';            // 'e' Ethernet, 's' serial, 'o' not known yet
    uint32_t speed = 100000000; // bits per second
    zmVaPortDir dir[2];         // ZM_VA_IN, ZM_VA_OUT
};

struct zmSnmpMapEntry {
    int present = 1, presentBefore = 1, isNew = 1;
    std::string mac; // 12 upper-case hex digits
};

struct zmSnmpMapping {
    int changed = 0;
    std::string name; // ifName
    int key = -1;     // the ifIndex of the ifName table
    std::vector<zmSnmpMapEntry> entries;
    // The entries by MAC, and the first entry a new MAC of this walk may
    // take; zmSnmpMappingMark and zmSnmpMapEntrySet keep them.
    std::unordered_map<std::string, size_t> entryAt;
    size_t freeFrom = 0;
};

struct zmSnmpProfileEntry {
    int present = 1, presentBefore = 1, isNew = 1, changed = 0;
    std::string oid, value, previous;
};

struct zmVaCheckState {
    std::vector<zmVaSnmpPort> ports;
    std::vector<zmSnmpMapping> mappings;
    std::vector<zmSnmpProfileEntry> profile;
    // Where each is, by ifIndex, key and OID, so that a walk of any length
    // finds its rows without a scan: the lists grow only through zmVaPort,
    // zmVaMapping and zmSnmpProfileEntrySet, which keep these.
    std::unordered_map<int, size_t> portAt, mappingAt;
    std::unordered_map<std::string, size_t> profileAt;
    // Run flags, cleared at the start of every worker run.
    int typesWalked = 0, speedsWalked = 0, namesWalked = 0, profileWalked = 0;
    time_t lastWalk[2] = {0, 0}; // of the inbound and outbound counters; 0: none yet
    time_t lastRun = 0;
    // The Ethernet port list: the .ports file's modification time (ns; -1:
    // no file) and its folded text.
    int64_t portsMTime = 0;
    std::string portsText;
};

// The device's check state, made at its first use.
zmVaCheckState &zmVaChecks(zmVaDevice &d);

// After the SNMP status reset (a new SNMP host or community): the server has
// dropped the device's utilization and mapping alarms, and the old peer's
// counters and MACs say nothing about the new one. Every port direction
// returns to its defaults (no baseline, no open alarm, no samples), the next
// utilization check takes a baseline again and the next mapping walk only
// learns. The lists keep their entries; the profile stays, so that a
// different device behind the new address shows as profile changes.
void zmVaSnmpChecksRestart(zmVaDevice &d);
