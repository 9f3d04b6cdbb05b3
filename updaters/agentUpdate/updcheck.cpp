#include "updaters/agentUpdate/updcheck.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/override.h"
#include "common/refused.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "updaters/core/apimeta.h"
#include "updaters/core/runtime.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
zmDebugRec **ulog()
{
    return &zmDbgUpdate;
}

int sendError(ZmSocket sock, const char *text, std::string *err)
{
    std::string e;
    if (!zmSocketWriteMessage(sock, 'E', text, std::strlen(text), &e)) {
        *err = "zmSendError FAILED";
        return 0;
    }
    return 1;
}

void syncState(zmAgUpdState *st, int inSync)
{
    if (inSync) {
        zmDebugLog(ulog(), "zmUpdateCheck(): In Sync.");
        if (!st->inSync || st->firstAnswer) {
            zmDebugLog(ulog(), "zmUpdateCheck(): CREATING IN SYNC META!!!\n");
            zmApiMetaUpdated(1);
        }
    } else {
        zmDebugLog(ulog(), "zmUpdateCheck(): Out of Sync.\n");
        if (st->inSync || st->firstAnswer) {
            zmDebugLog(ulog(), "zmUpdateCheck(): CREATING OUT OF SYNC META!!!\n");
            zmApiMetaUpdated(0);
        }
    }
    st->inSync = inSync;
    st->firstAnswer = 0;
}

// The pairs of a download list into the components' dlcs; 0 for a list of
// an odd number of parts, which changes nothing.
int takeList(zmAgUpdState *st, const std::string &list)
{
    std::vector<std::string> parts = zmTokenizeFields(list.c_str(), "\n", '\t');
    if (parts.size() % 2)
        return 0;
    // The server decides the list's length: each pair finds its component
    // through an index, not by a walk of the list.
    std::unordered_map<std::string, zmComponent *> byName;
    for (zmComponent &c : st->components) {
        c.dlcs = 0;
        byName.emplace(c.name, &c);
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        auto it = byName.find(parts[i]);
        if (it != byName.end())
            it->second->dlcs = static_cast<uint32_t>(std::strtoul(parts[i + 1].c_str(), nullptr, 10));
    }
    zmDebugLog(ulog(), "zmUpdateCheck(): Component Download List Changed:");
    zmComponentLogActive(st->components, true, ulog());
    st->getSoon = 1;
    return 1;
}

void retryLater(time_t now, time_t *next, const char *who)
{
    int wait = ZM_AG_RETRY_LOW + zmRandomBetween(0, ZM_AG_RETRY_SPAN);
    zmDebugLog(ulog(), "%s(): Will try again in %d seconds.\n", who, wait);
    *next = now + wait;
}

// Connects when not connected; 1 with a logged-in socket.
int connect(zmAgUpdState *st, const char *who)
{
    if (zmNetIsValid(st->rec.sock))
        return 1;
    zmDebugLog(ulog(), "%s(): Getting connection.\n", who);
    getConnectionWrapper(&st->rec, 1);
    if (zmNetIsValid(st->rec.sock))
        return 1;
    zmDebugLog(ulog(), "%s(): Get connection FAILED. %s\n", who, st->rec.err.c_str());
    return 0;
}

void finish(zmAgUpdState *st, const char *who)
{
    if (!zmNetIsValid(st->rec.sock))
        return;
    zmDebugLog(ulog(), "%s(): Finished Run. Closing socket.\n", who);
    zmUpdSocketClose(&st->rec);
}

std::string downloadPath(const char *folder, const std::string &name)
{
    return zmHomePath(std::string("tmp" ZM_PATH_SEP_STR) + folder + ZM_PATH_SEP_STR + name + ".zip");
}
} // namespace

int zmAgDue(time_t now, time_t next, time_t *prev, const char *oneShot)
{
    bool back = now < *prev;
    *prev = now;
    // The one-shot request is used up even when the run was due anyway.
    int asked = zmOverrideExists(oneShot, 1);
    return next == -1 || now >= next || back || asked;
}

int zmUpdateCheckProto8(zmAgUpdState *st, std::string *err)
{
    const zmUpdaterComRec &r = st->rec;
    std::string text =
        "8xx" + r.conn.clientId + "\n" + r.conn.computerName + "\n" + st->osId + "\n" + st->agentType + "\n";
    for (const zmComponent &c : st->components)
        if (c.active)
            text += c.name + "\n" + std::to_string(c.cs) + "\n";
    if (text.size() <= 4) {
        *err = "zmBuildPktProto8 failed";
        return 0;
    }
    // Chained frames: a gateway between us closes a frame above 4095 bytes.
    std::string e;
    if (!zmSocketWriteMessage(r.sock, '8', text.data() + 3, text.size() - 3, &e)) {
        *err = "zmSocketWrite FAILED. '" + e + "'";
        return 0;
    }
    char cmd = 0;
    std::string answer;
    if (!zmSocketReadMessage(r.sock, &cmd, &answer, &e, 1)) {
        *err = "zmSocketRead FAILED. '" + e + "'";
        return 0;
    }
    int ok = 1;
    switch (cmd) {
    case 'B':
        if (answer.size() < 2) {
            syncState(st, 1);
        } else if (!takeList(st, answer)) {
            *err = "Invalid list";
            sendError(r.sock, "zmFileListUpdate FAILED", err);
            return 0;
        }
        break;
    case 'U':
        syncState(st, 0);
        break;
    case '*':
        ok = zmUpdServerBusy(answer, err);
        break;
    case 'E':
        *err = answer.empty() ? "Unknown" : answer;
        return 0;
    default:
        *err = std::string("UNKNOWN RETURN CMD: '") + cmd + "'";
        sendError(r.sock, "zmFileListUpdate FAILED", err);
        return 0;
    }
    if (!zmSocketWriteMessage(r.sock, 'X', "", 0, &e)) {
        *err = "ACK FAILED";
        return 0;
    }
    st->answered = 1;
    return ok;
}

