#include "common/sissvc.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/files.h"
#include "common/home.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/sisreg.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winerror.h"
#include "zm/platform/winname.h"

namespace
{

std::mutex g_managerLock;
ZmScHandle g_manager = nullptr;

zmMutex g_serviceMutex;
std::vector<zmSisServiceRec> g_services;

// The kept manager handle, opened on first use; NULL with the last error set.
ZmScHandle manager()
{
    std::lock_guard<std::mutex> g(g_managerLock);
    if (!g_manager)
        g_manager = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    return g_manager;
}

void lastErrorText(char *text)
{
    if (!text)
        return;
    char buf[ZM_ERR_LEN];
    zmLastErrorText(buf);
    if (!*buf)
        std::snprintf(buf, sizeof buf, "Windows error %u.", static_cast<unsigned>(zmPlatGetLastError()));
    zmStrCopyN(text, buf, ZM_ERR_LEN);
}

void setText(char *text, const char *value)
{
    if (text)
        zmStrCopyN(text, value, ZM_ERR_LEN);
}

using Service = ZmScOwned;

// Waits (bounded) for a service on its way down to read STOPPED; 0 with the
// system's text of a request that was not answered in time.
int waitStopped(ZmScHandle service, char *text)
{
    if (zmServiceWaitStoppedHandle(service, ZM_SERVICE_STOP_WAIT_MS, true))
        return 1;
    setText(text, zmPlatErrorText(ZM_ERROR_SERVICE_REQUEST_TIMEOUT).c_str());
    return 0;
}

int startTypeOf(ZmScHandle scm, const char *name)
{
    Service svc(zmOpenService(scm, name, ZM_SERVICE_QUERY_CONFIG));
    if (!svc)
        return -1;
    std::vector<uint64_t> buf(2048 / sizeof(uint64_t));
    auto *config = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    ZmDword needed = 0;
    if (!zmQueryServiceConfig(svc.get(), config, 2048, &needed))
        return -1;
    return static_cast<int>(config->startType);
}

// The services whose name or display name is name without regard to case
// (Unicode simple case folding, as the manager compares service names);
// only when none is, those whose name or display name has name's key
// (zmWinNameKey, which the form a result shows has too). A name that names
// a service never also acts on a look-alike.
std::vector<const zmSisServiceRec *> matches(const std::vector<zmSisServiceRec> &list, const char *name)
{
    std::vector<const zmSisServiceRec *> exact, shown;
    const std::string wanted = zmUtf8Fold(name), key = zmWinNameKey(name);
    for (const zmSisServiceRec &s : list)
        if (s.foldedName == wanted || s.foldedDisplayName == wanted)
            exact.push_back(&s);
        else if (exact.empty() && (zmWinNameKey(s.name) == key || zmWinNameKey(s.displayName) == key))
            shown.push_back(&s);
    return exact.empty() ? shown : exact;
}

bool findInList(const char *name, char *out)
{
    zmMutexLock(&g_serviceMutex, "zmServiceLookup");
    std::vector<const zmSisServiceRec *> found = matches(g_services, name);
    if (!found.empty())
        zmStrCopyN(out, found.front()->name.c_str(), ZM_ERR_LEN);
    zmMutexUnlock(&g_serviceMutex, "zmServiceLookup");
    return !found.empty();
}

// The folder part of a program path: a leading quote removed, cut at the
// last separator.
char *folderOf(const char *path)
{
    if (!path)
        return nullptr;
    std::string p = path;
    if (!p.empty() && p[0] == '"')
        p.erase(0, 1);
    size_t cut = p.find_last_of("\\/");
    if (cut == std::string::npos)
        return nullptr;
    return zmStrDup(p.substr(0, cut).c_str());
}

} // namespace

void zmServiceInit()
{
    {
        std::lock_guard<std::mutex> g(g_managerLock);
        g_manager = nullptr;
    }
    zmMutexInit(&g_serviceMutex, "service");
}

