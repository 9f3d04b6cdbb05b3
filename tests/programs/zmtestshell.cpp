// A service program on the service shell, for the shell's tests: every hook
// appends a line to the journal, so that a test sees what ran and in what
// order.
//
// Options: --journal FILE, --name NAME (the service's name, "Shell Demo"
// when not given), --display NAME (its display name), --stop-at-start (the
// worker stops the service from within, twice), --threads N (the system
// makes N more threads for it and no more), -n (a console run), -install,
// -remove. Without -n, -install or -remove it runs as the service.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/svcshell.h"
#include "tests/support/nothreads.h"
#include "zm/platform/clock.h"

namespace
{

std::string g_journal;
bool g_stopAtStart = false;
ZmSvcShell g_shell;

void journal(const std::string &line)
{
    std::ofstream(g_journal, std::ios::app) << line << '\n';
}

void worker()
{
    journal(std::string("worker service=") + (zmSvcShellIsService() ? "1" : "0"));
    if (g_stopAtStart) {
        // Written first: once the stop is set, main may go on at once.
        journal("stop from within");
        zmSvcShellStop();
        zmSvcShellStop();
        journal("stopped from within");
    }
    for (;;)
        zmPlatSleep(1000);
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode, name = "Shell Demo", display;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--journal" && i + 1 < argc)
            g_journal = argv[++i];
        else if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--display" && i + 1 < argc)
            display = argv[++i];
        else if (a == "--stop-at-start")
            g_stopAtStart = true;
        else if (a == "--threads" && i + 1 < argc)
            zmTestThreadBudget(std::atoi(argv[++i]));
        else
            mode = a;
    }
    g_shell.name = name.c_str();
    g_shell.displayName = display.empty() ? nullptr : display.c_str();
    g_shell.worker = worker;
    g_shell.stop = [] { journal("stop"); };
    g_shell.consoleEnd = [](int sig) {
        journal(sig == SIGINT ? "console end SIGINT" : "console end SIGTERM");
    };
    g_shell.recordHome = [](const char *exePath) { journal(std::string("home ") + exePath); };
    if (mode == "-install") {
        zmSvcInstall(&g_shell);
    } else if (mode == "-remove") {
        zmSvcRemove(g_shell.name);
    } else if (mode == "-n") {
        zmSvcShellCatchSignals(&g_shell);
        if (g_stopAtStart)
            journal(std::string("stop outside ") + (zmSvcShellStop() ? "1" : "0"));
        worker();
    } else {
        bool dispatched = zmSvcShellDispatch(&g_shell);
        journal(std::string("main goes on ") + (dispatched ? "1" : "0"));
    }
    std::fflush(nullptr);
    _exit(0);
}
