// tvnserver: the VNC server of the remote-control package, on the platform's
// service manager. The command lines the robot runs are mapped onto the
// service "tvnserver":
//   tvnserver -install -silent   creates it (own process, automatic start)
//                                unless it exists; ImagePath runs -service
//   tvnserver -start -silent     starts it (a running one is fine)
//   tvnserver -stop -silent      stops it (a stopped one is fine)
//   tvnserver -remove -silent    stops and deletes it
//   tvnserver -service           the service process itself
// The service process runs x11vnc on the display ($DISPLAY, else ":0") with
// `RfbPort` (default 5900) and `Password` of HKLM\SOFTWARE\TightVNC\Server;
// x11vnc's password file (owner-only, under the platform root) holds the
// same 8 obscured bytes. The server listens on the loopback only: the tunnel
// client proxy on this machine is its one client. Without a stored password
// it does not start: a VNC server is never open without one.
// -silent only keeps the outcome off the console; failures go to standard
// error in any case and the exit code is 0 on success, 1 otherwise.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{

const char kService[] = "tvnserver";
const char kDisplayName[] = "VNC Server";
const char kKey[] = "SOFTWARE\\TightVNC\\Server";
constexpr ZmDword kDefaultPort = 5900;

bool g_silent = false;
ZmServiceReporter g_reporter;
std::atomic<bool> g_stop{false};

void say(const char *text)
{
    if (!g_silent)
        std::printf("%s\n", text);
}

int fail(const char *what)
{
    std::fprintf(stderr, "tvnserver: %s: %s\n", what, zmPlatErrorText(zmPlatGetLastError()).c_str());
    return 1;
}

std::string selfPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct Manager {
    ZmScHandle h = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ~Manager()
    {
        if (h)
            zmCloseServiceHandle(h);
    }
};

struct Service {
    ZmScHandle h = nullptr;
    Service(ZmScHandle manager, ZmDword access)
        : h(manager ? zmOpenService(manager, kService, access) : nullptr)
    {
    }
    ~Service()
    {
        if (h)
            zmCloseServiceHandle(h);
    }
};

int install()
{
    Manager m;
    if (!m.h)
        return fail("the service manager does not open");
    if (Service(m.h, ZM_SERVICE_QUERY_STATUS).h) {
        say("The service is installed already.");
        return 0;
    }
    std::string image = zmLaunchJoinCommandLine({selfPath(), "-service"});
    ZmScHandle s =
        zmCreateService(m.h, kService, kDisplayName, ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS,
                        ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    if (!s)
        return fail("the service cannot be created");
    zmCloseServiceHandle(s);
    say("The service is installed.");
    return 0;
}

int start()
{
    Manager m;
    Service s(m.h, ZM_SERVICE_START | ZM_SERVICE_QUERY_STATUS);
    if (!s.h)
        return fail("the service does not open");
    if (!zmStartService(s.h, 0, nullptr) && zmPlatGetLastError() != 1056)
        return fail("the service does not start");
    // Done once the server takes connections (or has given up), so that
    // whoever starts a session next finds it.
    ZmServiceStatus st;
    // Real time: this waits for an outside program, not for an interval.
    for (int i = 0; i < 200 && zmQueryServiceStatus(s.h, &st) && st.currentState == ZM_SERVICE_START_PENDING;
         ++i)
        usleep(100 * 1000);
    if (st.currentState != ZM_SERVICE_RUNNING) {
        std::fprintf(stderr, "tvnserver: the service did not come up (state %u)\n", st.currentState);
        return 1;
    }
    say("The service is running.");
    return 0;
}

int stop(bool andRemove)
{
    Manager m;
    Service s(m.h, ZM_SERVICE_STOP | ZM_SERVICE_QUERY_STATUS | ZM_SERVICE_DELETE);
    if (!s.h)
        return fail("the service does not open");
    ZmServiceStatus st;
    if (!zmControlService(s.h, ZM_SERVICE_CONTROL_STOP, &st) && zmPlatGetLastError() != 1062)
        return fail("the service does not stop");
    for (int i = 0; i < 100 && zmQueryServiceStatus(s.h, &st) && st.currentState != ZM_SERVICE_STOPPED; ++i)
        usleep(100 * 1000);
    if (andRemove && !zmDeleteService(s.h))
        return fail("the service cannot be deleted");
    say(andRemove ? "The service is removed." : "The service is stopped.");
    return 0;
}

// --- the service process ---------------------------------------------------
bool readSettings(std::vector<uint8_t> *password, ZmDword *port)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kKey, 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS)
        return false;
    ZmDword type = 0, size = 8;
    password->assign(8, 0);
    bool ok = zmRegQueryValueEx(key, "Password", &type, password->data(), &size) == ZM_ERROR_SUCCESS &&
              type == ZM_REG_BINARY && size == 8;
    ZmDword value = 0;
    size = sizeof value;
    *port = zmRegQueryValueEx(key, "RfbPort", &type, reinterpret_cast<uint8_t *>(&value), &size) ==
                        ZM_ERROR_SUCCESS &&
                    type == ZM_REG_DWORD && value > 0 && value < 65536
                ? value
                : kDefaultPort;
    zmRegCloseKey(key);
    return ok;
}

