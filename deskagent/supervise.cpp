#include "deskagent/supervise.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/filelock.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/memory.h"
#include "common/sishelp.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "common/task.h"
#include "deskagent/deskrun.h"
#include "deskagent/deskstate.h"
#include "deskagent/install.h"
#include "deskagent/process.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

namespace
{

zmTimer g_checkTimer;
int g_firstAgentCheck = 1;

void productLine(const char *format, const char *value = "")
{
    zmLog(&zmDbgDeskProducts, 0, format, value);
}

void productLineN(const char *format, int n)
{
    zmLog(&zmDbgDeskProducts, 0, format, n);
}

std::string productFolder(const zmProductRec *rec)
{
    return zmHomePath(std::string("products/") + rec->id);
}

// The version file's first line, at most 49 characters: a line end is no
// part of a version the server shows.
void readVersion(zmProductRec *rec, const std::string &file)
{
    char text[8192] = "";
    if (!zmFileReadInto(file.c_str(), text, sizeof text))
        return;
    text[std::strcspn(text, "\r\n")] = 0;
    zmStrCopyN(rec->version, text, sizeof rec->version);
}

// Up to 3 tries of a service request until its state reads want.
void serviceTries(int (*request)(const char *, char *), const char *want, const char *good, const char *bad)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        char text[ZM_ERR_LEN] = "", state[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
        request(ZM_DESK_UPDATER_SERVICE, text);
        zmServiceStatusText(ZM_DESK_UPDATER_SERVICE, state, err);
        if (std::strcmp(state, want) == 0) {
            productLineN(good, attempt);
            return;
        }
        productLineN(bad, attempt);
        zmPlatSleep(1000);
    }
}

// The program at the start of a service's binary path, quoted: up to the
// closing quote, or (as the manager on this platform may write a path
// without blanks) up to the first blank; "" when there is none.
std::string quotedProgram(const char *path)
{
    if (path[0] != '"') {
        std::string program(path, std::strcspn(path, " \t"));
        return program.empty() ? "" : "\"" + program + "\"";
    }
    if (!path[1])
        return "";
    const char *end = std::strchr(path + 2, '"');
    return end ? std::string(path, static_cast<size_t>(end - path + 1)) : "";
}

// Whether a binary path runs the tvnserver of this home's C6 package.
bool isOurVncServer(const std::string &program)
{
    std::string exe = program.substr(1, program.size() - 2);
    std::string ours = zmHomePath("products/C6/tvnserver" ZM_EXE_SUFFIX);
    char a[PATH_MAX], b[PATH_MAX];
    if (!::realpath(exe.c_str(), a) || !::realpath(ours.c_str(), b))
        return false;
    return std::strcmp(a, b) == 0;
}

} // namespace

void CheckProduct(zmProductRec *rec)
{
    productLine("CheckProduct(): The product is installed.\n");
    std::string folder = productFolder(rec);
    std::string versionFile = folder + "/version";
    time_t stamp = zmFileMTime(versionFile.c_str());
    if (static_cast<int>(stamp) != rec->versionStamp) {
        rec->versionStamp = static_cast<int>(stamp);
        readVersion(rec, versionFile);
        rec->versionSend = 1;
        g_zmProductVersionSend = 1;
    }
    if (!rec->runnable) {
        productLine("CheckProduct(): This is not a runnable product, so no checks necessary.\n");
        return;
    }
    if (rec->installPending) {
        productLine("CheckProduct(): The install of its package did not finish, so it is not started.\n");
        return;
    }
    char err[ZM_ERR_LEN] = "";
    int running = zmProcessIsRunning(rec->exe, folder.c_str(), err);
    if (running == 0) {
        productLine("CheckProduct(): ERROR CHECKING PROCESS (%s).\n", err);
        return;
    }
    if (running == 1) {
        productLine("CheckProduct(): Is '%s' running? YES.\n", rec->exe);
        return;
    }
    productLine("CheckProduct(): Is '%s' running? NO.\n", rec->exe);
    std::string shown = std::string("products/") + rec->id + "/" + rec->exe;
    // Run from the home's absolute path: the program starts in its own folder.
    std::string command = "\"" + folder + "/" + rec->exe + "\"";
    if (rec->params[0]) {
        shown += std::string(" ") + rec->params;
        command += std::string(" ") + rec->params;
    }
    productLine("CheckProduct(): Attempting to run '%s'.\n", shown.c_str());
    char text[ZM_ERR_LEN] = "";
    if (zmLaunchDetached(command.c_str(), folder.c_str(), text))
        productLine("CheckProduct(): Started successfully? YES.\n");
    else
        productLine("CheckProduct(): Started successfully? NO (%s).\n", text);
}