int zmServiceListRefresh()
{
    ZmScHandle scm = manager();
    if (!scm)
        return 0;
    constexpr ZmDword kBufSize = 65536;
    std::vector<uint64_t> buf(kBufSize / sizeof(uint64_t));
    auto *bytes = reinterpret_cast<uint8_t *>(buf.data());
    std::vector<zmSisServiceRec> list;
    // One look at the hive for the listing and every start type read in it,
    // where each service's open and query would look again.
    ZmRegReadPass pass;
    ZmDword resume = 0;
    for (;;) {
        ZmDword needed = 0, count = 0;
        bool ok = zmEnumServicesStatusEx(scm, 0, ZM_SERVICE_WIN32, ZM_SERVICE_STATE_ALL, bytes, kBufSize,
                                         &needed, &count, &resume, nullptr);
        if (!ok && (zmPlatGetLastError() != ZM_ERROR_MORE_DATA || count == 0))
            return 0;
        const auto *e = reinterpret_cast<const ZmEnumServiceStatusProcess *>(bytes);
        for (ZmDword i = 0; i < count; ++i) {
            zmSisServiceRec r;
            // The name stays as the manager knows it, to act on; the display
            // name is only shown and compared, so it is made fit for the UTF-8
            // result here, where it is read.
            r.name = e[i].serviceName;
            r.displayName = zmWinText(e[i].displayName ? e[i].displayName : e[i].serviceName);
            r.foldedName = zmUtf8Fold(r.name);
            r.foldedDisplayName = zmUtf8Fold(r.displayName);
            r.state = e[i].serviceStatusProcess.currentState;
            r.startType = startTypeOf(scm, e[i].serviceName);
            r.present = 1;
            list.push_back(std::move(r));
        }
        if (ok)
            break;
    }
    zmMutexLock(&g_serviceMutex, "zmServiceListRefresh");
    g_services.swap(list);
    zmMutexUnlock(&g_serviceMutex, "zmServiceListRefresh");
    return 1;
}

std::vector<zmSisServiceRec> zmServiceListCopy()
{
    zmMutexLock(&g_serviceMutex, "zmServiceListCopy");
    std::vector<zmSisServiceRec> copy = g_services;
    zmMutexUnlock(&g_serviceMutex, "zmServiceListCopy");
    return copy;
}

void zmServiceLookup(const char *name, char *out)
{
    zmStrCopyN(out, name, ZM_ERR_LEN);
    if (!name || !*name)
        return;
    if (!findInList(name, out) && zmServiceListRefresh())
        findInList(name, out);
}

std::vector<zmSisServiceRec> zmServiceLookupAll(const char *name)
{
    std::vector<zmSisServiceRec> out;
    if (!name || !*name)
        return out;
    for (int pass = 0; pass < 2 && out.empty(); ++pass) {
        if (pass && !zmServiceListRefresh())
            break;
        zmMutexLock(&g_serviceMutex, "zmServiceLookupAll");
        for (const zmSisServiceRec *s : matches(g_services, name))
            out.push_back(*s);
        zmMutexUnlock(&g_serviceMutex, "zmServiceLookupAll");
    }
    return out;
}

ZmScHandle zmServiceOpenByName(const char *name, char *err)
{
    char real[ZM_ERR_LEN];
    zmServiceLookup(name, real);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt)
            zmPlatSleep(1000);
        ZmScHandle scm = manager();
        if (!scm)
            continue;
        ZmScHandle svc = zmOpenService(scm, real, ZM_SERVICE_ALL_ACCESS);
        if (svc)
            return svc;
        // A service that is not installed will not be by the next second.
        if (zmPlatGetLastError() == ZM_ERROR_SERVICE_DOES_NOT_EXIST)
            break;
    }
    lastErrorText(err);
    return nullptr;
}

int zmServiceStopHandle(ZmScHandle service, char *text)
{
    for (int attempt = 0;; ++attempt) {
        ZmServiceStatus st;
        if (!zmQueryServiceStatus(service, &st)) {
            lastErrorText(text);
            return 0;
        }
        if (st.currentState == ZM_SERVICE_STOPPED) {
            setText(text, "Already stopped.");
            return 1;
        }
        if (st.currentState == ZM_SERVICE_STOP_PENDING)
            return 1;
        // Running, paused and the pending states on the way to them all take
        // the stop control, or take it once they got there.
        if (zmControlService(service, ZM_SERVICE_CONTROL_STOP, &st)) {
            setText(text, "Stopped Successfully.");
            return 1;
        }
        if (attempt == 3) {
            lastErrorText(text);
            return 0;
        }
        zmPlatSleep(1000);
    }
}

int zmServiceStartHandle(ZmScHandle service, char *text)
{
    // A service still stopping refuses the start as already running, and
    // then stays stopped: it is started once it is down.
    ZmServiceStatus st;
    if (zmQueryServiceStatus(service, &st) && st.currentState == ZM_SERVICE_STOP_PENDING &&
        !waitStopped(service, text))
        return 0;
    if (zmStartService(service, 0, nullptr))
        return 1;
    lastErrorText(text);
    return zmPlatGetLastError() == ZM_ERROR_SERVICE_ALREADY_RUNNING ? 1 : 0;
}