// Owner-only from its first byte: made with mode 0600, never a link followed.
bool writePasswordFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

bool listening(ZmDword port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

void handler(ZmDword control)
{
    if (control != ZM_SERVICE_CONTROL_STOP) {
        g_reporter.reportAgain();
        return;
    }
    g_reporter.report(ZM_SERVICE_STOP_PENDING, 0, 3000);
    g_stop = true;
}

void serviceMain(ZmDword, char **)
{
    ZmServiceStatusHandle h = zmRegisterServiceCtrlHandler(kService, handler);
    if (!h)
        return;
    g_reporter.setHandle(h);
    g_reporter.report(ZM_SERVICE_START_PENDING, 0, 3000);
    std::vector<uint8_t> password;
    ZmDword port = 0;
    std::string dir = zmPlatRoot() + "/tvnserver", file = dir + "/passwd";
    mkdir(dir.c_str(), 0700);
    if (!readSettings(&password, &port)) {
        std::fprintf(stderr, "tvnserver: no 8-byte Password under HKLM\\%s; not started\n", kKey);
        g_reporter.report(ZM_SERVICE_STOPPED, ZM_ERROR_EXCEPTION_IN_SERVICE, 0);
        return;
    }
    if (!writePasswordFile(file, password)) {
        std::fprintf(stderr, "tvnserver: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        g_reporter.report(ZM_SERVICE_STOPPED, ZM_ERROR_EXCEPTION_IN_SERVICE, 0);
        return;
    }
    const char *display = std::getenv("DISPLAY");
    ZmLaunchSpec spec;
    // -noshm: x11vnc's shared memory segments outlive a server that is
    // killed, until the system's table of them is full.
    spec.argv = {"x11vnc",   "-display",           display && *display ? display : ":0",
                 "-rfbport", std::to_string(port), "-rfbauth",
                 file,       "-localhost",         "-forever",
                 "-shared",  "-nolookup",          "-noshm"};
    spec.outFile = zmPlatRoot() + "/scm/log/tvnserver-x11vnc.out";
    spec.errToOut = true;
    spec.appendOut = true;
    zmLaunchRotateOutput(spec.outFile, ZM_LAUNCH_OUT_CAP); // capped as the services' own output
    std::fprintf(stderr, "tvnserver: x11vnc on display %s, port %u\n", spec.argv[2].c_str(), port);
    std::fflush(stderr);
    // A display that is still coming up (or refuses its first client) makes
    // x11vnc end at once: it is tried three times, a second apart. Running
    // once the port takes connections, so that a proxy started next finds
    // the server.
    ZmLaunchChild child;
    ZmLaunchResult result;
    bool ended = true;
    for (int attempt = 0; attempt < 3 && ended && !g_stop; ++attempt) {
        if (attempt > 0) {
            zmLaunchClose(&child);
            child = ZmLaunchChild{};
            sleep(1);
        }
        std::string error;
        if (!zmLaunchStart(spec, &child, &error)) {
            std::fprintf(stderr, "tvnserver: x11vnc does not start: %s\n", error.c_str());
            g_reporter.report(ZM_SERVICE_STOPPED, ZM_ERROR_EXCEPTION_IN_SERVICE, 0);
            return;
        }
        ended = false;
        for (int i = 0; i < 150 && !g_stop && !(ended = zmLaunchWait(&child, 0, &result)) && !listening(port);
             ++i)
            usleep(100 * 1000);
    }
    if (!ended && !g_stop)
        g_reporter.report(ZM_SERVICE_RUNNING, 0, 0);
    while (!ended && !g_stop)
        ended = zmLaunchWait(&child, 200, &result);
    if (!ended)
        zmLaunchKill(&child);
    zmLaunchClose(&child);
    unlink(file.c_str());
    g_reporter.report(ZM_SERVICE_STOPPED,
                      ended && !g_stop ? ZmDword{ZM_ERROR_EXCEPTION_IN_SERVICE} : ZmDword{0}, 0);
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    std::string option = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "-silent") == 0)
            g_silent = true;
    if (option == "-install")
        return install();
    if (option == "-start")
        return start();
    if (option == "-stop")
        return stop(false);
    if (option == "-remove")
        return stop(true);
    if (option == "-service") {
        static const ZmServiceTableEntry table[] = {{kService, serviceMain}, {nullptr, nullptr}};
        return zmStartServiceCtrlDispatcher(table) ? 0 : fail("not started by the service manager");
    }
    std::fprintf(stderr, "usage: tvnserver -install|-start|-stop|-remove [-silent]\n");
    return 1;
}
