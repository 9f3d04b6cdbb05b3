// Performance counters, as the PDH query interface offers them, computed from
// procfs/sysfs (and utmp for the session counters):
//   zmPdhOpenQuery / zmPdhOpenQueryAt   open a query (the latter on given roots)
//   zmPdhAddCounter                     add a counter by its English path
//   zmPdhCollectQueryData               take one sample of every counter
//   zmPdhGetFormattedCounterValue       read a counter as LONG, DOUBLE or LARGE
//   zmPdhCloseQuery                     free the query and its counters
//   zmPdhCounterNames, zmPdhLookupPerfNameByIndex
//                                       the English name list ("Counter 009")
//   zmPdhStatusText                     the text of a PDH status
//
// Paths (object and counter names compare without case, as on Windows):
//   \System\System Up Time              seconds since boot
//   \System\Processes                   processes now
//   \System\File Read Bytes/sec         bytes read from the physical disks
//   \System\File Write Bytes/sec        bytes written to the physical disks
//   \System\Context Switches/sec
//   \Processor(_Total|N)\% Processor Time   100 minus the idle (and I/O wait) share
//   \Memory\Pages/sec                   major faults (pages read in) + pages swapped out
//   \PhysicalDisk(_Total)\% Idle Time   100 minus the time the disks were busy, averaged
//   \PhysicalDisk(_Total)\% Disk Time   time spent on reads and writes, averaged
//   \Terminal Services\Active Sessions    live user logins
//   \Terminal Services\Inactive Sessions  terminals waiting at the login prompt
//   \Terminal Services\Total Sessions     both
// Rate counters ("/sec" and percentages) need two collections after they were
// added: before that their value is invalid (ZM_PDH_CSTATUS_INVALID_DATA), as
// on Windows. Other counters are valid from the first collection. Physical
// disks are the block devices with a device behind them in <sys>/block.
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/platform.h"

using ZmPdhStatus = ZmDword;
struct ZmPdhQueryRec;
struct ZmPdhCounterRec;
using ZmPdhHQuery = ZmPdhQueryRec *;
using ZmPdhHCounter = ZmPdhCounterRec *;

enum : ZmPdhStatus {
    ZM_PDH_CSTATUS_VALID_DATA = 0x00000000,
    ZM_PDH_CSTATUS_NEW_DATA = 0x00000001,
    ZM_PDH_CSTATUS_NO_MACHINE = 0x800007D0,
    ZM_PDH_CSTATUS_NO_INSTANCE = 0x800007D1,
    ZM_PDH_NO_DATA = 0x800007D5,
    ZM_PDH_CALC_NEGATIVE_DENOMINATOR = 0x800007D6,
    ZM_PDH_CALC_NEGATIVE_VALUE = 0x800007D8,
    ZM_PDH_CSTATUS_NO_OBJECT = 0xC0000BB8,
    ZM_PDH_CSTATUS_NO_COUNTER = 0xC0000BB9,
    ZM_PDH_CSTATUS_INVALID_DATA = 0xC0000BBA,
    ZM_PDH_MEMORY_ALLOCATION_FAILURE = 0xC0000BBB,
    ZM_PDH_INVALID_HANDLE = 0xC0000BBC,
    ZM_PDH_INVALID_ARGUMENT = 0xC0000BBD,
    ZM_PDH_CSTATUS_BAD_COUNTERNAME = 0xC0000BC0,
    ZM_PDH_INVALID_DATA = 0xC0000BC6,
};

// Value formats; NOCAP100 lets a percentage pass 100.
enum : ZmDword {
    ZM_PDH_FMT_LONG = 0x00000100,
    ZM_PDH_FMT_DOUBLE = 0x00000200,
    ZM_PDH_FMT_LARGE = 0x00000400,
    ZM_PDH_FMT_NOCAP100 = 0x00008000,
};

// A formatted value: cStatus says whether it holds data; only the member of
// the requested format is set.
struct ZmPdhFmtCounterValue {
    ZmPdhStatus cStatus = ZM_PDH_CSTATUS_INVALID_DATA;
    int32_t longValue = 0;
    double doubleValue = 0.0;
    int64_t largeValue = 0;
};

// Where a query reads the machine; empty fields take the defaults
// (zmPlatProcRoot(), zmPlatSysRoot(), the system's utmp file).
struct ZmPerfSource {
    std::string procRoot;
    std::string sysRoot;
    std::string utmpPath;
};

// dataSource must be null (real-time data), as the agent passes it.
ZmPdhStatus zmPdhOpenQuery(const char *dataSource, uintptr_t userData, ZmPdhHQuery *query);
ZmPdhStatus zmPdhOpenQueryAt(const ZmPerfSource &source, ZmPdhHQuery *query);
// ZM_PDH_CSTATUS_BAD_COUNTERNAME for a path that cannot be parsed, NO_MACHINE
// for a remote machine, NO_OBJECT / NO_COUNTER / NO_INSTANCE for what is not
// offered here.
ZmPdhStatus zmPdhAddCounter(ZmPdhHQuery query, const char *path, uintptr_t userData, ZmPdhHCounter *counter);
// ZM_PDH_NO_DATA when the query has no counters. A file that cannot be read
// makes only the counters that need it invalid.
ZmPdhStatus zmPdhCollectQueryData(ZmPdhHQuery query);
// Success only with valid data; otherwise ZM_PDH_INVALID_DATA and the reason
// in value->cStatus. type (may be null) receives 0.
ZmPdhStatus zmPdhGetFormattedCounterValue(ZmPdhHCounter counter, ZmDword format, ZmDword *type,
                                          ZmPdhFmtCounterValue *value);
ZmPdhStatus zmPdhCloseQuery(ZmPdhHQuery query);

// The English names as the "Counter 009" value lists them: index and name
// strings alternating, each NUL-terminated, ended by an empty string.
std::string zmPdhCounterNames();
// ZM_PDH_INVALID_ARGUMENT for an index that names nothing.
ZmPdhStatus zmPdhLookupPerfNameByIndex(ZmDword index, std::string *name);

// English text of a PDH status, "" for one the layer does not know.
std::string zmPdhStatusText(ZmPdhStatus status);