void doUpdateCheckWrapper(zmAgUpdState *st)
{
    if (g_zmUpdLink.busyUntilMs != -1)
        return;
    time_t now = zmPlatNow();
    if (!zmAgDue(now, st->nextCheck, &st->prevCheck, "sendupdatechk"))
        return;
    buildComponentList(&st->components, st->osId, st->agentType, ulog());
    static const char *kWho = "doUpdateCheckWrapper";
    if (!connect(st, kWho)) {
        retryLater(now, &st->nextCheck, kWho);
        return;
    }
    zmDebugLog(ulog(), "doUpdateCheckWrapper(): Sending Update Check.\n");
    std::string err;
    if (zmUpdateCheckProto8(st, &err)) {
        zmDebugLog(ulog(), "doUpdateCheckWrapper(): Update Check was successful.\n");
        st->nextCheck = zmTimeAddSeconds(now, st->rec.conn.checkInterval);
        zmStateStamp("sentupdatechk");
    } else {
        zmDebugLog(ulog(), "doUpdateCheckWrapper(): Update Check FAILED. Error: '%s'.\n", err.c_str());
        retryLater(now, &st->nextCheck, kWho);
    }
    finish(st, kWho);
}

void doUpdateGetWrapper(zmAgUpdState *st)
{
    if (g_zmUpdLink.busyUntilMs != -1)
        return;
    time_t now = zmPlatNow();
    int due = zmAgDue(now, st->nextGet, &st->prevGet, "sendgetfiles");
    if (st->getSoon) {
        st->getSoon = 0;
        zmPlatSleep(3000);
        now = zmPlatNow();
        due = 1;
    }
    if (!due)
        return;
    static const char *kWho = "doUpdateGetWrapper";
    // A package refused at its install is not fetched again while the
    // server offers the same bytes.
    auto wanted = [](const zmComponent &c) {
        uint32_t refused = 0;
        return c.active && c.dlcs != 0 &&
               !(zmPackageRefusedCrc(downloadPath("install", c.name), &refused) && refused == c.dlcs);
    };
    bool any = false;
    for (const zmComponent &c : st->components)
        any |= wanted(c);
    if (!any) {
        zmDebugLog(ulog(), "doUpdateGetWrapper(): successful. Nothing new to get.\n");
        st->nextGet = zmTimeAddSeconds(now, st->rec.conn.downloadInterval);
        zmStateStamp("sentgetfiles");
        return;
    }
    if (!connect(st, kWho)) {
        retryLater(now, &st->nextGet, kWho);
        return;
    }
    zmDebugLog(ulog(), "doUpdateGetWrapper(): Bundle(s) to Download:\n");
    for (const zmComponent &c : st->components)
        if (wanted(c))
            zmDebugLog(ulog(), "doUpdateGetWrapper():    %s, cs=%lu\n", c.name.c_str(),
                       static_cast<unsigned long>(c.dlcs));
    zmDebugLog(ulog(), "doUpdateGetWrapper(): Download Status:\n");
    for (zmComponent &c : st->components) {
        if (!wanted(c))
            continue;
        c.aborted = 0;
        const std::string target = downloadPath("download", c.name);
        std::string result;
        // A bundle whose answer did not come whole dropped the link: the
        // next is asked for on a new one; without one, none is.
        const bool linked = connect(st, kWho);
        if (!linked)
            result = "FAILED. No connection.";
        if (linked && zmBundleReceive(&st->rec.sock, c.name.c_str(), target.c_str(), c.dlcs, &result)) {
            zmDebugLog(ulog(), "doUpdateGetWrapper():    %s %s\n", c.name.c_str(), result.c_str());
        } else {
            zmDebugLog(ulog(), "doUpdateGetWrapper():    %s %s Bundle aborted.\n", c.name.c_str(),
                       result.c_str());
            zmFileDeleteRetry(target.c_str());
            c.aborted = 1;
        }
    }
    std::string e;
    if (zmNetIsValid(st->rec.sock))
        zmSocketWriteMessage(st->rec.sock, 'X', "", 0, &e);
    zmDebugLog(ulog(), "doUpdateGetWrapper(): Copy Status:\n");
    for (zmComponent &c : st->components) {
        if (!wanted(c) || c.aborted)
            continue;
        const std::string install = downloadPath("install", c.name);
        zmDirMakePath(zmHomePath("tmp" ZM_PATH_SEP_STR "install").c_str());
        if (zmFileCopyChecked(downloadPath("download", c.name).c_str(), install.c_str())) {
            c.active = 0;
            c.dlcs = 0;
            zmDebugLog(ulog(), "doUpdateGetWrapper():    %s success\n", c.name.c_str());
        } else {
            zmDebugLog(ulog(), "doUpdateGetWrapper():    %s FAILED\n", c.name.c_str());
        }
    }
    st->nextGet = zmTimeAddSeconds(now, st->rec.conn.downloadInterval);
    zmStateStamp("sentgetfiles");
    finish(st, kWho);
}
