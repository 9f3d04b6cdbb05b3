// The SNMP utilization check of a virtual agent: the interface table (type,
// speed, name), the octet counters turned into utilization and KB/s per
// port, the per-port utilization alarms with their clears, and the
// bandwidth trend of the ports' statistics.
//   zmSnmpPortListOverride      the Ethernet ports the trend takes (.ports)
//   zmVaPortListed              whether a port is in that list
//   zmGetInterfaceType / Speed / Name   the interface walks, once a run
//   zmVaPort                    a port by ifIndex, made on first sight
//   zmVaSnmpUtilization         the check
//   zmVaPortCounterUpdate       one counter of one port
//   zmVaPortThreshold           raises or clears one direction
//   zmVaUtilAlarm, zmVaUtilAlarmClear, buildSnmpUtilDiag
//   zmSnmpBandwidthTrendPkt     the 'T' of the ports' statistics
// Port speeds count bits per second as the device reports them; a port
// speed override stands in with its port speed used (the configured value
// times 131072) as it is. The baseline of a port (its first counter) gives
// no sample to the statistics: it measured nothing.
#pragma once

#include <cstdint>
#include <string>

#include "agent/netcheck/vastate.h"

struct zmVaWorkerRec;

void zmSnmpPortListOverride(zmVaWorkerRec *w);
// The text is the folded list: ports separated by single blanks.
bool zmVaPortListed(const std::string &list, int port);

// purpose 'u' (utilization) or 'i' (integrity): the descriptor whose walk
// alarm a failure raises.
void zmGetInterfaceType(zmVaWorkerRec *w, char purpose);
void zmGetInterfaceSpeed(zmVaWorkerRec *w);
void zmGetInterfaceName(zmVaWorkerRec *w);

zmVaSnmpPort &zmVaPort(zmVaCheckState &c, int ifIndex);

void zmVaSnmpUtilization(zmVaWorkerRec *w);
// A new counter for one direction, elapsed seconds since that direction's
// last walk, listed: the port is in the Ethernet port list.
void zmVaPortCounterUpdate(zmVaDevice &d, zmVaSnmpPort &p, int dir, uint32_t counter, long elapsed,
                           bool listed);
void zmVaPortThreshold(zmVaDevice &d, zmVaPortDir &pd, double threshold);

// Clears of the cleared directions (to the agent's own queue), then one 'A'
// with the raised ones and their 'D'.
void zmVaUtilAlarm(zmVaWorkerRec *w);
int zmVaUtilAlarmClear(zmVaWorkerRec *w, const std::string &dpId, const std::string &item);
// The five busiest ports each way, after the header.
std::string buildSnmpUtilDiag(const zmVaCheckState &c, const std::string &header);

// 1 when a point was queued.
int zmSnmpBandwidthTrendPkt(zmVaWorkerRec *w);
