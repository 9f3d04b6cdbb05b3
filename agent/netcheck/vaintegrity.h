// The SNMP integrity check of a virtual agent: the MAC addresses of the
// device's bridge forwarding table mapped to its ports (an alarm when a MAC
// shows up on a port or leaves it), the system group as the device profile
// (a change point when a value is added, changed or gone), the profile
// trend, and the profile's state file virtualAgents/state/<id>.zmp.
//   zmVaIntegrityCheck         mapping (VO) and profile change (VP)
//   zmVaPortMapCheck, zmVaPortMapWalk, zmVaPortMapAlarm
//   zmSnmpMacFromOid, zmVaMapping, zmSnmpMappingMark, zmSnmpMapEntrySet
//   zmVaProfileCheck, processSnmpGetProfile, zmSnmpProfileMark,
//   zmSnmpProfileEntrySet, zmSnmpProfileChangeCheck
//   zmVaBuildTrendPkt          the 'F' of the present profile
//   zmVaProfileStateWrite / Read   .zmp (and .zmp1, the one before)
// The first mapping walk after a start only learns; the first profile walk
// reports differences only from a profile read from the state file. Lists
// change only after a successful walk.
#pragma once

#include <string>

#include "agent/netcheck/vastate.h"

struct zmVaWorkerRec;

void zmVaIntegrityCheck(zmVaWorkerRec *w);

void zmVaPortMapCheck(zmVaWorkerRec *w);
// The ifName walk, then the forwarding table; 1 when both succeeded.
int zmVaPortMapWalk(zmVaWorkerRec *w);
// One 'A' with an "e" section per MAC that came ("2") or went ("3"), and
// its 'D'; nothing when nothing changed.
void zmVaPortMapAlarm(zmVaWorkerRec *w);
// The MAC text (12 upper-case hex digits) of a forwarding-table OID whose
// part after the table's OID is six numbers; "" otherwise.
std::string zmSnmpMacFromOid(const std::string &oid);
// The mapping of an ifIndex of the ifName table, made on first sight.
zmSnmpMapping &zmVaMapping(zmVaCheckState &c, int key);
void zmSnmpMappingMark(zmVaCheckState &c);
// The MAC on the mapping whose key is the bridge port (none: dropped).
void zmSnmpMapEntrySet(zmVaCheckState &c, int bridgePort, const std::string &mac);

void zmVaProfileCheck(zmVaWorkerRec *w);
// The profile walk, at most once a worker run; on success the list and the
// state file are brought up to date.
void processSnmpGetProfile(zmVaWorkerRec *w);
void zmSnmpProfileMark(zmVaCheckState &c);
void zmSnmpProfileEntrySet(zmVaCheckState &c, const std::string &oid, const std::string &value);
// The 'g' of the profile's changes (sysUpTime never counts) and its 'D'.
void zmSnmpProfileChangeCheck(zmVaWorkerRec *w);

// 1 when a point was queued (some entry is present).
int zmVaBuildTrendPkt(zmVaWorkerRec *w);

// Lines "<OID> -> <value>" of the present entries and a last line "EOF";
// backslash, CR and LF in a value are written as \\, \r and \n, so that a
// value of several lines stays whole. The previous file becomes .zmp1.
int zmVaProfileStateWrite(zmVaCfgRec *va);
// Reads .zmp, or .zmp1 when .zmp does not end with "EOF"; what it reads
// makes the profile known. 1 when a file was read.
int zmVaProfileStateRead(zmVaCfgRec *va);
