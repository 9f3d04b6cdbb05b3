#include "common/svcctl.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"
#include "zm/platform/winerror.h"

namespace
{

// The handle is shared by the main loop, the server link and the console
// modes; the lock only keeps its opening and closing whole.
std::mutex g_scmLock;
ZmScHandle g_scm = nullptr;

constexpr int kOpenAttempts = 4;
constexpr int kRetryBudget = 3;

// Leaves one of a build's texts (nullptr: none) for the caller and in the
// build's log.
void say(const zmServiceTexts &texts, std::string *text, const char *format, const char *name = nullptr)
{
    if (!format)
        return;
    char line[512];
    std::snprintf(line, sizeof line, format, name ? name : "");
    if (text)
        *text = line;
    if (texts.log)
        zmDebugLogText(texts.log, line);
}

void clear(std::string *text)
{
    if (text)
        text->clear();
}

// The service with all access, or nullptr after the attempts are spent;
// every failed attempt opens the manager anew.
ZmScHandle openService(const char *name, int attempts, int *budget, const zmServiceTexts &texts)
{
    for (int attempt = 0;; ++attempt) {
        ZmScHandle svc = nullptr;
        if (zmServiceOpenControlManager(nullptr, texts)) {
            std::lock_guard<std::mutex> g(g_scmLock);
            svc = zmOpenService(g_scm, name, ZM_SERVICE_ALL_ACCESS);
        }
        if (svc)
            return svc;
        bool more = budget ? *budget > 0 : attempt + 1 < attempts;
        if (!more)
            return nullptr;
        if (budget)
            --*budget;
        zmPlatSleep(1000);
        zmServiceCloseControlManager();
    }
}

ZmScHandle openService(const char *name, int attempts, int *budget)
{
    return openService(name, attempts, budget, zmServiceTextsAgent);
}

bool isPending(ZmDword state)
{
    return state == ZM_SERVICE_START_PENDING || state == ZM_SERVICE_STOP_PENDING ||
           state == ZM_SERVICE_CONTINUE_PENDING || state == ZM_SERVICE_PAUSE_PENDING;
}

ZmScHandle manager()
{
    std::lock_guard<std::mutex> g(g_scmLock);
    return g_scm;
}

// false when the service cannot be opened; else its start type through its
// configuration, -1 when that cannot be read (the buffer is the size the
// monitor has always used).
bool readStartType(ZmScHandle scm, const char *name, int *startType)
{
    ZmScHandle svc =
        zmOpenService(scm, name, ZM_GENERIC_READ | ZM_SERVICE_QUERY_STATUS | ZM_SERVICE_CHANGE_CONFIG);
    if (!svc)
        return false;
    std::vector<uint64_t> buf(1024 / sizeof(uint64_t));
    auto *config = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    ZmDword needed = 0;
    bool ok = zmQueryServiceConfig(svc, config, 1024, &needed);
    zmCloseServiceHandle(svc);
    *startType = ok ? static_cast<int>(config->startType) : -1;
    return true;
}

} // namespace

const zmServiceTexts zmServiceTextsAgent = {
    &zmDbgAgent,
    1,
    "zmServiceOpenControlManager(): OpenSCManager() Failed.\n",
    "zmServiceStart(): OpenService() Failed.\n",
    "zmServiceStart(): Service %s Started Successfully.\n",
    "zmServiceStop(): OpenService() Failed.\n",
    "zmServiceStop(): Service %s is already stopped.\n",
    "zmServiceStop(): Service %s Stopped Successfully.\n",
    "zmServiceStop(): ControlService() Failed.\n",
    "zmServiceStatus(): OpenService() Failed.\n",
    "zmServiceStatus(): QueryServiceStatus() Failed.\n",
    false,
    false,
};

const zmServiceTexts zmServiceTextsUpdater = {
    nullptr,
    kOpenAttempts,
    "OpenSCManager() Failed.\n",
    "OpenService() Failed.\n",
    nullptr,
    "OpenService() Failed.\n",
    "Service %s is already stopped.\n",
    "Service %s Stopped Successfully.\n",
    "ControlService() Failed.\n",
    "OpenService() Failed.\n",
    "QueryServiceStatus() Failed.\n",
    true,
    true,
};

int zmServiceOpenControlManager(std::string *text, const zmServiceTexts &texts)
{
    clear(text);
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard<std::mutex> g(g_scmLock);
            if (!g_scm)
                g_scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
            if (g_scm)
                return 1;
        }
        if (attempt >= texts.managerAttempts)
            break;
        zmPlatSleep(1000);
    }
    say(texts, text, texts.managerFailed);
    return 0;
}

void zmServiceCloseControlManager()
{
    std::lock_guard<std::mutex> g(g_scmLock);
    if (g_scm)
        zmCloseServiceHandle(g_scm);
    g_scm = nullptr;
}

