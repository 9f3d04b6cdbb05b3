#include "zm/platform/scm.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/linux/scm_state.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

struct ZmScHandleRec {
    bool manager = false;
    std::string name; // the service's name as its key spells it
    ZmDword access = 0;
};

namespace
{

using namespace zmscm;

constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr uint32_t kMaxNameLen = 256;

std::mutex g_handlesMu;
std::set<ZmScHandleRec *> g_handles;

bool failWith(ZmDword code)
{
    zmPlatSetLastError(code);
    return false;
}

ZmScHandle nullWith(ZmDword code)
{
    zmPlatSetLastError(code);
    return nullptr;
}

// Service names and the other words of the manager compare as Windows
// compares them: without case, beyond ASCII too, whatever the locale.
bool sameText(const std::string &a, const std::string &b)
{
    return zmUtf8Fold(a) == zmUtf8Fold(b);
}

ZmScHandle newHandle(bool manager, const std::string &name, ZmDword access)
{
    auto *h = new ZmScHandleRec;
    h->manager = manager;
    h->name = name;
    h->access = access;
    std::lock_guard<std::mutex> g(g_handlesMu);
    g_handles.insert(h);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return h;
}

// Copies the handle's contents if it is one of ours and of the wanted kind,
// so that a closed or foreign pointer is never read.
bool checkHandle(ZmScHandle h, bool manager, ZmDword needed, ZmScHandleRec *copy)
{
    std::lock_guard<std::mutex> g(g_handlesMu);
    if (!h || !g_handles.count(h) || h->manager != manager)
        return failWith(ZM_ERROR_INVALID_HANDLE);
    if ((h->access & needed) != needed)
        return failWith(ZM_ERROR_ACCESS_DENIED);
    *copy = *h;
    return true;
}

ZmDword mapGeneric(ZmDword access, bool manager)
{
    ZmDword out = access & 0x0FFFFFFF;
    if (access & ZM_GENERIC_ALL)
        out |= manager ? ZM_SC_MANAGER_ALL_ACCESS : ZM_SERVICE_ALL_ACCESS;
    if (access & ZM_GENERIC_READ)
        out |= manager ? ZM_SC_MANAGER_ENUMERATE_SERVICE
                       : ZM_SERVICE_QUERY_CONFIG | ZM_SERVICE_QUERY_STATUS | ZM_SERVICE_INTERROGATE |
                             ZM_SERVICE_ENUMERATE_DEPENDENTS;
    if (access & ZM_GENERIC_WRITE)
        out |= manager ? ZM_SC_MANAGER_CREATE_SERVICE : ZM_SERVICE_CHANGE_CONFIG;
    if (access & ZM_GENERIC_EXECUTE)
        out |= manager ? ZM_SC_MANAGER_CONNECT
                       : ZM_SERVICE_START | ZM_SERVICE_STOP | ZM_SERVICE_PAUSE_CONTINUE |
                             ZM_SERVICE_INTERROGATE | ZM_SERVICE_USER_DEFINED_CONTROL;
    return out | (manager ? ZmDword{ZM_SC_MANAGER_CONNECT} : ZmDword{0});
}

// --- the services' registry keys ---------------------------------------------

std::string serviceKey(const std::string &name)
{
    return std::string(kServicesKey) + "\\" + name;
}

// A service's key name, and its folded form for the comparisons.
struct ServiceKey {
    std::string name, folded;
};

// Where each service's key was seen last: its name as the key spells it
// and its enumeration index, by that name and by its folded name (the first
// key of that folded name). A look-up of one service then costs one
// enumeration call instead of a walk over every service.
struct KeyIndex {
    std::unordered_map<std::string, std::pair<std::string, ZmDword>> exact, folded;
};
std::mutex g_keysMu;
KeyIndex g_keyAt;

// The key's subkeys; *rc (when given) the registry's code when the key
// could not be opened.
std::vector<std::string> subKeys(ZmHkey root, const std::string &path, ZmLong *rc = nullptr)
{
    std::vector<std::string> out;
    ZmHkey key;
    ZmLong opened = zmRegOpenKeyEx(root, path.c_str(), 0, ZM_KEY_READ, &key);
    if (rc)
        *rc = opened;
    if (opened != ZM_ERROR_SUCCESS)
        return out;
    for (ZmDword i = 0;; ++i) {
        char name[kMaxNameLen + 1];
        ZmDword len = sizeof name;
        if (zmRegEnumKeyEx(key, i, name, &len) != ZM_ERROR_SUCCESS)
            break;
        out.emplace_back(name, len);
    }
    zmRegCloseKey(key);
    return out;
}

// Every service's key name, each folded once, the index remembered. No key
// of services is none (a fresh root); a hive that cannot be read sets *rc.
std::vector<ServiceKey> serviceKeys(ZmLong *rc = nullptr)
{
    ZmRegReadPass pass;
    std::vector<ServiceKey> keys;
    for (std::string &k : subKeys(ZM_HKEY_LOCAL_MACHINE, kServicesKey, rc)) {
        std::string folded = zmUtf8Fold(k);
        keys.push_back({std::move(k), std::move(folded)});
    }
    if (rc && *rc == ZM_ERROR_FILE_NOT_FOUND)
        *rc = ZM_ERROR_SUCCESS;
    KeyIndex index;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::pair<std::string, ZmDword> at{keys[i].name, static_cast<ZmDword>(i)};
        index.exact.emplace(keys[i].name, at);
        index.folded.emplace(keys[i].folded, std::move(at));
    }
    std::lock_guard<std::mutex> g(g_keysMu);
    g_keyAt = std::move(index);
    return keys;
}

