// zmsc: the service manager from the command line.
//   zmsc create NAME IMAGEPATH [auto|demand|disabled [DISPLAYNAME]]
//                    (display name NAME unless given)
//   zmsc start NAME [ARG...] | stop NAME | query NAME | delete NAME
//   zmsc config NAME auto|demand|disabled
//   zmsc list        every service: name, display name, state, start type
//   zmsc boot        starts every automatic service that is stopped, all
//                    at once; its last line counts those that started
//   zmsc shutdown    stops every running service, as stop does each, all at
//                    once, and waits for them all within one bound (a
//                    system's end); its last line counts those that stopped
// A failure prints the Windows code and its text and exits 1; wrong usage
// exits 2. Boot and shutdown exit 0 when they did it for every service (or
// there was none), 3 when for some, 1 when for none or when the services
// could not be read at all (no platform root, an unreadable registry).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: zmsc create NAME IMAGEPATH [auto|demand|disabled [DISPLAYNAME]]\n"
                         "       zmsc start NAME [ARG...] | stop NAME | query NAME | delete NAME\n"
                         "       zmsc config NAME auto|demand|disabled\n"
                         "       zmsc list | boot | shutdown\n");
    return 2;
}

// detail: what the code is about (the program a start did not find).
int failed(const char *what, const std::string &name = "", const std::string &detail = "")
{
    ZmDword code = zmPlatGetLastError();
    std::fprintf(stderr, "zmsc: %s%s%s failed: %u %s%s%s%s\n", what, name.empty() ? "" : " ", name.c_str(),
                 code, zmPlatErrorText(code).c_str(), detail.empty() ? "" : " (", detail.c_str(),
                 detail.empty() ? "" : ")");
    return 1;
}

bool parseStartType(const std::string &s, ZmDword *out)
{
    if (s == "auto")
        *out = ZM_SERVICE_AUTO_START;
    else if (s == "demand")
        *out = ZM_SERVICE_DEMAND_START;
    else if (s == "disabled")
        *out = ZM_SERVICE_DISABLED;
    else
        return false;
    return true;
}

