// The SNMP client: a thin layer over net-snmp that the virtual agents and the
// console's SNMP test use. It keeps the settings of one peer, makes library
// sessions of versions 1, 2c and 3 (user-based security), reads lists of OIDs
// with GET requests and subtrees with GETNEXT walks, and hands the answers
// back as texts. It logs nothing and never writes a community or a pass
// phrase anywhere; callers log.
//   zmSnmpInit                 loads and starts the library (the first
//                              session does so too), zmSnmpUnavailable
//   zmSnmpPsc                  the settings of one peer, with
//     zmSnmpInitializePSC, zmSnmpPscFree, zmSnmpPscDelete
//   zmSnmpInitializeSession    the library session settings of a record
//   zmSnmpOidEntry, zmSnmpOidList, zmSnmpAddOidToList, zmSnmpOidListFree
//   zmSnmpGet, zmSnmpWalk      the requests
//   zmSnmpFormatVar            a printed variable as OID and value text
//   zmSnmpPeerPort             the UDP port of the peers (a setting, 161)
// Sessions live for one GET or one walk; the opening and closing of them is
// serialised, the requests of different records run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

constexpr size_t ZM_SNMP_OID_MAX = 127;
constexpr size_t ZM_SNMP_VALUE_MAX = 2047;
constexpr size_t ZM_SNMP_LINE_MAX = 2047;
// The most OIDs one GET request may carry.
constexpr int ZM_SNMP_PER_REQUEST_MAX = 50;
constexpr unsigned ZM_SNMP_DEFAULT_PORT = 161;

// Results of zmSnmpGet and zmSnmpWalk.
enum : int {
    ZM_SNMP_FAILED = 0,
    ZM_SNMP_OK = 1,
    ZM_SNMP_TIMEOUT = 2,
    ZM_SNMP_NO_SUCH_NAME = 3, // a walk answered noSuchName after its entries
};

struct zmSnmpSessionSettings; // the library's session, kept out of this header

// The settings of one peer. Empty texts were not given. The secrets stay in
// the record; nothing here prints them.
struct zmSnmpPsc {
    std::string host, community, version, securityName, authProtocol, privProtocol, authPass, privPass,
        securityLevel, contextName;
    int timeout = 0;     // GET time-out in tenths of a second
    int walkTimeout = 0; // walk time-out in tenths of a second
    unsigned retries = 0;
    int perRequestMax = 0; // at most ZM_SNMP_PER_REQUEST_MAX
    unsigned port = ZM_SNMP_DEFAULT_PORT;
    // Filled by zmSnmpInitializeSession; nullptr until then.
    std::unique_ptr<zmSnmpSessionSettings> session;
    zmSnmpPsc();
    ~zmSnmpPsc();
};

struct zmSnmpOidEntry {
    std::string oid;   // numeric with a leading dot, as the library prints OIDs
    std::string value; // the answered value as text
    time_t time = 0;   // taken just before the request that brought the value
    int error = 0;     // 1: this OID failed
    int done = 0;      // 1: no further request is needed for it
};
using zmSnmpOidList = std::vector<zmSnmpOidEntry>;

// Loads and starts the library once per process, or the first session
// does: its log goes to "snmpapi.log" in the current folder (emptied), OIDs
// print numerically, no MIB file, outside configuration or persistent state
// is read. 1 (also on later calls); 0 when the library cannot be loaded,
// and then nothing of SNMP works (sessions cannot be made).
int zmSnmpInit();
// Why SNMP cannot work, for the caller's log; nullptr when it can.
const char *zmSnmpUnavailable();

// Frees what *psc holds and makes a new record of the arguments (nullptr
// texts are not given). 1, or 0 with *psc nullptr when memory runs out.
int zmSnmpInitializePSC(zmSnmpPsc **psc, const char *host, const char *community, const char *version,
                        int timeout, int walkTimeout, unsigned retries, int perRequestMax,
                        const char *securityName, const char *authProtocol, const char *privProtocol,
                        const char *authPass, const char *privPass, const char *securityLevel,
                        const char *contextName, unsigned port);
// Frees the record and clears the pointer.
void zmSnmpPscFree(zmSnmpPsc **psc);
// The same as a deleter for owners that keep the record in a smart pointer.
void zmSnmpPscDelete(zmSnmpPsc *psc);

// Builds the library session settings: version "1" (or none), "2c" (or "2")
// with the community; "3" with security name, level, context and the keys
// derived from the pass phrases; any other text a version-1 session without a
// community of its own. 0 for a nullptr record, an auth protocol other than
// "MD5" or "SHA", authPriv with a priv protocol other than "DES", or a pass
// phrase the library derives no key from.
int zmSnmpInitializeSession(zmSnmpPsc *psc);

// 1 when the OID text is in the list already (nothing added) or was
// appended; 0 for an OID text longer than ZM_SNMP_OID_MAX (refused, never
// cut into another OID) or when memory runs out.
int zmSnmpAddOidToList(zmSnmpOidList *list, const std::string &oid, const std::string &value, time_t t,
                       int error, int done);
void zmSnmpOidListFree(zmSnmpOidList *list);

// Reads every entry whose done flag is 0, in batches of at most the record's
// per-request maximum. An entry the peer does not know (noSuchName, or
// noSuchObject / noSuchInstance / endOfMibView in versions 2c and 3) ends
// failed and done. ZM_SNMP_OK when at least one value arrived, else
// ZM_SNMP_TIMEOUT after a time-out, else ZM_SNMP_FAILED (also when nothing
// was open). *errText: the error-status text of the last error answered.
int zmSnmpGet(zmSnmpPsc *psc, zmSnmpOidList *list, std::string *errText);
// The most entries one walk appends, and the most text (OIDs and values)
// it keeps: a device that keeps answering rising OIDs ends at one or the
// other, short values or long ones, while the largest tables of real
// devices (the forwarding table of a big switch) fit.
constexpr size_t ZM_SNMP_WALK_MAX = 262144;
constexpr size_t ZM_SNMP_WALK_BYTES_MAX = size_t(16) << 20;

// Appends one entry per variable below root (done, with its value), at most
// ZM_SNMP_WALK_MAX of them and ZM_SNMP_WALK_BYTES_MAX of their text; *capped
// (when given) tells whether the walk stopped at either with more to come.
// A variable whose OID is longer than ZM_SNMP_OID_MAX is left out and
// counted in *tooLong (when given). Results as above, and
// ZM_SNMP_NO_SUCH_NAME when the peer said noSuchName after at least one
// entry. A subtree without variables whose root is readable gives
// ZM_SNMP_OK with the root's entry. *errText: the error-status text of the
// last answer, or "No data found.\n".
int zmSnmpWalk(zmSnmpPsc *psc, zmSnmpOidList *result, const std::string &root, std::string *errText,
               bool *capped = nullptr, size_t *tooLong = nullptr);

// Splits a printed variable line ("<oid> = <type>: <value>") into the OID
// text and the value text: quotes dropped, "(null)" empty, and with
// hexBytes the library's Hex-STRING form turned into the bytes it encodes
// (a zero byte adds nothing).
void zmSnmpFormatVar(const std::string &line, bool hexBytes, std::string *oid, std::string *value);

// The UDP port of the peers: HKLM\SOFTWARE\Brightfold\Zemra `SnmpPort`
// (REG_DWORD, 1 to 65535), else ZM_SNMP_DEFAULT_PORT. Read at every call.
unsigned zmSnmpPeerPort();