// Whether the services' key still has `name` at `index`.
bool keyAt(ZmDword index, const std::string &name)
{
    ZmHkey key;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kServicesKey, 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS)
        return false;
    char at[kMaxNameLen + 1];
    ZmDword len = sizeof at;
    bool same = zmRegEnumKeyEx(key, index, at, &len) == ZM_ERROR_SUCCESS && std::string(at, len) == name;
    zmRegCloseKey(key);
    return same;
}

// The key name of a service: the key of exactly that name, else the first
// that folds the same (a hive may hold two such keys). Where it was seen
// last when the key there still has that name, else by a walk.
bool findService(const std::string &name, std::string *canonical)
{
    ZmRegReadPass pass;
    std::string folded = zmUtf8Fold(name);
    std::pair<std::string, ZmDword> seen;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(g_keysMu);
        auto exact = g_keyAt.exact.find(name);
        auto byFold = g_keyAt.folded.find(folded);
        if (exact != g_keyAt.exact.end()) {
            seen = exact->second;
            known = true;
        } else if (byFold != g_keyAt.folded.end()) {
            seen = byFold->second;
            known = true;
        }
    }
    if (known && keyAt(seen.second, seen.first)) {
        *canonical = seen.first;
        return true;
    }
    std::vector<ServiceKey> keys = serviceKeys();
    const ServiceKey *first = nullptr;
    for (const auto &k : keys) {
        if (k.name == name) {
            *canonical = k.name;
            return true;
        }
        if (!first && k.folded == folded)
            first = &k;
    }
    if (first)
        *canonical = first->name;
    return first != nullptr;
}

// One query for the common short value, a second one only for a long one.
bool regRead(ZmHkey key, const char *name, ZmDword *type, std::string *data)
{
    std::string buf(512, '\0');
    ZmDword size = static_cast<ZmDword>(buf.size());
    ZmLong rc = zmRegQueryValueEx(key, name, type, reinterpret_cast<uint8_t *>(buf.data()), &size);
    if (rc == ZM_ERROR_MORE_DATA) {
        buf.assign(size, '\0');
        rc = zmRegQueryValueEx(key, name, type, reinterpret_cast<uint8_t *>(buf.data()), &size);
    }
    if (rc != ZM_ERROR_SUCCESS)
        return false;
    buf.resize(size);
    *data = buf;
    return true;
}

bool regString(ZmHkey key, const char *name, std::string *out)
{
    return zmRegQueryText(key, name, out) == ZM_ERROR_SUCCESS;
}

bool regDword(ZmHkey key, const char *name, ZmDword *out)
{
    ZmDword type = 0;
    std::string data;
    if (!regRead(key, name, &type, &data) || type != ZM_REG_DWORD || data.size() != 4)
        return false;
    memcpy(out, data.data(), 4);
    return true;
}

ZmLong setString(ZmHkey key, const char *name, const std::string &v, ZmDword type = ZM_REG_SZ)
{
    return zmRegSetValueEx(key, name, type, reinterpret_cast<const uint8_t *>(v.c_str()),
                           static_cast<ZmDword>(v.size() + 1));
}

ZmLong setDword(ZmHkey key, const char *name, ZmDword v)
{
    return zmRegSetValueEx(key, name, ZM_REG_DWORD, reinterpret_cast<const uint8_t *>(&v), 4);
}

// A zero-separated list ending with an empty entry, as its bytes.
std::string multiText(const char *list)
{
    std::string out;
    if (list)
        for (const char *p = list; *p; p += strlen(p) + 1)
            out.append(p, strlen(p) + 1);
    return out + '\0';
}

struct Config {
    ZmDword type = 0;
    ZmDword start = ZM_SERVICE_DEMAND_START;
    ZmDword errorControl = ZM_SERVICE_ERROR_NORMAL;
    ZmDword tag = 0;
    std::string imagePath, displayName, objectName, group;
    std::string deps = std::string(1, '\0'); // multiText form
    bool marked = false;
};

bool readConfig(const std::string &name, Config *c)
{
    ZmRegReadPass pass;
    ZmHkey key;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), 0, ZM_KEY_READ, &key) !=
        ZM_ERROR_SUCCESS)
        return failWith(ZM_ERROR_SERVICE_DOES_NOT_EXIST);
    regDword(key, "Type", &c->type);
    regDword(key, "Start", &c->start);
    regDword(key, "ErrorControl", &c->errorControl);
    regDword(key, "Tag", &c->tag);
    regString(key, "ImagePath", &c->imagePath);
    if (!regString(key, "DisplayName", &c->displayName))
        c->displayName = name;
    regString(key, "ObjectName", &c->objectName);
    regString(key, "Group", &c->group);
    ZmDword type = 0, flag = 0;
    std::string deps;
    if (regRead(key, "DependOnService", &type, &deps) && type == ZM_REG_MULTI_SZ) {
        while (deps.size() >= 2 && deps[deps.size() - 1] == '\0' && deps[deps.size() - 2] == '\0')
            deps.pop_back();
        c->deps = deps.empty() ? std::string(1, '\0') : deps + '\0';
    }
    c->marked = regDword(key, "DeleteFlag", &flag) && flag != 0;
    zmRegCloseKey(key);
    return true;
}