// Manager and service handles that close themselves.
struct Handle {
    ZmScHandle h = nullptr;
    explicit Handle(ZmScHandle v) : h(v) {}
    ~Handle()
    {
        if (h)
            zmCloseServiceHandle(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

ZmDword startTypeOf(ZmScHandle svc)
{
    ZmDword needed = 0;
    zmQueryServiceConfig(svc, nullptr, 0, &needed);
    std::vector<uint64_t> buf(needed / sizeof(uint64_t) + 1);
    auto *cfg = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    if (!zmQueryServiceConfig(svc, cfg, static_cast<ZmDword>(buf.size() * sizeof(uint64_t)), &needed))
        return ZM_SERVICE_NO_CHANGE;
    return cfg->startType;
}

ZmDword stateOf(ZmScHandle svc)
{
    ZmServiceStatus st;
    return zmQueryServiceStatus(svc, &st) ? st.currentState : 0;
}

// runningCounts: a service found running counts as started (boot: another
// starter, an updater's first pass, started it after boot listed it).
int startOne(ZmScHandle svc, const std::string &name, const std::vector<const char *> &args,
             bool runningCounts = false)
{
    if (!zmStartService(svc, static_cast<ZmDword>(args.size()), args.empty() ? nullptr : args.data()) &&
        !(runningCounts && zmPlatGetLastError() == ZM_ERROR_SERVICE_ALREADY_RUNNING)) {
        ZmDword code = zmPlatGetLastError();
        std::string program;
        if (code == ZM_ERROR_FILE_NOT_FOUND || code == ZM_ERROR_ACCESS_DENIED)
            zmQueryServiceProgram(svc, &program);
        zmPlatSetLastError(code);
        return failed("StartService", name, program);
    }
    std::printf("%s: %s\n", name.c_str(), zmServiceStateName(stateOf(svc)));
    std::fflush(stdout);
    return 0;
}

// The manager does not wait for a stop; a tool that scripts stop-then-delete,
// or the end of the system, should.
constexpr int64_t kStopWaitMs = 30000;

int stopOne(ZmScHandle svc, const std::string &name)
{
    ZmServiceStatus st;
    if (!zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st))
        return failed("ControlService", name);
    int64_t deadline = zmPlatMonoMs() + kStopWaitMs;
    ZmDword state = stateOf(svc);
    while (state != ZM_SERVICE_STOPPED && zmPlatMonoMs() < deadline) {
        zmPlatSleep(20);
        state = stateOf(svc);
    }
    std::printf("%s: %s\n", name.c_str(), zmServiceStateName(state));
    if (state != ZM_SERVICE_STOPPED) {
        zmPlatSetLastError(ZM_ERROR_SERVICE_REQUEST_TIMEOUT);
        return failed("stop", name);
    }
    return 0;
}

struct Entry {
    std::string name, display;
    ZmDword state;
    ZmDword pid;
};

bool listAll(ZmScHandle scm, std::vector<Entry> *out)
{
    ZmDword needed = 0, count = 0, resume = 0;
    std::vector<uint64_t> buf(8192);
    for (;;) {
        auto *bytes = reinterpret_cast<uint8_t *>(buf.data());
        bool ok = zmEnumServicesStatusEx(scm, 0, ZM_SERVICE_WIN32, ZM_SERVICE_STATE_ALL, bytes,
                                         static_cast<ZmDword>(buf.size() * sizeof(uint64_t)), &needed, &count,
                                         &resume, nullptr);
        if (!ok && zmPlatGetLastError() != ZM_ERROR_MORE_DATA)
            return false;
        auto *e = reinterpret_cast<ZmEnumServiceStatusProcess *>(bytes);
        for (ZmDword i = 0; i < count; ++i)
            out->push_back({e[i].serviceName, e[i].displayName, e[i].serviceStatusProcess.currentState,
                            e[i].serviceStatusProcess.processId});
        if (ok)
            return true;
        if (count == 0)
            buf.resize(buf.size() + needed / sizeof(uint64_t) + 1);
    }
}

// The services, or false after the line that says why they could not be
// read at all: no platform root, a registry that cannot be read, or a hive
// whose broken lines left no key of services. The registry's warnings about
// broken lines are printed either way.
bool readServices(ZmScHandle scm, const char *command, std::vector<Entry> *all)
{
    std::string root = zmPlatRoot(), why;
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
        why = root + ": " + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        why = root + ": " + std::strerror(ENOTDIR);
    } else if (!listAll(scm, all)) {
        ZmDword code = zmPlatGetLastError();
        why = std::to_string(code) + " " + zmPlatErrorText(code);
    } else {
        std::vector<std::string> warnings = zmRegLoadWarnings();
        ZmHkey key = nullptr;
        bool noKey =
            all->empty() && zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services", 0,
                                           ZM_KEY_READ, &key) == ZM_ERROR_FILE_NOT_FOUND;
        if (key)
            zmRegCloseKey(key);
        if (noKey && !warnings.empty())
            why = warnings.front();
        else
            for (const auto &w : warnings)
                std::fprintf(stderr, "zmsc: %s\n", w.c_str());
    }
    if (why.empty())
        return true;
    std::fprintf(stderr, "zmsc: %s: cannot read the services: %s\n", command, why.c_str());
    return false;
}

// Exit codes of boot and shutdown, as the unit reads them: all the services
// they act on (or there were none), some of them (the unit takes that as a
// success, so that the others run on), or none of them.
constexpr int kExitAll = 0, kExitNone = 1, kExitSome = 3;

int outcome(size_t done, size_t of)
{
    return done == of ? kExitAll : done == 0 ? kExitNone : kExitSome;
}

// Controls sent each on a thread of its own, so that no service's control
// waits on another service's answer; the caller collects the results.
class Sends
{
public:
    struct Result {
        std::string name;
        const char *what = "ControlService"; // the call that failed
        ZmDword code = ZM_ERROR_SUCCESS;
    };

    explicit Sends(ZmScHandle scm) : scm_(scm) {}
    ~Sends() { joinAll(); }
    Sends(const Sends &) = delete;
    Sends &operator=(const Sends &) = delete;

    void stop(const std::string &name)
    {
        auto one = std::make_shared<One>();
        one->result.name = name;
        try {
            one->thread = std::thread([this, one] { send(one.get()); });
        } catch (const std::system_error &) {
            send(one.get()); // no thread to be had: this send waits here
        }
        sent_.push_back(one);
    }
    // The results that have come in since the last call.
    std::vector<Result> finished()
    {
        std::vector<Result> out;
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (!(*it)->done.load()) {
                ++it;
                continue;
            }
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            out.push_back((*it)->result);
            it = sent_.erase(it);
        }
        return out;
    }
    bool busy() const { return !sent_.empty(); }
    void joinAll()
    {
        for (auto &one : sent_)
            if (one->thread.joinable())
                one->thread.join();
    }