int zmServiceStopByName(const char *name, char *text)
{
    Service svc(zmServiceOpenByName(name, text));
    if (!svc)
        return 0;
    if (!zmServiceStopHandle(svc.get(), text))
        return 0;
    setText(text, "Stopped Successfully.");
    return 1;
}

int zmServiceStartByName(const char *name, char *text)
{
    Service svc(zmServiceOpenByName(name, text));
    if (!svc)
        return 0;
    if (!zmServiceStartHandle(svc.get(), text))
        return 0;
    setText(text, "Started Successfully.");
    return 1;
}

int zmServiceRestartByName(const char *name, char *text)
{
    Service svc(zmServiceOpenByName(name, text));
    if (!svc || !zmServiceStopHandle(svc.get(), text) || !waitStopped(svc.get(), text))
        return 0;
    // Once it is down, "already running" means the start did not happen.
    if (!zmStartService(svc.get(), 0, nullptr)) {
        lastErrorText(text);
        return 0;
    }
    setText(text, "Restart Successful.");
    return 1;
}

int zmServiceStatusText(const char *name, char *state, char *err)
{
    setText(state, "");
    setText(err, "");
    Service svc(zmServiceOpenByName(name, err));
    if (!svc)
        return 0;
    ZmServiceStatus st;
    if (!zmQueryServiceStatus(svc.get(), &st)) {
        lastErrorText(err);
        return 0;
    }
    static const char *const kTexts[] = {"",        "Stopped",    "Starting", "Stopping",
                                         "Running", "Continuing", "Pausing",  "Paused"};
    if (st.currentState < sizeof kTexts / sizeof kTexts[0])
        setText(state, kTexts[st.currentState]);
    return 1;
}

int zmServiceSetStartType(const char *name, const char *type, char *err)
{
    ZmDword start;
    if (type && std::strcmp(type, "disabled") == 0)
        start = ZM_SERVICE_DISABLED;
    else if (type && std::strcmp(type, "manual") == 0)
        start = ZM_SERVICE_DEMAND_START;
    else if (type && std::strcmp(type, "automatic") == 0)
        start = ZM_SERVICE_AUTO_START;
    else
        return 0;
    Service svc(zmServiceOpenByName(name, err));
    if (!svc)
        return 0;
    if (!zmChangeServiceConfig(svc.get(), ZM_SERVICE_NO_CHANGE, start, ZM_SERVICE_NO_CHANGE, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr)) {
        lastErrorText(err);
        return 0;
    }
    zmErrSet(err, "Startup Type changed to %s.", type);
    return 1;
}

int zmServiceChangeAllowInteractWithDesktop(const char *name, int allow, char *text)
{
    Service svc(zmServiceOpenByName(name, text));
    if (!svc)
        return 0;
    ZmDword type =
        ZM_SERVICE_WIN32_OWN_PROCESS | (allow ? ZmDword{ZM_SERVICE_INTERACTIVE_PROCESS} : ZmDword{0});
    if (!zmChangeServiceConfig(svc.get(), type, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_NO_CHANGE, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr)) {
        lastErrorText(text);
        return 0;
    }
    setText(text, allow ? "Service is allowed to interacte with desktop."
                        : "Service is NOT allowed to interacte with desktop.");
    return 1;
}

char *zmServiceGetImagePath(const char *service)
{
    if (!service)
        return nullptr;
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service;
    char *image = zmRegQueryString(ZM_HKEY_LOCAL_MACHINE, key.c_str(), "ImagePath");
    char *folder = folderOf(image);
    zmFreeMemory(image);
    return folder;
}

char *zmGetRobotImagePath()
{
    return zmServiceGetImagePath(ZM_ROBOT_SERVICE);
}

char *zmServiceHomeDir(const char *service)
{
    if (!service)
        return nullptr;
    for (const char *set : {"CurrentControlSet", "ControlSet001"}) {
        std::string key = std::string("SYSTEM\\") + set + "\\Services\\" + service;
        if (char *home = zmRegQueryString(ZM_HKEY_LOCAL_MACHINE, key.c_str(), "home_dir"))
            return home;
    }
    return nullptr;
}

void zmSetHomeFromService(const char *service)
{
    char *home = zmServiceHomeDir(service);
    zmHomeSet(home ? home : zmGetCwd().c_str());
    zmFreeMemory(home);
}

void zmServiceReset()
{
    {
        std::lock_guard<std::mutex> g(g_managerLock);
        if (g_manager)
            zmCloseServiceHandle(g_manager);
        g_manager = nullptr;
    }
    zmMutexLock(&g_serviceMutex, "zmServiceReset");
    g_services.clear();
    zmMutexUnlock(&g_serviceMutex, "zmServiceReset");
}
