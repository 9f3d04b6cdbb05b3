// A minimal service for the service manager's tests, shaped as the service
// programs are: the main function registers the handler, reports start
// pending (wait hint 3000), reports running and waits for the stop event;
// the handler reports stop pending on stop, writes the marker file and sets
// the event; the main function then reports stopped.
//
// Options (from ImagePath): --marker FILE, --slow-start MS (stay in start
// pending that long), --slow-stop MS (stay in stop pending that long once
// the handler has run), --die-running (end the process without reporting
// stopped once running), --give-up (report stopped with exit code 1064 right
// after start pending, as a service whose start-up failed), --no-dispatch
// (never connect to the manager), --refuse-stop (run without accepting the
// stop control), --hold-kb N (keep N KB resident, as a program that grew),
// --journal FILE (append "<name> running" and "<name> stop" lines, so that
// a test sees the order of requests across several services), --print-mb N
// (once running, print N MB to its output at 1 MB a second of the platform
// clock, in 64 KB writes, then the line "printed N MB").
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "zm/platform/clock.h"
#include "zm/platform/scm.h"

namespace
{

std::string g_marker;
std::string g_journal;
std::string g_name;
int64_t g_slowStartMs = 0;
int64_t g_slowStopMs = 0;
bool g_dieRunning = false;
bool g_giveUp = false;
bool g_refuseStop = false;
long long g_printMb = 0;
std::vector<char> g_held;

ZmServiceReporter g_reporter;
std::mutex g_mu;
std::condition_variable g_cv;
bool g_stop = false;

void journal(const char *what)
{
    if (g_journal.empty())
        return;
    std::ofstream out(g_journal, std::ios::app);
    out << g_name << ' ' << what << '\n';
}

void handler(ZmDword control)
{
    if (control != ZM_SERVICE_CONTROL_STOP) {
        g_reporter.reportAgain();
        return;
    }
    g_reporter.report(ZM_SERVICE_STOP_PENDING, 0, 0);
    journal("stop");
    if (!g_marker.empty()) {
        std::ofstream out(g_marker, std::ios::app);
        out << "stop handler ran\n";
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_stop = true;
    g_cv.notify_all();
}

void printOutput()
{
    std::string chunk(64 * 1024 - 1, 'x');
    chunk += '\n';
    for (long long i = 0; i < g_printMb * 16; ++i) {
        if (write(1, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            return;
        zmPlatSleep(1000 / 16);
    }
    std::printf("printed %lld MB\n", g_printMb);
    std::fflush(stdout);
}

void serviceMain(ZmDword argc, char **argv)
{
    g_name = argc > 0 ? argv[0] : "";
    ZmServiceStatusHandle h = zmRegisterServiceCtrlHandler(g_name.c_str(), handler);
    if (!h)
        return;
    g_reporter.setHandle(h);
    if (!g_reporter.report(ZM_SERVICE_START_PENDING, 0, 3000)) {
        g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    std::printf("service %s starting with %u arguments\n", argc > 0 ? argv[0] : "?", argc);
    std::fflush(stdout);
    zmPlatSleep(g_slowStartMs);
    if (g_giveUp) {
        g_reporter.report(ZM_SERVICE_STOPPED, ZM_ERROR_EXCEPTION_IN_SERVICE, 0);
        return;
    }
    // A service that refuses stops says so in its first RUNNING report, so
    // that no stop can slip in between two reports.
    bool running = false;
    if (g_refuseStop) {
        ZmServiceStatus st;
        st.currentState = ZM_SERVICE_RUNNING;
        st.controlsAccepted = 0;
        running = zmSetServiceStatus(h, &st);
    } else {
        running = g_reporter.report(ZM_SERVICE_RUNNING, 0, 0);
    }
    if (running) {
        journal("running");
        printOutput();
        if (g_dieRunning)
            _exit(3);
        std::unique_lock<std::mutex> lk(g_mu);
        g_cv.wait(lk, [] { return g_stop; });
        lk.unlock();
        zmPlatSleep(g_slowStopMs);
    }
    g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
}

} // namespace

int main(int argc, char **argv)
{
    bool noDispatch = false;
    long long holdKb = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--marker" && i + 1 < argc)
            g_marker = argv[++i];
        else if (a == "--journal" && i + 1 < argc)
            g_journal = argv[++i];
        else if (a == "--slow-start" && i + 1 < argc)
            g_slowStartMs = std::atoll(argv[++i]);
        else if (a == "--slow-stop" && i + 1 < argc)
            g_slowStopMs = std::atoll(argv[++i]);
        else if (a == "--die-running")
            g_dieRunning = true;
        else if (a == "--give-up")
            g_giveUp = true;
        else if (a == "--no-dispatch")
            noDispatch = true;
        else if (a == "--refuse-stop")
            g_refuseStop = true;
        else if (a == "--print-mb" && i + 1 < argc)
            g_printMb = std::atoll(argv[++i]);
        else if (a == "--hold-kb" && i + 1 < argc)
            holdKb = std::atoll(argv[++i]);
    }
    // Written page by page, so that every page is resident.
    g_held.resize(static_cast<size_t>(holdKb) * 1024);
    for (size_t at = 0; at < g_held.size(); at += 4096)
        g_held[at] = 1;
    if (noDispatch) {
        for (;;)
            pause();
    }
    static const ZmServiceTableEntry table[] = {{"zmtestsvc", serviceMain}, {nullptr, nullptr}};
    if (!zmStartServiceCtrlDispatcher(table)) {
        std::printf("StartServiceCtrlDispatcher failed: %u\n", zmPlatGetLastError());
        return 1;
    }
    return 0;
}