private:
    struct One {
        Result result;
        std::atomic<bool> done{false};
        std::thread thread;
    };

    void send(One *one)
    {
        Handle svc(zmOpenService(scm_, one->result.name.c_str(), ZM_SERVICE_ALL_ACCESS));
        ZmServiceStatus st;
        if (!svc.h)
            one->result.what = "OpenService";
        one->result.code = svc.h && zmControlService(svc.h, ZM_SERVICE_CONTROL_STOP, &st)
                               ? ZmDword{ZM_ERROR_SUCCESS}
                               : zmPlatGetLastError();
        one->done.store(true);
    }

    ZmScHandle scm_;
    std::vector<std::shared_ptr<One>> sent_;
};

void printState(const std::string &name, ZmDword state)
{
    std::printf("%s: %s\n", name.c_str(), zmServiceStateName(state));
    std::fflush(stdout); // as it happens, into the system's journal too
}

// Every running service is sent the stop control that stop sends, each at
// once on a thread of its own, so that neither a service that does not
// answer nor a babysitter that sees the one it watches gone holds the others;
// then all are waited for within one bound. A run that begins meanwhile (a
// start still pending, a babysitter quicker than its own stop) is sent the
// stop once it accepts one. Each service is printed as it reaches STOPPED;
// at the end the states are read again, and each service that did not stop
// is named with its reason. The last line counts them.
int shutdownAll(ZmScHandle scm)
{
    int64_t deadline = zmPlatMonoMs() + kStopWaitMs;
    std::map<std::string, ZmDword> asked;      // the run (pid) each was sent the stop in
    std::set<std::string> seen, done, refused; // running at some pass; stopped since; refused the stop
    Sends sends(scm);
    auto collect = [&] {
        for (const Sends::Result &r : sends.finished()) {
            if (r.code == ZM_ERROR_SUCCESS)
                continue;
            if (r.what != std::string("OpenService") &&
                (r.code == ZM_ERROR_SERVICE_NOT_ACTIVE || r.code == ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL)) {
                asked.erase(r.name); // gone, or between two states: sent again on a later pass
                continue;
            }
            zmPlatSetLastError(r.code);
            failed(r.what, r.name);
            refused.insert(r.name);
        }
    };
    auto noteStopped = [&](const Entry &e) {
        if (seen.count(e.name) && done.insert(e.name).second)
            printState(e.name, e.state);
    };
    std::vector<Entry> all;
    if (!readServices(scm, "shutdown", &all))
        return kExitNone;
    for (bool first = true;; first = false) {
        collect();
        if (!first) {
            all.clear();
            if (!listAll(scm, &all)) {
                failed("EnumServicesStatus");
                break;
            }
        }
        size_t waiting = 0;
        for (const auto &e : all) {
            if (e.state == ZM_SERVICE_STOPPED) {
                noteStopped(e);
                continue;
            }
            seen.insert(e.name);
            if (refused.count(e.name))
                continue;
            ++waiting;
            auto it = asked.find(e.name);
            bool accepts = e.state == ZM_SERVICE_RUNNING || e.state == ZM_SERVICE_PAUSED;
            if ((it != asked.end() && it->second == e.pid) || !accepts)
                continue;
            asked[e.name] = e.pid;
            sends.stop(e.name);
        }
        if ((waiting == 0 && !sends.busy()) || zmPlatMonoMs() >= deadline)
            break;
        zmPlatSleep(20);
    }
    sends.joinAll();
    collect();
    std::vector<Entry> now;
    if (listAll(scm, &now))
        all = now;
    for (const auto &e : all) {
        if (e.state == ZM_SERVICE_STOPPED) {
            noteStopped(e);
        } else if (seen.count(e.name) && !refused.count(e.name)) {
            printState(e.name, e.state);
            zmPlatSetLastError(ZM_ERROR_SERVICE_REQUEST_TIMEOUT);
            failed("stop", e.name);
        }
    }
    std::printf("stopped %zu of %zu running services\n", done.size(), seen.size());
    return outcome(done.size(), seen.size());
}