void CheckAgent(zmProductRec *rec)
{
    if (g_firstAgentCheck) {
        g_firstAgentCheck = 0;
        zmStrCopyN(rec->version, g_zmDesk.version.c_str(), sizeof rec->version);
        rec->versionSend = 1;
        g_zmProductVersionSend = 1;
    }
    if (!rec->agentUpdate) {
        productLine("CheckAgent(): Nothing to do.\n");
        return;
    }
    zmFileLock lock;
    zmFileLockInit(&lock, zmHomePath("tmp/agentinstall.lock").c_str(), &zmDbgDeskProducts, "CheckAgent");
    rec->agentUpdate = 0;
    productLine("CheckAgent(): Installing a new agent update...\n");
    if (!zmLockFile(&lock)) {
        // Without the lock the updater could be swapping the agent meanwhile:
        // the hand-over waits for the next tick.
        rec->agentUpdate = 1;
        return;
    }
    productLine("CheckAgent(): Stopping updater service...\n");
    serviceTries(zmServiceStopByName, "Stopped", "CheckAgent(): Service stopped (try %d).\n",
                 "CheckAgent(): Failed to stop service (try %d).\n");
    productLine("CheckAgent(): Copying updater exe into production...\n");
    std::string updater = "tdwlupdater" ZM_EXE_SUFFIX;
    if (!zmInstallCopyFile((productFolder(rec) + "/" + updater).c_str(), zmHomePath(updater).c_str()))
        productLine("CheckAgent(): FAILED TO COPY UPDATER EXE!!!\n");
    char err[ZM_ERR_LEN] = "";
    zmDirMake(zmHomePath("override").c_str());
    if (!zmFileWriteText(zmHomePath("override/updateagent").c_str(), "now", 0, err))
        productLine("CheckAgent(): Could not write override updateagent: %s\n", err);
    productLine("CheckAgent(): Starting updater service...\n");
    serviceTries(zmServiceStartByName, "Running", "CheckAgent(): Service started (try %d).\n",
                 "CheckAgent(): Failed to start service (try %d).\n");
    zmUnlockFile(&lock);
}

void zmProductCheck()
{
    int64_t now = zmTickSeconds();
    if (!zmTimeIsDue(&g_checkTimer, now))
        return;
    productLine("zmProductCheck(): Start.\n");
    zmMutexLock(&zmMutexProductList, "zmProductCheck");
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        zmMutexLock(&rec->mutex, "zmProductCheck");
        productLine("zmProductCheck(): Checking product '%s'...\n", rec->id);
        if (std::strcmp(rec->id, "A1") == 0)
            CheckAgent(rec);
        else
            CheckProduct(rec);
        zmMutexUnlock(&rec->mutex, "zmProductCheck");
    }
    zmMutexUnlock(&zmMutexProductList, "zmProductCheck");
    productLine("zmProductCheck(): End.\n");
    zmNextTimeAdd(&g_checkTimer, zmTickSeconds(), 30);
}

void zmProductKillAll()
{
    zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Waiting on product list lock.\n");
    zmMutexLock(&zmMutexProductList, "zmProductKillAll");
    zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Got product list lock.\n");
    zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Killing running products...\n");
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        if (std::strcmp(rec->id, "A1") == 0)
            continue;
        zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Waiting on product lock (%s).\n", rec->id);
        zmMutexLock(&rec->mutex, "zmProductKillAll");
        zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Got product lock.\n");
        zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Kill product exe if running (%s).\n", rec->exe);
        zmInstallSayKilled("zmProductKillAll(): ", zmProcessKillByName(rec->exe, productFolder(rec).c_str()));
        zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Releasing product lock.\n");
        zmMutexUnlock(&rec->mutex, "zmProductKillAll");
    }
    zmLog(&zmDbgDeskAgent, 0, "zmProductKillAll(): Releasing product list lock.\n");
    zmMutexUnlock(&zmMutexProductList, "zmProductKillAll");
}

int zmServiceQueryBinaryPath(const char *name, char *path, size_t size, char *err)
{
    std::string binary, why;
    if (!zmServiceGetBinaryPath(name, &binary, &why)) {
        zmStrCopyN(err, why.c_str(), ZM_ERR_LEN);
        return 0;
    }
    // As the system's query into its 1024 bytes: a longer path is an error,
    // never a shorter path naming another program.
    if (binary.size() >= (size < 1024 ? size : 1024)) {
        zmStrCopyN(err, zmPlatErrorText(ZM_ERROR_INSUFFICIENT_BUFFER).c_str(), ZM_ERR_LEN);
        return 0;
    }
    zmStrCopyN(path, binary.c_str(), size);
    return 1;
}

void zmVncServiceRemove()
{
    char path[1024] = "", err[ZM_ERR_LEN] = "";
    if (!zmServiceQueryBinaryPath(ZM_DESK_VNC_SERVICE, path, sizeof path, err))
        return;
    std::string program = quotedProgram(path);
    // Only the server of our own C6 package: a "tvnserver" service that some
    // other installation made is not ours to remove.
    if (program.empty() || !isOurVncServer(program))
        return;
    for (const char *step : {" -stop -silent", " -remove -silent"}) {
        std::string command = program + step;
        zmRunTaskWithTimeout(command.c_str(), nullptr, nullptr, err, nullptr, 10);
    }
}

void zmSuperviseRegister()
{
    zmDeskSetStep(zmDeskStep::ProductCheck, zmProductCheck);
    zmDeskSetStep(zmDeskStep::ProductKillAll, zmProductKillAll);
}

void zmSuperviseReset()
{
    g_checkTimer = zmTimer{};
    g_firstAgentCheck = 1;
}