void zmServiceManagerReset()
{
    std::lock_guard<std::mutex> g(g_scmLock);
    g_scm = nullptr;
}

int zmServiceStart(const char *name, std::string *text, const zmServiceTexts &texts)
{
    clear(text);
    ZmScHandle svc = openService(name, kOpenAttempts, nullptr, texts);
    if (!svc) {
        say(texts, text, texts.startOpenFailed);
        return 0;
    }
    int ok = zmStartService(svc, 0, nullptr) ? 1 : 0;
    zmCloseServiceHandle(svc);
    if (ok)
        say(texts, text, texts.started, name);
    return ok || texts.startRequestIsSuccess ? 1 : 0;
}

int zmServiceStop(const char *name, std::string *text, const zmServiceTexts &texts)
{
    clear(text);
    int budget = kRetryBudget;
    ZmScHandle svc = openService(name, kOpenAttempts, &budget, texts);
    if (!svc) {
        say(texts, text, texts.stopOpenFailed);
        return 0;
    }
    int result = 0;
    for (;;) {
        ZmServiceStatus st;
        if (zmQueryServiceStatus(svc, &st)) {
            if (st.currentState == ZM_SERVICE_STOPPED) {
                say(texts, text, texts.alreadyStopped, name);
                result = 1;
                break;
            }
            // Stopping already counts as stopped; for the agent a service
            // still starting (or pausing, continuing) is not on its way there.
            if (isPending(st.currentState)) {
                result = texts.anyPendingIsStopped || st.currentState == ZM_SERVICE_STOP_PENDING ? 1 : 0;
                break;
            }
            if (zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st)) {
                say(texts, text, texts.stopped, name);
                result = 1;
                break;
            }
        }
        if (budget <= 0) {
            say(texts, text, texts.stopFailed);
            break;
        }
        --budget;
        zmPlatSleep(1000);
    }
    zmCloseServiceHandle(svc);
    return result;
}

int zmServiceWaitStoppedHandle(ZmScHandle service, int64_t timeoutMs, bool onlyWhileStopping)
{
    int64_t start = zmPlatMonoMs();
    for (;;) {
        ZmServiceStatus st;
        if (!zmQueryServiceStatus(service, &st))
            return 0;
        if (st.currentState == ZM_SERVICE_STOPPED)
            return 1;
        if (onlyWhileStopping && st.currentState != ZM_SERVICE_STOP_PENDING &&
            st.currentState != ZM_SERVICE_RUNNING)
            return 0;
        if (zmPlatMonoMs() - start >= timeoutMs)
            return 0;
        zmPlatSleep(100);
    }
}

int zmServiceWaitStopped(const char *name, int64_t timeoutMs, bool onlyWhileStopping)
{
    ZmScHandle svc = openService(name, 1, nullptr);
    if (!svc)
        return 0;
    int stopped = zmServiceWaitStoppedHandle(svc, timeoutMs, onlyWhileStopping);
    zmCloseServiceHandle(svc);
    return stopped;
}

void zmServiceRestart(const char *name)
{
    zmDebugLog(&zmDbgAgent, "zmServiceRestart(): Stopping %s...\n", name);
    // The start of a service that is still stopping would be refused.
    if (zmServiceStop(name) && zmServiceWaitStopped(name, ZM_SERVICE_STOP_WAIT_MS))
        zmDebugLog(&zmDbgAgent, "zmServiceRestart(): %s Service stopped successfully.\n", name);
    else
        zmDebugLog(&zmDbgAgent, "zmServiceRestart(): %s Service failed to stop.\n", name);
    zmDebugLog(&zmDbgAgent, "zmServiceRestart(): Starting %s...\n", name);
    if (zmServiceStart(name))
        zmDebugLog(&zmDbgAgent, "zmServiceRestart(): %s Service started successfully.\n", name);
    else
        zmDebugLog(&zmDbgAgent, "zmServiceRestart(): %s Service failed to start.\n", name);
}

const char *zmServiceStateText(ZmDword state)
{
    static const char *const kTexts[] = {"Stopped",    "Starting", "Stopping", "Running",
                                         "Continuing", "Pausing",  "Paused"};
    if (state < ZM_SERVICE_STOPPED || state > ZM_SERVICE_PAUSED)
        return nullptr;
    return kTexts[state - ZM_SERVICE_STOPPED];
}

int zmServiceStatus(const char *name, std::string *state, std::string *text, const zmServiceTexts &texts)
{
    clear(text);
    ZmScHandle svc = openService(name, 1, nullptr, texts);
    if (!svc) {
        say(texts, text, texts.statusOpenFailed);
        return 0;
    }
    ZmServiceStatus st;
    bool ok = zmQueryServiceStatus(svc, &st);
    zmCloseServiceHandle(svc);
    if (!ok) {
        say(texts, text, texts.queryFailed);
        return 0;
    }
    if (const char *t = zmServiceStateText(st.currentState))
        *state = t;
    return 1;
}

