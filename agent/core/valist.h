// The virtual-agent list that the server hands to agents of the server
// types: one record per network device the agent checks on its behalf. A
// record holds the device twice: as the server's list has it (written by the
// communication thread) and as the virtual-agent module applied it, with the
// settings of its .va file (written only while no worker holds the device).
//   g_zmVaMutex             the 'virtualAgent' mutex over the list
//   zmVaListInit            names the mutex, empties the list
//   zmVaListParse           brings the entries in step with a list text
//   zmVaMarkAllRemoved      the server's list is empty
//   zmVaListEntries         the records (callers hold the mutex)
//   zmVaIdIsPlain           whether an id can name its files
//   zmVaDefaultCommunity    the read community of a line without one
//   zmVaListChanged / zmVaListCheckTime / zmVaListStamp   read by the
//                           virtual-agent thread
//   zmVaListResumeAfter     where the next pass of configuration checks begins
//   zmVaSettings, zmVaDevice, zmVaAlarmSlot, zmVaOidDescriptor,
//   zmVaPortSpeedOverride   the applied device (agent/netcheck/vacfg.h)
// List text: one device a line, TAB-separated fields client id, ping host,
// SNMP host and read community ('\' escapes a separator).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/calc.h"
#include "common/mutex.h"

#define ZM_VA_FOLDER "virtualAgents"
#define ZM_VA_LIST_FILE ZM_VA_FOLDER "/agents.dat"
// The built-in default of zmVaDefaultCommunity.
#define ZM_VA_DEFAULT_COMMUNITY "tarnel"
// The CRC of an entry that left the list.
constexpr uint32_t ZM_VA_CRC_REMOVED = static_cast<uint32_t>(-33);

struct zmSnmpPsc;
struct zmVaCheckState; // what the checks keep (agent/netcheck/vastate.h)
using zmVaPscPtr = std::unique_ptr<zmSnmpPsc, void (*)(zmSnmpPsc *)>;

// An alarm a device keeps open until its clear.
struct zmVaAlarmSlot {
    int active = 0;
    std::string dpId; // the DP id of the open alarm
};

// A subtree the SNMP checks walk, with the alarm of a failed walk.
struct zmVaOidDescriptor {
    std::string oid;
    char cls = 0; // the class letter of its alarms and trends
    std::string description;
    std::string alarmItem;
    int alarmActive = 0;
    std::string dpId;
};

struct zmVaPortSpeedOverride {
    int port = 0;
    double speed = 0;  // as configured
    int speedUsed = 0; // the configured value truncated, times 131072
    int inUse = 0;
};

// What a device's .va file sets (its tag beside each field) and the switches
// its rules derive; every parse starts again from these defaults.
struct zmVaSettings {
    int trendFreq = 0; // T0, seconds
    int trendOn = 0;
    int trendOverride = 0, trendOverrideSecs = 0;                     // TO
    int pingFreq = 300;                                               // Va, seconds
    int pingTimeout = 1;                                              // Vb, seconds
    int pingEchoes = 4;                                               // Vc
    int detectPingFail = 1;                                           // Vd
    int pingTries = 2;                                                // Ve
    int pingDelay = 15;                                               // Vf, seconds between tries
    int detectPktLoss = 1;                                            // Vg
    double pktLossThreshold = 50;                                     // Vh
    int detectSlow = 0;                                               // Vl
    double slowThreshold = 100;                                       // Vm, milliseconds
    int trendRspTime = 1;                                             // Vi
    int trendPktLoss = 1;                                             // Vj
    int trendAvail = 1;                                               // Vk
    int pingOn = 1;                                                   // Vz
    int utilFreq = 600;                                               // VA, seconds
    int integrityFreq = 3600;                                         // VB, seconds
    int snmpTimeout = 5;                                              // VC, tenths of a second
    int snmpTries = 2;                                                // VD
    std::string version = "2c";                                       // VF
    int inSerial = 1, outSerial = 1, inEthernet = 1, outEthernet = 1; // VG VI VK VM
    double inSerialLimit = 0, outSerialLimit = 0, inEthernetLimit = 0, outEthernetLimit = 0; // VH VJ VL VN
    int detectDevices = 1;                                                                   // VO
    int detectProfile = 1;                                                                   // VP
    int trendProfile = 1;                                                                    // VQ
    int trendBandwidth = 1;                                                                  // VR
    int snmpOn = 1;                                                                          // VZ
    int utilOn = 1;
    int integrityOn = 1;
    bool operator==(const zmVaSettings &) const = default;
};