bool validName(const char *name)
{
    if (!name || !*name || strlen(name) > kMaxNameLen)
        return false;
    std::string n(name);
    return n.find_first_of("/\\") == std::string::npos && n != "." && n != "..";
}

bool validWin32Type(ZmDword type)
{
    ZmDword base = type & ~ZM_SERVICE_INTERACTIVE_PROCESS;
    return base == ZM_SERVICE_WIN32_OWN_PROCESS || base == ZM_SERVICE_WIN32_SHARE_PROCESS;
}

// Windows refuses a name or display name that equals another service's name
// or display name. self is the key's own name, as it spells it.
bool nameClash(const std::string &self, const std::string &name, const std::string &display)
{
    ZmRegReadPass pass;
    std::string foldedName = zmUtf8Fold(name), foldedDisplay = zmUtf8Fold(display);
    for (const auto &k : serviceKeys()) {
        if (k.name == self)
            continue;
        Config c;
        if (!readConfig(k.name, &c))
            continue;
        std::string shown = zmUtf8Fold(c.displayName);
        if (k.folded == foldedDisplay || shown == foldedName || shown == foldedDisplay)
            return true;
    }
    return false;
}

void removeService(const std::string &name)
{
    zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, serviceKey(name).c_str());
    removeRunState(zmPlatRoot(), name);
}

// A service handle's name and configuration, for a call that needs the
// access given and, when it changes the service, one not marked for delete.
bool serviceConfig(ZmScHandle h, ZmDword access, bool changes, ZmScHandleRec *s, Config *c)
{
    if (!checkHandle(h, false, access, s) || !readConfig(s->name, c))
        return false;
    if (changes && c->marked)
        return failWith(ZM_ERROR_SERVICE_MARKED_FOR_DELETE);
    return true;
}