// Every automatic service that is stopped is started, each on a thread of
// its own, so that one that never reports its start (its 30 s) holds no
// other; the boot ends once every start has answered or timed out. One that
// another starter started after the listing counts as started. The last
// line counts them.
int bootAll(ZmScHandle scm)
{
    std::vector<Entry> all;
    if (!readServices(scm, "boot", &all))
        return kExitNone;
    std::vector<std::string> toStart;
    size_t running = 0, unopened = 0;
    for (const auto &e : all) {
        Handle svc(zmOpenService(scm, e.name.c_str(), ZM_SERVICE_ALL_ACCESS));
        if (!svc.h) {
            failed("OpenService", e.name);
            ++unopened; // it may be automatic: counted as not started
        } else if (startTypeOf(svc.h) != ZM_SERVICE_AUTO_START) {
            continue;
        } else if (e.state == ZM_SERVICE_STOPPED) {
            toStart.push_back(e.name);
        } else {
            ++running;
        }
    }
    std::atomic<size_t> started{0};
    auto start = [&](const std::string &name) {
        Handle svc(zmOpenService(scm, name.c_str(), ZM_SERVICE_ALL_ACCESS));
        if (!svc.h)
            failed("OpenService", name);
        else if (startOne(svc.h, name, {}, true) == 0)
            ++started;
    };
    std::vector<std::thread> starts;
    for (const auto &name : toStart) {
        try {
            starts.emplace_back(start, name);
        } catch (const std::system_error &) {
            start(name); // no thread to be had: this start waits here
        }
    }
    for (auto &t : starts)
        t.join();
    size_t of = toStart.size() + unopened;
    std::printf("started %zu of %zu automatic services", started.load(), of);
    if (running)
        std::printf(" (%zu already running)", running);
    std::printf("\n");
    return outcome(started.load(), of);
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    std::string name = argc > 2 ? argv[2] : "";
    static const char *const kCommands[] = {"create", "start", "stop", "query",   "delete",
                                            "config", "list",  "boot", "shutdown"};
    if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands))
        return usage(); // before any service is looked at
    bool needsName = cmd != "list" && cmd != "boot" && cmd != "shutdown";
    if (needsName && name.empty())
        return usage();

    Handle scm(zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS));
    if (!scm.h)
        return failed("OpenSCManager");

    if (cmd == "shutdown") {
        if (argc != 2)
            return usage();
        return shutdownAll(scm.h);
    }
    if (cmd == "create") {
        if (argc < 4 || argc > 6)
            return usage();
        ZmDword start = ZM_SERVICE_DEMAND_START;
        if (argc >= 5 && !parseStartType(argv[4], &start))
            return usage();
        std::string display = argc == 6 ? argv[5] : name;
        Handle svc(zmCreateService(scm.h, name.c_str(), display.c_str(), ZM_SERVICE_ALL_ACCESS,
                                   ZM_SERVICE_WIN32_OWN_PROCESS, start, ZM_SERVICE_ERROR_NORMAL, argv[3],
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!svc.h)
            return failed("CreateService", name);
        std::printf("%s: created\n", name.c_str());
        return 0;
    }
    if (cmd == "boot") {
        if (argc != 2)
            return usage();
        return bootAll(scm.h);
    }
    if (cmd == "list") {
        if (argc != 2)
            return usage();
        std::vector<Entry> all;
        if (!listAll(scm.h, &all))
            return failed("EnumServicesStatus");
        int rc = 0;
        for (const auto &e : all) {
            Handle svc(zmOpenService(scm.h, e.name.c_str(), ZM_SERVICE_ALL_ACCESS));
            if (!svc.h) {
                rc = failed("OpenService", e.name);
                continue;
            }
            std::printf("%s\t%s\t%s\t%s\n", e.name.c_str(), e.display.c_str(), zmServiceStateName(e.state),
                        zmServiceStartTypeName(startTypeOf(svc.h)));
        }
        return rc;
    }

    Handle svc(zmOpenService(scm.h, name.c_str(), ZM_SERVICE_ALL_ACCESS));
    if (!svc.h)
        return failed("OpenService", name);
    if (cmd == "start") {
        std::vector<const char *> args(argv + 3, argv + argc);
        return startOne(svc.h, name, args);
    }
    if (argc != (cmd == "config" ? 4 : 3))
        return usage();
    if (cmd == "stop")
        return stopOne(svc.h, name);
    if (cmd == "query") {
        ZmServiceStatus st;
        if (!zmQueryServiceStatus(svc.h, &st))
            return failed("QueryServiceStatus", name);
        std::printf("%s\n", zmServiceStateName(st.currentState));
        return 0;
    }
    if (cmd == "delete") {
        if (!zmDeleteService(svc.h))
            return failed("DeleteService", name);
        std::printf("%s: deleted\n", name.c_str());
        return 0;
    }
    if (cmd == "config") {
        ZmDword start;
        if (!parseStartType(argv[3], &start))
            return usage();
        if (!zmChangeServiceConfig(svc.h, ZM_SERVICE_NO_CHANGE, start, ZM_SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr))
            return failed("ChangeServiceConfig", name);
        std::printf("%s: %s\n", name.c_str(), zmServiceStartTypeName(start));
        return 0;
    }
    return usage();
}