uint32_t zmServiceProcessId(const char *name)
{
    ZmScHandle svc = openService(name, 1, nullptr);
    if (!svc)
        return 0;
    ZmServiceStatusProcess st;
    bool ok = zmQueryServiceStatusEx(svc, &st);
    zmCloseServiceHandle(svc);
    return ok ? st.processId : 0;
}

int zmServiceSetStartType(const char *name, const char *type, std::string *reason)
{
    ZmDword startType;
    if (std::strcmp(type, "disabled") == 0)
        startType = ZM_SERVICE_DISABLED;
    else if (std::strcmp(type, "manual") == 0)
        startType = ZM_SERVICE_DEMAND_START;
    else if (std::strcmp(type, "automatic") == 0)
        startType = ZM_SERVICE_AUTO_START;
    else {
        *reason = std::string("Invalid type ") + type + ".\n";
        return 0;
    }
    ZmScHandle svc = openService(name, 1, nullptr);
    if (!svc) {
        *reason = "OpenService() Failed.\n";
        return 0;
    }
    bool ok = zmChangeServiceConfig(svc, ZM_SERVICE_NO_CHANGE, startType, ZM_SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    zmCloseServiceHandle(svc);
    if (!ok) {
        *reason = "ChangeServiceConfig() Failed.\n";
        return 0;
    }
    return 1;
}

int zmServiceGetBinaryPath(const char *name, std::string *path, std::string *err)
{
    ZmScHandle svc = openService(name, 1, nullptr);
    if (!svc) {
        *err = zmPlatErrorText(zmPlatGetLastError());
        return 0;
    }
    std::vector<char> buf(1024);
    auto *config = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    ZmDword needed = 0;
    bool ok = zmQueryServiceConfig(svc, config, static_cast<ZmDword>(buf.size()), &needed);
    ZmDword code = zmPlatGetLastError();
    zmCloseServiceHandle(svc);
    if (!ok) {
        *err = zmPlatErrorText(code);
        return 0;
    }
    *path = config->binaryPathName ? config->binaryPathName : "";
    return 1;
}

void zmServiceCmd(const char *task, const char *name, const char *file, FILE *out)
{
    if (std::strcmp(task, "stop") == 0)
        zmServiceStop(name);
    else if (std::strcmp(task, "start") == 0)
        zmServiceStart(name);
    else if (std::strcmp(task, "status") != 0) {
        std::fputs("Invalid task.\n", out);
        return;
    }
    std::string state;
    if (!zmServiceStatus(name, &state)) {
        std::fputs("zmServiceStatus failed.\n", out);
        return;
    }
    if (file)
        zmFileWriteText(file, state.c_str(), 0);
    else
        std::fprintf(out, "%s\n", state.c_str());
}

int zmServiceEnumAll(std::vector<zmServiceListed> *out, ZmDword *error)
{
    out->clear();
    if (!zmServiceOpenControlManager()) {
        *error = zmPlatGetLastError();
        return 0;
    }
    ZmScHandle scm = manager();
    constexpr ZmDword kBufSize = 65535;
    std::vector<uint64_t> buf;
    try {
        buf.resize(kBufSize / sizeof(uint64_t) + 1);
    } catch (const std::bad_alloc &) {
        *error = ZM_ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(buf.data());
    // One look at the hive for the listing and every start type read in it,
    // where each service's open and query would look again.
    ZmRegReadPass pass;
    // A machine with more services than one buffer holds goes on where the
    // last call stopped, rather than failing every time.
    ZmDword resume = 0;
    for (;;) {
        ZmDword needed = 0, count = 0;
        bool ok = zmEnumServicesStatusEx(scm, 0, ZM_SERVICE_WIN32, ZM_SERVICE_STATE_ALL, bytes, kBufSize,
                                         &needed, &count, &resume, nullptr);
        ZmDword code = zmPlatGetLastError();
        if (!ok && (code != ZM_ERROR_MORE_DATA || count == 0)) {
            *error = code;
            out->clear();
            return 0;
        }
        const auto *e = reinterpret_cast<const ZmEnumServiceStatusProcess *>(bytes);
        for (ZmDword i = 0; i < count; ++i) {
            int startType = -1;
            if (!readStartType(scm, e[i].serviceName, &startType))
                continue;
            out->push_back({e[i].serviceName, e[i].displayName ? e[i].displayName : e[i].serviceName,
                            e[i].serviceStatusProcess.currentState, startType});
        }
        if (ok)
            return 1;
    }
}