// The device as the virtual-agent module applied it. Workers use it without
// the mutex while it is busy; the busy flag is set under the mutex.
struct zmVaDevice {
    int present = 0; // applied at least once
    int firstRead = 1, enabled = 0, removed = 0, profileKnown = 0;
    std::atomic<int> busy{0};
    std::string pingHost, snmpHost, community;
    time_t nextRun = 0, nextTrend = 0, nextHourly = 0;
    uint32_t crc = 0; // of the .va text parsed; ZM_VA_CRC_REMOVED once purged
    std::string pingAddress, snmpAddress;
    zmCalcRec rspTime{}, pktLoss{}, avail{};
    time_t nextPing = 0;
    zmVaAlarmSlot pingUnresolved, pingTimeoutAlarm, rspTimeAlarm, pktLossAlarm;
    time_t nextUtil = 0, nextIntegrity = 0;
    zmVaPscPtr psc{nullptr, nullptr}; // the SNMP peer, made by the first check
    int utilRaise = 0, utilClear = 0;
    int firstMapping = 1, firstProfile = 1, firstUtil = 1;
    zmVaAlarmSlot snmpUnresolved;
    std::vector<zmVaOidDescriptor> oids;
    std::vector<zmVaPortSpeedOverride> speedOverrides; // VS
    zmVaSettings cfg;
    std::shared_ptr<zmVaCheckState> checks; // made by the first worker run
};

struct zmVaCfgRec {
    // The server's list.
    int removed = 0;
    uint32_t crc = 0;  // CRC-32 of its configuration file
    int checkOwed = 0; // its configuration check is still owed by the pass of the list
    std::string clientId, pingHost, snmpHost, community;
    // The applied device.
    zmVaDevice dev;
};

extern zmMutex g_zmVaMutex;

void zmVaListInit();
// Marks every entry removed, adds or refreshes one entry per valid line and
// gives the entries still removed ZM_VA_CRC_REMOVED. Lines with fewer than
// three fields, or whose id could leave the virtual-agent folder, are skipped
// (logged). The number of lines taken.
int zmVaListParse(const std::string &text);
// Every entry removed, with ZM_VA_CRC_REMOVED (the server's list is empty).
// The number of entries that were in the list until then.
int zmVaMarkAllRemoved();
// Called with the label "zmVaCfgAddWithIps" once after a parse that added
// entries, so that the virtual-agent module prints its configuration;
// nullptr: none.
void zmVaListSetPrintHook(void (*hook)(const char *label));
// Records are never freed while the agent runs; a device that comes back
// gets its old record again.
std::vector<std::unique_ptr<zmVaCfgRec>> &zmVaListEntries();
// Not empty, no separator, no "..", no control character.
bool zmVaIdIsPlain(const std::string &id);
// HKLM\SOFTWARE\Brightfold\Zemra `SnmpCommunity` (REG_SZ), else
// ZM_VA_DEFAULT_COMMUNITY. Never logged.
std::string zmVaDefaultCommunity();

// Set when a new list arrived; cleared when the list check time is recorded.
void zmVaListSetChanged(int on);
int zmVaListChanged();
// The device at which the link ended the last pass of configuration checks
// over the list; the next pass, or the rest of this one, begins after it.
// Empty: in list order. Callers hold the mutex.
void zmVaListSetResumeAfter(const std::string &clientId);
const std::string &zmVaListResumeAfter();
// Recording the check time also moves the list stamp, a count that tells the
// virtual-agent thread a list was applied even within one second.
void zmVaListSetCheckTime(time_t t);
time_t zmVaListCheckTime();
uint64_t zmVaListStamp();
