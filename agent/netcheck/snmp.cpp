#include "agent/netcheck/snmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "agent/netcheck/snmplib.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

struct zmSnmpSessionSettings {
    netsnmp_session session;
    std::string peer; // "host:port", which session.peername points into
};

zmSnmpPsc::zmSnmpPsc() = default;
zmSnmpPsc::~zmSnmpPsc() = default;

namespace
{
// Serialises the library's session open and close; requests run outside it.
std::mutex g_sessionLock;
std::once_flag g_initOnce;
const zmSnmpLibApi *g_lib = nullptr; // set up once, by ready()

// The library's table; only called where a session exists, which ready()
// had to give first.
const zmSnmpLibApi &api()
{
    return *g_lib;
}

void *openSession(const zmSnmpPsc *psc, int tenths)
{
    netsnmp_session copy = psc->session->session;
    if (tenths > 0)
        copy.timeout = static_cast<long>(tenths) * 100000L;
    std::lock_guard<std::mutex> g(g_sessionLock);
    return api().snmp_sess_open(&copy);
}

void closeSession(void *handle)
{
    std::lock_guard<std::mutex> g(g_sessionLock);
    api().snmp_sess_close(handle);
}

bool isException(const netsnmp_variable_list *v)
{
    return v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_ENDOFMIBVIEW;
}

// The library's printed line of a variable, cut to ZM_SNMP_LINE_MAX on a
// character boundary.
std::string printVar(const netsnmp_variable_list *v)
{
    u_char *buf = nullptr;
    size_t size = 0, len = 0;
    api().sprint_realloc_variable(&buf, &size, &len, 1, v->name, v->name_length, v);
    std::string line = buf ? std::string(reinterpret_cast<char *>(buf), len) : std::string();
    std::free(buf);
    line.resize(zmUtf8Fit(line, ZM_SNMP_LINE_MAX));
    return line;
}

void formatVar(const netsnmp_variable_list *v, bool hexBytes, std::string *oid, std::string *value)
{
    zmSnmpFormatVar(printVar(v), hexBytes, oid, value);
}

std::string printOid(const oid *name, size_t len)
{
    char buf[ZM_SNMP_LINE_MAX + 1];
    if (api().snprint_objid(buf, sizeof buf, name, len) < 0)
        return "";
    return buf;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void markFailed(zmSnmpOidEntry *e, time_t t)
{
    e->value.clear();
    e->time = t;
    e->error = 1;
    e->done = 1;
}

// What one answer of a GET batch leaves to do.
enum class After { Next, Shrink, Resend };

struct GetRound {
    zmSnmpOidList *list;
    std::vector<size_t> batch; // indexes into the list, in request order
    time_t t = 0;
    int stored = 0;
    std::string *errText;
};

// Status 0: the answered variables and the batch side by side. Entries the
// answer left out are failed too, so that no peer keeps a GET going.
void takeAnswer(GetRound *r, netsnmp_pdu *resp)
{
    size_t k = 0;
    for (netsnmp_variable_list *v = resp->variables; v && k < r->batch.size(); v = v->next_variable, ++k) {
        zmSnmpOidEntry &e = (*r->list)[r->batch[k]];
        std::string oidText, value;
        formatVar(v, true, &oidText, &value);
        if (!isException(v) && oidText == e.oid) {
            e.value = value;
            e.time = r->t;
            r->stored++;
        } else {
            e.error = 1;
        }
        e.done = 1;
    }
    for (; k < r->batch.size(); ++k)
        markFailed(&(*r->list)[r->batch[k]], r->t);
}

After takeError(GetRound *r, netsnmp_pdu *resp, netsnmp_pdu **fixed)
{
    *r->errText = api().snmp_errstring(static_cast<int>(resp->errstat));
    if (resp->errstat == SNMP_ERR_TOOBIG) {
        if (r->batch.size() > 1)
            return After::Shrink;
        // A single OID that does not fit can never be read.
        markFailed(&(*r->list)[r->batch[0]], r->t);
        return After::Next;
    }
    long index = resp->errindex;
    if (index >= 1 && static_cast<size_t>(index) <= r->batch.size()) {
        markFailed(&(*r->list)[r->batch[index - 1]], r->t);
        *fixed = api().snmp_fix_pdu(resp, SNMP_MSG_GET);
        if (*fixed) {
            r->batch.erase(r->batch.begin() + (index - 1));
            return After::Resend;
        }
    }
    markFailed(&(*r->list)[r->batch.back()], r->t);
    return After::Next;
}

bool parseOid(const std::string &text, oid *name, size_t *len)
{
    *len = MAX_OID_LEN;
    return !text.empty() && api().read_objid(text.c_str(), name, len) != 0;
}

// A key from a pass phrase, with the session's authentication hash.
bool deriveKey(netsnmp_session *ss, std::string *pass, u_char *key, size_t *keyLen)
{
    return api().generate_Ku(ss->securityAuthProto, static_cast<u_int>(ss->securityAuthProtoLen),
                             reinterpret_cast<u_char *>(pass->data()), pass->size(), key,
                             keyLen) == SNMPERR_SUCCESS;
}

bool copyText(std::string *to, const char *from)
{
    try {
        to->assign(from ? from : "");
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
} // namespace

namespace
{
// Loads the library on the first call, and sets it up the first time it
// answers; null when it cannot be loaded (zmSnmpLibError says why).
const zmSnmpLibApi *ready()
{
    const zmSnmpLibApi *lib = zmSnmpLib();
    if (!lib)
        return nullptr;
    std::call_once(g_initOnce, [lib] {
        g_lib = lib;
        api().snmp_enable_filelog("snmpapi.log", 0);
        char numeric[] = "n";
        api().snmp_out_toggle_options(numeric);
        // Only the agent's own settings count: no snmp.conf, no MIB files
        // (OIDs are numeric; values print from their wire type) and no
        // persistent state outside the home.
        api().netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        api().netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        api().netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        std::string persistent = zmHomePath("tmp" ZM_PATH_SEP_STR "snmp");
        api().netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent.c_str());
        static char noMibs[] = "mibs :";
        api().netsnmp_config_remember(noMibs);
        api().init_snmp("zmSnmp");
    });
    return g_lib;
}
} // namespace

int zmSnmpInit()
{
    return ready() ? 1 : 0;
}

const char *zmSnmpUnavailable()
{
    return ready() ? nullptr : zmSnmpLibError().c_str();
}

int zmSnmpInitializePSC(zmSnmpPsc **psc, const char *host, const char *community, const char *version,
                        int timeout, int walkTimeout, unsigned retries, int perRequestMax,
                        const char *securityName, const char *authProtocol, const char *privProtocol,
                        const char *authPass, const char *privPass, const char *securityLevel,
                        const char *contextName, unsigned port)
{
    zmSnmpPscFree(psc);
    std::unique_ptr<zmSnmpPsc> rec(new (std::nothrow) zmSnmpPsc());
    if (!rec)
        return 0;
    struct {
        std::string *to;
        const char *from;
    } texts[] = {{&rec->host, host},
                 {&rec->community, community},
                 {&rec->version, version},
                 {&rec->securityName, securityName},
                 {&rec->authProtocol, authProtocol},
                 {&rec->privProtocol, privProtocol},
                 {&rec->authPass, authPass},
                 {&rec->privPass, privPass},
                 {&rec->securityLevel, securityLevel},
                 {&rec->contextName, contextName}};
    for (auto &t : texts)
        if (!copyText(t.to, t.from))
            return 0;
    rec->timeout = timeout;
    rec->walkTimeout = walkTimeout;
    rec->retries = retries;
    rec->perRequestMax = std::min(perRequestMax, ZM_SNMP_PER_REQUEST_MAX);
    rec->port = port;
    *psc = rec.release();
    return 1;
}

void zmSnmpPscFree(zmSnmpPsc **psc)
{
    if (!psc)
        return;
    delete *psc;
    *psc = nullptr;
}

void zmSnmpPscDelete(zmSnmpPsc *psc)
{
    delete psc;
}

int zmSnmpInitializeSession(zmSnmpPsc *psc)
{
    if (!psc || !ready())
        return 0;
    std::unique_ptr<zmSnmpSessionSettings> s(new (std::nothrow) zmSnmpSessionSettings());
    if (!s)
        return 0;
    netsnmp_session *ss = &s->session;
    api().snmp_sess_init(ss);
    s->peer = psc->host + ":" + std::to_string(psc->port);
    ss->peername = s->peer.data();
    ss->retries = static_cast<int>(psc->retries);
    if (psc->timeout > 0)
        ss->timeout = static_cast<long>(psc->timeout) * 100000L;

    const std::string &v = psc->version;
    if (v.empty() || v == "1" || v == "2c" || v == "2") {
        ss->version = v.empty() || v == "1" ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        ss->community = reinterpret_cast<u_char *>(psc->community.data());
        ss->community_len = psc->community.size();
    } else if (v == "3") {
        ss->version = SNMP_VERSION_3;
        ss->securityName = psc->securityName.data();
        ss->securityNameLen = psc->securityName.size();
        ss->contextName = psc->contextName.data();
        ss->contextNameLen = psc->contextName.size();
        const std::string &level = psc->securityLevel;
        bool auth = level == "authNoPriv" || level == "authPriv";
        bool priv = level == "authPriv";
        ss->securityLevel = priv   ? SNMP_SEC_LEVEL_AUTHPRIV
                            : auth ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                   : SNMP_SEC_LEVEL_NOAUTH;
        if (auth) {
            if (psc->authProtocol == "MD5") {
                ss->securityAuthProto = api().usmHMACMD5AuthProtocol;
                ss->securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
            } else if (psc->authProtocol == "SHA") {
                ss->securityAuthProto = api().usmHMACSHA1AuthProtocol;
                ss->securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
            } else {
                return 0;
            }
            ss->securityAuthKeyLen = USM_AUTH_KU_LEN;
            if (!deriveKey(ss, &psc->authPass, ss->securityAuthKey, &ss->securityAuthKeyLen))
                return 0;
        }
        if (priv) {
            if (psc->privProtocol != "DES")
                return 0;
            ss->securityPrivProto = api().usmDESPrivProtocol;
            ss->securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
            ss->securityPrivKeyLen = USM_PRIV_KU_LEN;
            if (!deriveKey(ss, &psc->privPass, ss->securityPrivKey, &ss->securityPrivKeyLen))
                return 0;
        }
    } else {
        ss->version = SNMP_VERSION_1;
    }
    psc->session = std::move(s);
    return 1;
}

namespace
{
// The OID fits its field already; a value is a text, not a name, and keeps
// what its field holds.
zmSnmpOidEntry newEntry(const std::string &oidText, const std::string &value, time_t t, int error, int done)
{
    return {oidText, value.substr(0, zmUtf8Fit(value, ZM_SNMP_VALUE_MAX)), t, error, done};
}

// The entries of a list, found by their OID text without a scan: a walk
// appends to its result through one, so that a large table costs it no
// more than its length.
class OidIndex
{
public:
    explicit OidIndex(zmSnmpOidList *list) : list_(list), seen_(list->size(), Hash{list}, Same{list})
    {
        for (size_t i = 0; i < list->size(); ++i)
            seen_.insert(i);
    }

    // As zmSnmpAddOidToList; *bytes grows by the text of an appended entry.
    int add(const std::string &oidText, const std::string &value, time_t t, int error, int done,
            size_t *bytes)
    {
        bool pushed = false;
        try {
            list_->push_back(newEntry(oidText, value, t, error, done));
            pushed = true;
            if (!seen_.insert(list_->size() - 1).second)
                list_->pop_back(); // the OID is there already
            else
                *bytes += list_->back().oid.size() + list_->back().value.size();
        } catch (const std::bad_alloc &) {
            if (pushed)
                list_->pop_back();
            return 0;
        }
        return 1;
    }

private:
    struct Hash {
        const zmSnmpOidList *list;
        size_t operator()(size_t i) const { return std::hash<std::string>()((*list)[i].oid); }
    };
    struct Same {
        const zmSnmpOidList *list;
        bool operator()(size_t a, size_t b) const { return (*list)[a].oid == (*list)[b].oid; }
    };
    zmSnmpOidList *list_;
    std::unordered_set<size_t, Hash, Same> seen_;
};
} // namespace

int zmSnmpAddOidToList(zmSnmpOidList *list, const std::string &oidText, const std::string &value, time_t t,
                       int error, int done)
{
    if (!list || oidText.size() > ZM_SNMP_OID_MAX)
        return 0;
    zmSnmpOidEntry entry = newEntry(oidText, value, t, error, done);
    for (const zmSnmpOidEntry &e : *list)
        if (e.oid == entry.oid)
            return 1;
    try {
        list->push_back(std::move(entry));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void zmSnmpOidListFree(zmSnmpOidList *list)
{
    if (list)
        zmSnmpOidList().swap(*list);
}

int zmSnmpGet(zmSnmpPsc *psc, zmSnmpOidList *list, std::string *errText)
{
    if (!psc || !psc->session || !list || !errText)
        return ZM_SNMP_FAILED;
    if (std::none_of(list->begin(), list->end(), [](const zmSnmpOidEntry &e) { return !e.done; }))
        return ZM_SNMP_FAILED; // nothing to ask for: no session, nothing sent
    void *h = openSession(psc, 0);
    if (!h)
        return ZM_SNMP_FAILED;
    const size_t most = static_cast<size_t>(std::max(1, psc->perRequestMax));
    GetRound r;
    r.list = list;
    r.errText = errText;
    size_t batchSize = most;
    bool timedOut = false, stop = false;
    while (!stop) {
        std::vector<size_t> open;
        for (size_t i = 0; i < list->size(); ++i)
            if (!(*list)[i].done)
                open.push_back(i);
        if (open.empty())
            break;
        r.batch.assign(open.begin(), open.begin() + static_cast<long>(std::min(batchSize, open.size())));
        netsnmp_pdu *pdu = api().snmp_pdu_create(SNMP_MSG_GET);
        if (!pdu)
            break;
        for (size_t i : r.batch) {
            oid name[MAX_OID_LEN];
            size_t len = 0;
            if (!parseOid((*list)[i].oid, name, &len)) {
                stop = true;
                break;
            }
            api().snmp_add_null_var(pdu, name, len);
        }
        if (stop) {
            api().snmp_free_pdu(pdu);
            break;
        }
        for (;;) {
            r.t = zmPlatNow();
            netsnmp_pdu *resp = nullptr;
            int status = api().snmp_sess_synch_response(h, pdu, &resp); // frees the request
            if (status != STAT_SUCCESS || !resp) {
                timedOut = status == STAT_TIMEOUT;
                if (resp)
                    api().snmp_free_pdu(resp);
                stop = true;
                break;
            }
            if (resp->errstat == SNMP_ERR_NOERROR) {
                takeAnswer(&r, resp);
                api().snmp_free_pdu(resp);
                batchSize = most;
                break;
            }
            netsnmp_pdu *fixed = nullptr;
            After next = takeError(&r, resp, &fixed);
            api().snmp_free_pdu(resp);
            if (next == After::Resend) {
                pdu = fixed;
                continue;
            }
            if (next == After::Shrink)
                batchSize = std::max<size_t>(1, r.batch.size() / 2);
            break;
        }
    }
    closeSession(h);
    if (r.stored > 0)
        return ZM_SNMP_OK;
    return timedOut ? ZM_SNMP_TIMEOUT : ZM_SNMP_FAILED;
}

int zmSnmpWalk(zmSnmpPsc *psc, zmSnmpOidList *result, const std::string &root, std::string *errText,
               bool *capped, size_t *tooLong)
{
    if (capped)
        *capped = false;
    if (tooLong)
        *tooLong = 0;
    if (!psc || !psc->session || !result || !errText)
        return ZM_SNMP_FAILED;
    oid rootName[MAX_OID_LEN];
    size_t rootLen = 0;
    if (!parseOid(root, rootName, &rootLen))
        return ZM_SNMP_FAILED;
    void *h = openSession(psc, psc->walkTimeout);
    if (!h)
        return ZM_SNMP_FAILED;
    OidIndex entries(result);
    oid asked[MAX_OID_LEN];
    size_t askedLen = rootLen;
    std::copy(rootName, rootName + rootLen, asked);
    size_t found = 0, leftOut = 0, bytes = 0;
    int rc = -1;
    bool broken = false; // a time-out or transport failure
    while (rc < 0) {
        netsnmp_pdu *pdu = api().snmp_pdu_create(SNMP_MSG_GETNEXT);
        if (!pdu) {
            rc = ZM_SNMP_FAILED;
            break;
        }
        api().snmp_add_null_var(pdu, asked, askedLen);
        netsnmp_pdu *resp = nullptr;
        int status = api().snmp_sess_synch_response(h, pdu, &resp);
        time_t t = zmPlatNow();
        if (status != STAT_SUCCESS || !resp) {
            rc = status == STAT_TIMEOUT ? ZM_SNMP_TIMEOUT : ZM_SNMP_FAILED;
            broken = true;
            if (resp)
                api().snmp_free_pdu(resp);
            break;
        }
        if (resp->errstat != SNMP_ERR_NOERROR) {
            *errText = api().snmp_errstring(static_cast<int>(resp->errstat));
            rc = resp->errstat == SNMP_ERR_NOSUCHNAME && found > 0 ? ZM_SNMP_NO_SUCH_NAME : ZM_SNMP_FAILED;
            api().snmp_free_pdu(resp);
            break;
        }
        bool more = resp->variables != nullptr;
        for (netsnmp_variable_list *v = resp->variables; v; v = v->next_variable) {
            // An exception value ends the walk; it is no variable of the device.
            if (v->name_length < rootLen ||
                api().snmp_oid_compare(rootName, rootLen, v->name, rootLen) != 0 || isException(v)) {
                more = false;
                break;
            }
            std::string oidText, value;
            formatVar(v, false, &oidText, &value);
            // An OID the entry cannot hold whole is left out, never cut
            // into the name of another; the walk goes on past it.
            bool fits = oidText.size() <= ZM_SNMP_OID_MAX;
            if (found + leftOut == ZM_SNMP_WALK_MAX ||
                (fits && bytes + oidText.size() + value.size() > ZM_SNMP_WALK_BYTES_MAX)) {
                if (capped)
                    *capped = true;
                more = false;
                break;
            }
            if (fits) {
                entries.add(oidText, value, t, 0, 1, &bytes);
                found++;
            } else {
                leftOut++;
            }
            if (api().snmp_oid_compare(v->name, v->name_length, asked, askedLen) <= 0) {
                more = false;
                break;
            }
            askedLen = std::min<size_t>(v->name_length, MAX_OID_LEN);
            std::copy(v->name, v->name + askedLen, asked);
        }
        if (found == 0)
            *errText = "No data found.\n";
        api().snmp_free_pdu(resp);
        if (!more)
            rc = found > 0 ? ZM_SNMP_OK : ZM_SNMP_FAILED;
    }
    closeSession(h);
    if (tooLong)
        *tooLong = leftOut;
    if (found > 0 || broken)
        return rc;
    // Nothing below the root: the root may be a variable itself.
    zmSnmpOidList own;
    if (!zmSnmpAddOidToList(&own, printOid(rootName, rootLen), "", 0, 0, 0))
        return ZM_SNMP_FAILED;
    std::string getErr;
    if (zmSnmpGet(psc, &own, &getErr) == ZM_SNMP_OK && !own[0].error) {
        zmSnmpAddOidToList(result, own[0].oid, own[0].value, own[0].time, 0, 1);
        return ZM_SNMP_OK;
    }
    return ZM_SNMP_FAILED;
}

void zmSnmpFormatVar(const std::string &line, bool hexBytes, std::string *oidText, std::string *value)
{
    size_t b1 = line.find(' ');
    *oidText = line.substr(0, b1);
    value->clear();
    if (b1 == std::string::npos)
        return;
    size_t b2 = line.find(' ', b1 + 1);
    size_t b3 = b2 == std::string::npos ? b2 : line.find(' ', b2 + 1);
    if (b3 == std::string::npos)
        return;
    std::string type = line.substr(b2 + 1, b3 - b2 - 1);
    std::string v = line.substr(b3 + 1);
    if (!v.empty() && v[0] == '"') {
        v = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string();
    } else if (hexBytes && type == "Hex-STRING:") {
        // Two digits a byte, bytes apart by blanks; the library breaks the
        // line after every sixteen bytes.
        std::string bytes;
        size_t i = 0;
        while (i < v.size()) {
            while (i < v.size() && (v[i] == ' ' || v[i] == '\n' || v[i] == '\r' || v[i] == '\t'))
                ++i;
            if (i >= v.size())
                break;
            int hi = hexDigit(v[i]);
            int lo = i + 1 < v.size() ? hexDigit(v[i + 1]) : 0;
            char c = static_cast<char>(hi * 16 + lo);
            if (c != 0)
                bytes += c;
            while (i < v.size() && v[i] != ' ' && v[i] != '\n')
                ++i;
        }
        v = bytes;
    }
    if (v == "(null)")
        v.clear();
    v.resize(zmUtf8Fit(v, ZM_SNMP_VALUE_MAX));
    *value = v;
}

unsigned zmSnmpPeerPort()
{
    ZmDword port = zmRegGetDword(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Brightfold\\Zemra", "SnmpPort");
    return port >= 1 && port <= 65535 ? port : ZM_SNMP_DEFAULT_PORT;
}