std::string expandEnv(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
        if (end != std::string::npos && end > i + 1) {
            std::string var = s.substr(i + 1, end - i - 1);
            if (const char *v = std::getenv(var.c_str())) {
                out += v;
                i = end + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// --- starting and controlling ------------------------------------------------

// What a start runs: ImagePath with its environment variables expanded, as
// an argument vector.
std::vector<std::string> commandOf(const Config &c)
{
    return zmLaunchSplitCommandLine(expandEnv(c.imagePath));
}

bool waitForDispatcher(const std::string &root, const std::string &name, int pid)
{
    uint64_t started = processStartTime(pid);
    RunState st;
    bool alive = true;
    // Any report of this run means the dispatcher connected and its main
    // function runs, even when it reported stopped at once.
    bool reported = waitFor(kAnswerTimeoutMs, [&] {
        if (readRunState(root, name, &st) && st.reports > 0)
            return true;
        alive = started != 0 && processStartTime(pid) == started;
        return !alive;
    });
    if (reported && alive)
        return true;
    if (alive && st.connected)
        return true; // connected, merely slow with its first report
    if (alive) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    // Without the lock the time-out is not recorded; the process, killed or
    // gone, reads stopped all the same.
    Lock lock(root, name);
    RunState now;
    if (lock.held() && (!readRunState(root, name, &now) || now.status.currentState != ZM_SERVICE_STOPPED)) {
        now.status = ZmServiceStatus();
        now.status.win32ExitCode = ZM_ERROR_SERVICE_REQUEST_TIMEOUT;
        now.connected = false;
        writeRunState(root, name, now);
    }
    return failWith(ZM_ERROR_SERVICE_REQUEST_TIMEOUT);
}

// Whether the socket's other end is the service's own process (serverPid),
// run by root or by our own account: a control goes to no one else.
bool isServiceEnd(int fd, int serverPid)
{
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.pid == serverPid && (cred.uid == 0 || cred.uid == geteuid());
}

// Connects without blocking: a service that takes no connections (stopped,
// or its backlog full) is given the answer time, no longer.
bool connectWithin(int fd, const SocketAddress &addr, int64_t timeoutMs)
{
    bool connected = false;
    waitFor(timeoutMs, [&] {
        if (connect(fd, addr.get(), addr.size()) == 0 || errno == EISCONN)
            connected = true;
        else if (errno != EAGAIN && errno != EINTR && errno != EINPROGRESS && errno != EALREADY)
            return true; // nobody serves the socket
        return connected;
    });
    return connected;
}

// Sends one control through the socket to the service's process; the
// handler's result, or a code of ours when no answer came.
ZmDword sendControl(const std::string &root, const std::string &name, int serverPid, ZmDword control)
{
    SocketAddress addr(root, name);
    if (addr.foreign())
        return ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    int fd = addr.ok() ? socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0)
        return ZM_ERROR_NOT_ENOUGH_MEMORY;
    if (!connectWithin(fd, addr, kAnswerTimeoutMs) || !isServiceEnd(fd, serverPid)) {
        close(fd);
        return ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    std::string req = "C " + std::to_string(control) + "\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    std::string reply;
    bool eof = false;
    waitFor(kAnswerTimeoutMs, [&] {
        pollfd p{fd, POLLIN, 0};
        while (!eof && reply.find('\n') == std::string::npos && poll(&p, 1, 0) > 0) {
            char buf[64];
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r > 0)
                reply.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                eof = true;
        }
        return eof || reply.find('\n') != std::string::npos;
    });
    close(fd);
    if (reply.size() > 2 && reply[0] == 'R' && reply.find('\n') != std::string::npos)
        return static_cast<ZmDword>(std::strtoul(reply.c_str() + 2, nullptr, 10));
    // A handler that ended its process has done what it was asked.
    if (eof && effectiveState(root, name).status.currentState == ZM_SERVICE_STOPPED)
        return ZM_ERROR_SUCCESS;
    return ZM_ERROR_SERVICE_REQUEST_TIMEOUT;
}

ZmDword acceptBitFor(ZmDword control)
{
    switch (control) {
    case ZM_SERVICE_CONTROL_STOP:
        return ZM_SERVICE_ACCEPT_STOP;
    case ZM_SERVICE_CONTROL_PAUSE:
    case ZM_SERVICE_CONTROL_CONTINUE:
        return ZM_SERVICE_ACCEPT_PAUSE_CONTINUE;
    case ZM_SERVICE_CONTROL_SHUTDOWN:
        return ZM_SERVICE_ACCEPT_SHUTDOWN;
    default:
        return 0; // interrogate and user-defined controls go to every service
    }
}

ZmDword accessFor(ZmDword control)
{
    switch (control) {
    case ZM_SERVICE_CONTROL_STOP:
        return ZM_SERVICE_STOP;
    case ZM_SERVICE_CONTROL_PAUSE:
    case ZM_SERVICE_CONTROL_CONTINUE:
        return ZM_SERVICE_PAUSE_CONTINUE;
    case ZM_SERVICE_CONTROL_INTERROGATE:
        return ZM_SERVICE_INTERROGATE;
    default:
        return ZM_SERVICE_USER_DEFINED_CONTROL;
    }
}

// --- enumeration ---------------------------------------------------------------

struct Listed {
    std::string name, display;
    RunState run;
};

// false (last error the registry's code) when the services' key could not
// be read: an empty list would claim there are none.
bool listServices(ZmDword typeMask, ZmDword stateMask, const char *group, std::vector<Listed> *listed)
{
    std::vector<Listed> &out = *listed;
    std::string root = zmPlatRoot();
    ZmLong rc = ZM_ERROR_SUCCESS;
    ZmRegReadPass pass;
    std::vector<ServiceKey> keys = serviceKeys(&rc);
    if (rc != ZM_ERROR_SUCCESS)
        return failWith(static_cast<ZmDword>(rc));
    std::sort(keys.begin(), keys.end(), [](const ServiceKey &a, const ServiceKey &b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    std::string foldedGroup = group ? zmUtf8Fold(group) : std::string();
    for (const auto &key : keys) {
        const std::string &k = key.name;
        Config c;
        if (!readConfig(k, &c))
            continue;
        if (c.marked) { // goes now if it no longer runs
            reapIfMarked(k);
            c = Config();
            if (!readConfig(k, &c))
                continue;
        }
        if (!(c.type & typeMask))
            continue;
        if (group && zmUtf8Fold(c.group) != foldedGroup)
            continue;
        RunState run = effectiveState(root, k);
        run.status.serviceType = c.type;
        bool active = run.status.currentState != ZM_SERVICE_STOPPED;
        if ((active && !(stateMask & ZM_SERVICE_ACTIVE)) || (!active && !(stateMask & ZM_SERVICE_INACTIVE)))
            continue;
        out.push_back({k, c.displayName, run});
    }
    return true;
}

// A listing handed out over several calls (a buffer too small for all of
// it): a call that goes on where the last one stopped takes its part of the
// listing that call made, so that one listing reads each service once
// however many calls take it. Kept per manager handle until its last part
// is taken, another listing starts or the handle is closed; a call from the
// start always lists afresh.
struct PartListing {
    ZmDword typeMask = 0, stateMask = 0;
    bool grouped = false;
    std::string group;
    ZmDword next = 0;
    std::vector<Listed> all;
};
std::mutex g_partsMu;
std::map<ZmScHandle, PartListing> g_parts;

bool sameListing(const PartListing &p, ZmDword typeMask, ZmDword stateMask, const char *group)
{
    return p.typeMask == typeMask && p.stateMask == stateMask && p.grouped == (group != nullptr) &&
           (!group || p.group == group);
}

// The listing a call packs: the rest of the one it goes on with, or a new one.
bool listingFor(ZmScHandle manager, ZmDword typeMask, ZmDword stateMask, const char *group,
                const ZmDword *resume, std::vector<Listed> *all)
{
    if (resume && *resume != 0) {
        std::lock_guard<std::mutex> g(g_partsMu);
        auto it = g_parts.find(manager);
        if (it != g_parts.end() && it->second.next == *resume &&
            sameListing(it->second, typeMask, stateMask, group)) {
            *all = std::move(it->second.all);
            g_parts.erase(it);
            return true;
        }
    }
    return listServices(typeMask, stateMask, group, all);
}

// Keeps a listing whose call stopped short for the call that goes on.
void keepListing(ZmScHandle manager, ZmDword typeMask, ZmDword stateMask, const char *group,
                 const ZmDword *resume, bool stoppedShort, std::vector<Listed> &&all)
{
    std::lock_guard<std::mutex> g(g_partsMu);
    if (!stoppedShort || !resume) {
        g_parts.erase(manager);
        return;
    }
    g_parts[manager] = {typeMask, stateMask, group != nullptr, group ? group : "", *resume, std::move(all)};
}

// Packs entries at the front of the buffer and their texts from its end,
// as Windows does; shared by both enumeration calls.
template <typename Entry, typename Fill>
bool packEntries(const std::vector<Listed> &all, uint8_t *buf, ZmDword bufSize, ZmDword *bytesNeeded,
                 ZmDword *returned, ZmDword *resume, Fill fill)
{
    if (!bytesNeeded || !returned)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    size_t first = resume ? *resume : 0;
    size_t front = 0, back = bufSize;
    ZmDword n = 0;
    size_t i = first;
    for (; i < all.size(); ++i) {
        size_t need = sizeof(Entry) + all[i].name.size() + 1 + all[i].display.size() + 1;
        size_t aligned = (front + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
        if (!buf || aligned + need > back)
            break;
        auto *e = reinterpret_cast<Entry *>(buf + aligned);
        front = aligned + sizeof(Entry);
        back -= all[i].display.size() + 1;
        memcpy(buf + back, all[i].display.c_str(), all[i].display.size() + 1);
        e->displayName = reinterpret_cast<char *>(buf + back);
        back -= all[i].name.size() + 1;
        memcpy(buf + back, all[i].name.c_str(), all[i].name.size() + 1);
        e->serviceName = reinterpret_cast<char *>(buf + back);
        fill(e, all[i]);
        ++n;
    }
    *returned = n;
    ZmDword rest = 0;
    for (size_t j = i; j < all.size(); ++j)
        rest += static_cast<ZmDword>(sizeof(Entry) + alignof(Entry) + all[j].name.size() +
                                     all[j].display.size() + 2);
    *bytesNeeded = rest;
    if (i < all.size()) {
        if (resume)
            *resume = static_cast<ZmDword>(i);
        return failWith(ZM_ERROR_MORE_DATA);
    }
    if (resume)
        *resume = 0;
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

} // namespace

// --- shared with the service side ----------------------------------------------

void zmscm::reapIfMarked(const std::string &name)
{
    Config c;
    if (!readConfig(name, &c) || !c.marked)
        return;
    std::string root = zmPlatRoot();
    Lock lock(root, name);
    if (lock.held() && effectiveState(root, name).status.currentState == ZM_SERVICE_STOPPED)
        removeService(name);
}

// --- manager side ----------------------------------------------------------------

const char *zmServiceStateName(ZmDword state)
{
    static const char *names[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                  "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state < sizeof names / sizeof names[0] ? names[state] : "";
}

const char *zmServiceStartTypeName(ZmDword startType)
{
    static const char *names[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
    return startType < sizeof names / sizeof names[0] ? names[startType] : "";
}

ZmScHandle zmOpenSCManager(const char *machine, const char *database, ZmDword access)
{
    if (machine && *machine) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        std::string m = machine;
        while (!m.empty() && m[0] == '\\')
            m.erase(0, 1);
        if (m != "." && !sameText(m, "localhost") && !sameText(m, host))
            return nullWith(ZM_ERROR_INVALID_PARAMETER); // no remote managers here
    }
    if (database && *database && !sameText(database, "ServicesActive"))
        return nullWith(ZM_ERROR_INVALID_PARAMETER);
    return newHandle(true, "", mapGeneric(access, true));
}

bool zmCloseServiceHandle(ZmScHandle handle)
{
    std::lock_guard<std::mutex> g(g_handlesMu);
    if (!handle || !g_handles.erase(handle))
        return failWith(ZM_ERROR_INVALID_HANDLE);
    {
        std::lock_guard<std::mutex> parts(g_partsMu);
        g_parts.erase(handle);
    }
    delete handle;
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

ZmScHandle zmCreateService(ZmScHandle manager, const char *name, const char *displayName, ZmDword access,
                           ZmDword serviceType, ZmDword startType, ZmDword errorControl,
                           const char *binaryPath, const char *loadOrderGroup, ZmDword *tagId,
                           const char *dependencies, const char *startName,
                           const char * /*password: never kept*/)
{
    ZmScHandleRec m;
    if (!checkHandle(manager, true, ZM_SC_MANAGER_CREATE_SERVICE, &m))
        return nullptr;
    if (!validName(name) || !binaryPath || !*binaryPath || !validWin32Type(serviceType) ||
        startType < ZM_SERVICE_AUTO_START || startType > ZM_SERVICE_DISABLED || errorControl > 3 || tagId)
        return nullWith(ZM_ERROR_INVALID_PARAMETER);
    std::string display = displayName && *displayName ? displayName : name;
    std::string root = zmPlatRoot();
    Lock managerLock(root, "");
    if (!managerLock.held())
        return nullWith(managerLock.error());
    std::string existing;
    if (findService(name, &existing)) {
        reapIfMarked(existing);
        Config c;
        if (readConfig(existing, &c))
            return nullWith(c.marked ? ZM_ERROR_SERVICE_MARKED_FOR_DELETE : ZM_ERROR_SERVICE_EXISTS);
    }
    if (nameClash(name, name, display))
        return nullWith(ZM_ERROR_DUPLICATE_SERVICE_NAME);
    ZmHkey key;
    ZmDword disp = 0;
    if (zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), ZM_KEY_ALL_ACCESS, &key, &disp) !=
        ZM_ERROR_SUCCESS)
        return nullWith(ZM_ERROR_CANTWRITE);
    ZmLong rc = setDword(key, "Type", serviceType);
    rc = rc ? rc : setDword(key, "Start", startType);
    rc = rc ? rc : setDword(key, "ErrorControl", errorControl);
    rc = rc ? rc : setString(key, "ImagePath", binaryPath, ZM_REG_EXPAND_SZ);
    rc = rc ? rc : setString(key, "DisplayName", display);
    rc = rc ? rc : setString(key, "ObjectName", startName && *startName ? startName : "LocalSystem");
    if (!rc && loadOrderGroup && *loadOrderGroup)
        rc = setString(key, "Group", loadOrderGroup);
    std::string deps = multiText(dependencies);
    if (!rc && deps.size() > 1)
        rc = zmRegSetValueEx(key, "DependOnService", ZM_REG_MULTI_SZ,
                             reinterpret_cast<const uint8_t *>(deps.data()),
                             static_cast<ZmDword>(deps.size() + 1));
    zmRegCloseKey(key);
    if (rc) {
        zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, serviceKey(name).c_str());
        return nullWith(static_cast<ZmDword>(rc));
    }
    // A new service starts with a clean runtime state, whatever an old one
    // of the same name left behind.
    removeRunState(root, name);
    return newHandle(false, name, mapGeneric(access, false));
}

ZmScHandle zmOpenService(ZmScHandle manager, const char *name, ZmDword access)
{
    ZmScHandleRec m;
    if (!checkHandle(manager, true, 0, &m))
        return nullptr;
    if (!name || !*name)
        return nullWith(ZM_ERROR_INVALID_PARAMETER);
    ZmRegReadPass pass;
    std::string canonical;
    if (!findService(name, &canonical))
        return nullWith(ZM_ERROR_SERVICE_DOES_NOT_EXIST);
    Config c;
    if (!readConfig(canonical, &c))
        return nullptr;
    if (c.marked) {
        reapIfMarked(canonical);
        if (!readConfig(canonical, &c))
            return nullptr;
    }
    return newHandle(false, canonical, mapGeneric(access, false));
}

bool zmDeleteService(ZmScHandle service)
{
    ZmScHandleRec s;
    Config c;
    if (!serviceConfig(service, ZM_SERVICE_DELETE, true, &s, &c))
        return false;
    std::string root = zmPlatRoot();
    Lock lock(root, s.name);
    if (!lock.held())
        return failWith(lock.error());
    if (effectiveState(root, s.name).status.currentState == ZM_SERVICE_STOPPED) {
        removeService(s.name);
    } else {
        ZmHkey key;
        if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, serviceKey(s.name).c_str(), 0, ZM_KEY_ALL_ACCESS, &key))
            return failWith(ZM_ERROR_SERVICE_DOES_NOT_EXIST);
        ZmLong rc = setDword(key, "DeleteFlag", 1);
        zmRegCloseKey(key);
        if (rc)
            return failWith(static_cast<ZmDword>(rc));
    }
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmStartService(ZmScHandle service, ZmDword argc, const char *const *argv)
{
    ZmScHandleRec s;
    Config c;
    if (!serviceConfig(service, ZM_SERVICE_START, true, &s, &c))
        return false;
    if (c.start == ZM_SERVICE_DISABLED)
        return failWith(ZM_ERROR_SERVICE_DISABLED);
    if (!validWin32Type(c.type))
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    std::vector<std::string> cmd = commandOf(c);
    struct stat st;
    if (cmd.empty() || stat(cmd[0].c_str(), &st) != 0)
        return failWith(ZM_ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(st.st_mode) || access(cmd[0].c_str(), X_OK) != 0)
        return failWith(ZM_ERROR_ACCESS_DENIED);

    std::string root = zmPlatRoot();
    {
        Lock lock(root, s.name);
        if (!lock.held())
            return failWith(lock.error());
        if (effectiveState(root, s.name).status.currentState != ZM_SERVICE_STOPPED)
            return failWith(ZM_ERROR_SERVICE_ALREADY_RUNNING);
        unlink(socketPath(root, s.name).c_str());
        zmLaunchRotateOutput(outPath(root, s.name), ZM_LAUNCH_OUT_CAP);
        RunState launching;
        launching.status.serviceType = c.type;
        launching.status.currentState = ZM_SERVICE_START_PENDING;
        launching.launcher = getpid();
        launching.launcherStart = processStartTime(launching.launcher);
        if (!writeRunState(root, s.name, launching))
            return failWith(ZM_ERROR_WRITE_FAULT);
    }

    std::vector<std::string> mainArgs{s.name};
    for (ZmDword i = 0; argv && i < argc; ++i)
        mainArgs.emplace_back(argv[i] ? argv[i] : "");
    zmPlatMakeDirs(logDir(root));
    ZmLaunchSpec spec;
    spec.argv = cmd;
    spec.workDir = root; // never the caller's home, as a service's is System32
    spec.outFile = outPath(root, s.name);
    spec.appendOut = true;
    spec.errToOut = true;
    spec.env = {std::string(kEnvService) + "=" + s.name, std::string(kEnvRoot) + "=" + root,
                "ZM_PLATFORM_ROOT=" + root, std::string(kEnvArgs) + "=" + zmLaunchJoinCommandLine(mainArgs)};
    int pid = 0;
    std::string error;
    if (!zmLaunchDetached(spec, &pid, &error)) {
        ZmDword code = zmPlatGetLastError();
        // The launch's code is the answer, whether or not it is recorded.
        Lock lock(root, s.name);
        RunState stopped;
        stopped.status.win32ExitCode = code;
        if (lock.held())
            writeRunState(root, s.name, stopped);
        return failWith(code);
    }
    {
        // Without the lock the dispatcher records its pid itself.
        Lock lock(root, s.name);
        RunState now;
        if (lock.held() && readRunState(root, s.name, &now) && now.pid == 0) {
            now.pid = pid;
            now.startTime = processStartTime(pid);
            writeRunState(root, s.name, now);
        }
    }
    if (!waitForDispatcher(root, s.name, pid))
        return false;
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmQueryServiceProgram(ZmScHandle service, std::string *program)
{
    ZmScHandleRec s;
    Config c;
    if (!program)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    if (!serviceConfig(service, ZM_SERVICE_QUERY_CONFIG, false, &s, &c))
        return false;
    std::vector<std::string> cmd = commandOf(c);
    *program = cmd.empty() ? "" : cmd[0];
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmControlService(ZmScHandle service, ZmDword control, ZmServiceStatus *status)
{
    ZmScHandleRec s;
    if (!checkHandle(service, false, accessFor(control), &s))
        return false;
    if (control < ZM_SERVICE_CONTROL_STOP || (control > ZM_SERVICE_CONTROL_SHUTDOWN && control < 128) ||
        control > 255)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    std::string root = zmPlatRoot();
    RunState st = effectiveState(root, s.name);
    auto finish = [&](ZmDword code) {
        if (status)
            *status = effectiveState(root, s.name).status;
        zmPlatSetLastError(code);
        return code == ZM_ERROR_SUCCESS;
    };
    ZmDword state = st.status.currentState;
    if (state == ZM_SERVICE_STOPPED)
        return finish(ZM_ERROR_SERVICE_NOT_ACTIVE);
    if (state == ZM_SERVICE_START_PENDING || state == ZM_SERVICE_STOP_PENDING || !st.connected)
        return finish(ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    ZmDword bit = acceptBitFor(control);
    if (bit && !(st.status.controlsAccepted & bit))
        return finish(ZM_ERROR_INVALID_SERVICE_CONTROL);
    return finish(sendControl(root, s.name, st.pid, control));
}

bool zmQueryServiceStatusEx(ZmScHandle service, ZmServiceStatusProcess *status)
{
    ZmScHandleRec s;
    if (!checkHandle(service, false, ZM_SERVICE_QUERY_STATUS, &s))
        return false;
    if (!status)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    RunState st = effectiveState(zmPlatRoot(), s.name);
    Config c;
    if (readConfig(s.name, &c))
        st.status.serviceType = c.type;
    static_cast<ZmServiceStatus &>(*status) = st.status;
    status->processId = st.status.currentState == ZM_SERVICE_STOPPED ? 0 : static_cast<ZmDword>(st.pid);
    status->serviceFlags = 0;
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmQueryServiceStatus(ZmScHandle service, ZmServiceStatus *status)
{
    if (!status)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    ZmServiceStatusProcess ex;
    if (!zmQueryServiceStatusEx(service, &ex))
        return false;
    *status = ex;
    return true;
}

bool zmQueryServiceConfig(ZmScHandle service, ZmQueryServiceConfig *config, ZmDword bufSize,
                          ZmDword *bytesNeeded)
{
    ZmScHandleRec s;
    Config c;
    if (!serviceConfig(service, ZM_SERVICE_QUERY_CONFIG, false, &s, &c))
        return false;
    if (!bytesNeeded)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    const std::string *texts[] = {&c.imagePath, &c.group, &c.objectName, &c.displayName};
    size_t need = sizeof(ZmQueryServiceConfig) + c.deps.size() + 1;
    for (const auto *t : texts)
        need += t->size() + 1;
    *bytesNeeded = static_cast<ZmDword>(need);
    if (!config || bufSize < need)
        return failWith(ZM_ERROR_INSUFFICIENT_BUFFER);
    char *p = reinterpret_cast<char *>(config + 1);
    auto put = [&p](const std::string &t) {
        char *at = p;
        memcpy(p, t.c_str(), t.size() + 1);
        p += t.size() + 1;
        return at;
    };
    config->serviceType = c.type;
    config->startType = c.start;
    config->errorControl = c.errorControl;
    config->tagId = c.tag;
    config->binaryPathName = put(c.imagePath);
    config->loadOrderGroup = put(c.group);
    config->serviceStartName = put(c.objectName);
    config->displayName = put(c.displayName);
    config->dependencies = p;
    memcpy(p, c.deps.data(), c.deps.size());
    p[c.deps.size()] = '\0';
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmChangeServiceConfig(ZmScHandle service, ZmDword serviceType, ZmDword startType, ZmDword errorControl,
                           const char *binaryPath, const char *loadOrderGroup, ZmDword *tagId,
                           const char *dependencies, const char *startName, const char * /*password*/,
                           const char *displayName)
{
    ZmScHandleRec s;
    Config c;
    if (!serviceConfig(service, ZM_SERVICE_CHANGE_CONFIG, true, &s, &c))
        return false;
    bool badType = serviceType != ZM_SERVICE_NO_CHANGE && !validWin32Type(serviceType);
    bool badStart = startType != ZM_SERVICE_NO_CHANGE &&
                    (startType < ZM_SERVICE_AUTO_START || startType > ZM_SERVICE_DISABLED);
    bool badError = errorControl != ZM_SERVICE_NO_CHANGE && errorControl > 3;
    if (badType || badStart || badError || tagId || (binaryPath && !*binaryPath))
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    if (displayName && *displayName && nameClash(s.name, s.name, displayName))
        return failWith(ZM_ERROR_DUPLICATE_SERVICE_NAME);
    ZmHkey key;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, serviceKey(s.name).c_str(), 0, ZM_KEY_ALL_ACCESS, &key))
        return failWith(ZM_ERROR_SERVICE_DOES_NOT_EXIST);
    ZmLong rc = 0;
    if (serviceType != ZM_SERVICE_NO_CHANGE)
        rc = setDword(key, "Type", serviceType);
    if (!rc && startType != ZM_SERVICE_NO_CHANGE)
        rc = setDword(key, "Start", startType);
    if (!rc && errorControl != ZM_SERVICE_NO_CHANGE)
        rc = setDword(key, "ErrorControl", errorControl);
    if (!rc && binaryPath)
        rc = setString(key, "ImagePath", binaryPath, ZM_REG_EXPAND_SZ);
    if (!rc && loadOrderGroup)
        rc = setString(key, "Group", loadOrderGroup);
    if (!rc && dependencies) {
        std::string deps = multiText(dependencies);
        rc = zmRegSetValueEx(key, "DependOnService", ZM_REG_MULTI_SZ,
                             reinterpret_cast<const uint8_t *>(deps.data()),
                             static_cast<ZmDword>(deps.size() + 1));
    }
    if (!rc && startName)
        rc = setString(key, "ObjectName", startName);
    if (!rc && displayName && *displayName)
        rc = setString(key, "DisplayName", displayName);
    zmRegCloseKey(key);
    if (rc)
        return failWith(static_cast<ZmDword>(rc));
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

bool zmEnumServicesStatus(ZmScHandle manager, ZmDword serviceType, ZmDword serviceState,
                          ZmEnumServiceStatus *services, ZmDword bufSize, ZmDword *bytesNeeded,
                          ZmDword *servicesReturned, ZmDword *resumeHandle)
{
    ZmScHandleRec m;
    if (!checkHandle(manager, true, ZM_SC_MANAGER_ENUMERATE_SERVICE, &m))
        return false;
    if (serviceState < ZM_SERVICE_ACTIVE || serviceState > ZM_SERVICE_STATE_ALL)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    std::vector<Listed> listed;
    if (!listingFor(manager, serviceType, serviceState, nullptr, resumeHandle, &listed))
        return false;
    bool ok = packEntries<ZmEnumServiceStatus>(
        listed, reinterpret_cast<uint8_t *>(services), bufSize, bytesNeeded, servicesReturned, resumeHandle,
        [](ZmEnumServiceStatus *e, const Listed &l) { e->serviceStatus = l.run.status; });
    keepListing(manager, serviceType, serviceState, nullptr, resumeHandle,
                !ok && zmPlatGetLastError() == ZM_ERROR_MORE_DATA, std::move(listed));
    return ok;
}

bool zmEnumServicesStatusEx(ZmScHandle manager, ZmDword infoLevel, ZmDword serviceType, ZmDword serviceState,
                            uint8_t *services, ZmDword bufSize, ZmDword *bytesNeeded,
                            ZmDword *servicesReturned, ZmDword *resumeHandle, const char *groupName)
{
    ZmScHandleRec m;
    if (!checkHandle(manager, true, ZM_SC_MANAGER_ENUMERATE_SERVICE, &m))
        return false;
    if (infoLevel != 0 || serviceState < ZM_SERVICE_ACTIVE || serviceState > ZM_SERVICE_STATE_ALL)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    std::vector<Listed> listed;
    if (!listingFor(manager, serviceType, serviceState, groupName, resumeHandle, &listed))
        return false;
    bool ok = packEntries<ZmEnumServiceStatusProcess>(
        listed, services, bufSize, bytesNeeded, servicesReturned, resumeHandle,
        [](ZmEnumServiceStatusProcess *e, const Listed &l) {
            static_cast<ZmServiceStatus &>(e->serviceStatusProcess) = l.run.status;
            e->serviceStatusProcess.processId =
                l.run.status.currentState == ZM_SERVICE_STOPPED ? 0 : static_cast<ZmDword>(l.run.pid);
            e->serviceStatusProcess.serviceFlags = 0;
        });
    keepListing(manager, serviceType, serviceState, groupName, resumeHandle,
                !ok && zmPlatGetLastError() == ZM_ERROR_MORE_DATA, std::move(listed));
    return ok;
}
