#include "agent/core/cfgcheck.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/heartbeat.h"
#include "agent/core/lanping.h"
#include "agent/core/meta.h"
#include "agent/core/netlink.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/upload.h"
#include "agent/core/valist.h"
#include "common/crc32.h"
#include "common/dpstamp.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

namespace
{
// The start of every exchange of the checks: none while the server asks
// for a pause, and the fake diagnostic the upload owes goes first.
int beginExchange(const char *who)
{
    zmComRec *rec = &g_zmComRec;
    rec->errText.clear();
    if (zmServerBusyNow()) {
        rec->errText = "NetServer Busy";
        return 0;
    }
    return zmSendPendingFakeDiagFirst(who, rec);
}

// Client id, NUL, the text (the check's CRC or the VAR ID).
std::string idPayload(const std::string &id, const std::string &rest)
{
    std::string p = id;
    p += '\0';
    p += rest;
    return p;
}

// A VAR ID goes into the connection file and into every data point's head.
bool varIdIsClean(const std::string &id)
{
    if (id.empty())
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

void logPayload(const char *head, const std::string &payload)
{
    zmDebugLog(&zmDbgCommunication, "%s", head);
    zmDebugLogText(&zmDbgCommunication, payload.c_str());
    zmDebugLog(&zmDbgCommunication, "'\n");
}

// Reads one reply message with NULs as line feeds.
int readReply(const char *failText, char *cmd, std::string *payload)
{
    zmComRec *rec = &g_zmComRec;
    if (!zmSocketReadMessage(rec->sock, cmd, payload, &rec->errText, 1)) {
        zmDebugLog(&zmDbgCommunication, "%s", failText);
        return 0;
    }
    g_zmLink.lastReply = *cmd;
    return 1;
}

// Write, then read the reply; the failure texts name the exchange.
int exchange(const char *who, char command, const std::string &payload, char *cmd, std::string *reply)
{
    zmComRec *rec = &g_zmComRec;
    g_zmLink.lastReply = 0;
    if (!zmSocketWriteMessage(rec->sock, command, payload.data(), payload.size(), &rec->errText)) {
        zmDebugLog(&zmDbgCommunication, "%s(): zmSocketWrite() failed. Msg: %s\n", who, rec->errText.c_str());
        return 0;
    }
    std::string failText = std::string(who) + "(): zmSocketRead() failed.\n";
    return readReply(failText.c_str(), cmd, reply);
}

// The close of step 2 of the wrapper: the notice unless the server is busy.
void dropLink()
{
    zmComRec *rec = &g_zmComRec;
    if (rec->errText.rfind("Server Busy", 0) != 0)
        zmSendCloseNotice(rec->sock);
    zmComRecClose(rec);
}

void storeIfWhole(const std::string &text, const char *writtenLog)
{
    if (text.size() < ZM_CFG_MIN_LEN) {
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): New config is damaged. Skipping.\n");
        return;
    }
    if (zmCfgStoreNew(text))
        zmDebugLog(&zmDbgCommunication, "%s", writtenLog);
}
} // namespace

int zmComDue(time_t due, time_t now, time_t previous, int period)
{
    return due == -1 || now >= due || now <= previous || (period > 0 && due - now > period);
}

int zmCfgBackup()
{
    std::string dir = zmHomePath(ZM_CFG_BACKUP_FOLDER);
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec))
            files.push_back(it->path().string());
    }
    // Each name stands above the last one, as the data-point ids do, so that
    // name order stays save order whatever the local clock did.
    std::sort(files.begin(), files.end());
    std::string stamp = zmLocalStamp(zmPlatNow());
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string name = std::filesystem::path(*it).filename().string();
        if (name.size() != 17 || name.compare(0, 3, "ks.") != 0 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        if (stamp <= name.substr(3))
            stamp = zmStampNextSecond(name.substr(3));
        break;
    }
    for (size_t i = 0; files.size() >= ZM_CFG_BACKUPS && i < files.size() - (ZM_CFG_BACKUPS - 1); i++)
        zmFileDelete(files[i].c_str());
    std::string cfg = zmHomePath(ZM_CFG_FILE);
    if (!zmPathExists(cfg.c_str()))
        return 1; // nothing to keep yet
    std::string target = dir + ZM_PATH_SEP_STR + "ks." + stamp;
    return zmFileCopyToPath(cfg.c_str(), target.c_str(), 1);
}

int zmCfgStoreNew(const std::string &text)
{
    zmCfgBackup();
    if (!zmFileWriteText(zmHomePath(ZM_CFG_FILE).c_str(), text.c_str(), 0)) {
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Could not write the new config to '%s'.\n",
                   ZM_CFG_FILE);
        return 0;
    }
    zmCfgBufUpdate(text.c_str());
    zmCfgComParse(text.c_str());
    uint32_t crc = zmCfgBufCrc();
    zmSendMeta("Monitoring Template CRC", std::to_string(static_cast<unsigned long>(crc)).c_str());
    return 1;
}

int zmSendConfigCheck()
{
    zmComRec *rec = &g_zmComRec;
    if (!beginExchange("zmSendConfigCheck"))
        return 0;

    char cmd = 0;
    std::string reply;
    std::string crc = std::to_string(static_cast<unsigned long>(zmCfgBufCrc()));
    if (!exchange("zmSendConfigCheck", 'C', idPayload(rec->clientId, crc), &cmd, &reply))
        return 0;

    int ok = 1;
    switch (cmd) {
    case 'O':
        break;
    case 'B':
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Recieving a new config.\n");
        storeIfWhole(reply, "zmSendConfigCheck(): New cfg written to disk.\n");
        break;
    case 'R': {
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Our config has been requested.\n");
        std::optional<std::string> text;
        uint32_t none = 0;
        zmCfgBufGet(&text, &none);
        if (text && !text->empty()) {
            // As a chained message: a configuration may be longer than a frame.
            if (!zmSocketWriteMessage(rec->sock, 'B', text->data(), text->size(), &rec->errText)) {
                zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): zmSocketWrite() failed. Msg: %s\n",
                           rec->errText.c_str());
                ok = 0;
                break;
            }
            zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Our config has been sent.\n");
            break;
        }
        zmDebugLog(&zmDbgCommunication,
                   "zmSendConfigCheck(): Telling server we do not have a config either.\n");
        if (!zmSendOk(rec->sock, &rec->errText)) {
            zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): zmSocketWrite() failed. Msg: %s\n",
                       rec->errText.c_str());
            ok = 0;
            break;
        }
        char next = 0;
        std::string cfg;
        if (!readReply("zmSendConfigCheck(): zmSocketRead() failed.\n", &next, &cfg)) {
            ok = 0;
            break;
        }
        // Only a configuration message may become ks.cfg.
        if (next != 'B') {
            zmDebugLog(&zmDbgCommunication,
                       "zmSendConfigCheck(): Expected a new config, got '%c'. Skipping.\n", next);
            break;
        }
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck1(): Recieving a new config.\n");
        storeIfWhole(cfg, "zmSendConfigCheck(): New cfg written to disk (2).\n");
        break;
    }
    case 'd':
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Recieving a new VarID.\n");
        if (!varIdIsClean(reply)) {
            zmDebugLog(
                &zmDbgCommunication,
                "zmSendConfigCheck(): Refusing the new VarID: it is empty or holds control characters.\n");
            break;
        }
        g_zmAgent.varId = reply;
        zmDebugLog(&zmDbgCommunication, "New VarID is '%s'\n", reply.c_str());
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): An agent disconnect is required for the VarID "
                                        "change. Disconnecting.\n");
        if (rec->sock != -1) {
            zmSendCloseNotice(rec->sock);
            zmComRecClose(rec);
            if (!zmComRemoteCfgUpdate({"DE"}))
                zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): Could not rewrite '%s'.\n",
                           ZM_REMOTE_CFG);
        }
        break;
    case 'E':
        logPayload("zmSendConfigCheck(): ERROR: '\n", reply);
        rec->errText = "Error from backend.\n";
        ok = 0;
        break;
    case '*':
        zmServerBusy(reply);
        rec->errText = "Server Busy.\n";
        ok = 0;
        break;
    case 'w':
        break;
    default:
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheck(): UNKNOWN RETURN CMD: '%c'\n", cmd);
        break;
    }
    zmLinkSetVcm(rec, &g_zmLink, cmd == 'w', "zmSendConfigCheck");
    return ok;
}

int zmSendConfigCheckForVa(zmVaCfgRec *va, bool *refused)
{
    zmComRec *rec = &g_zmComRec;
    if (refused)
        *refused = false;
    if (!beginExchange("zmSendConfigCheckForVa"))
        return 0;
    zmCheckHeapAndAbort("zmSendConfigCheckForVa 1");
    // The list's mutex is the virtual-agent thread's too: taken to read and
    // to store the record, never while the server's answer is waited for.
    zmMutexLock(&g_zmVaMutex, "zmSendConfigCheckForVa");
    const std::string clientId = va->clientId;
    const uint32_t crc = va->crc;
    zmMutexUnlock(&g_zmVaMutex, "zmSendConfigCheckForVa");
    std::string payload = idPayload(clientId, std::to_string(static_cast<unsigned long>(crc)));
    zmCheckHeapAndAbort("zmSendConfigCheckForVa 2");
    char cmd = 0;
    std::string reply;
    if (!exchange("zmSendConfigCheckForVa", 'C', payload, &cmd, &reply))
        return 0;

    int ok = 1;
    switch (cmd) {
    case 'B': {
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheckForVa(): Recieving a new config for '%s'.\n",
                   clientId.c_str());
        if (!zmVaIdIsPlain(clientId))
            break; // the list parse refuses such ids; never a path of ours
        std::string path = zmHomePath(std::string(ZM_VA_FOLDER) + ZM_PATH_SEP_STR + clientId + ".va");
        if (zmFileWriteText(path.c_str(), reply.c_str(), 0)) {
            zmMutexLock(&g_zmVaMutex, "zmSendConfigCheckForVa");
            va->crc = zmStringCrc32(reply.c_str());
            zmMutexUnlock(&g_zmVaMutex, "zmSendConfigCheckForVa");
        } else
            zmDebugLog(&zmDbgCommunication, "zmSendConfigCheckForVa(): Could not write '%s'.\n",
                       path.c_str());
        break;
    }
    case 'E':
        logPayload("zmSendConfigCheckForVa(): ERROR: '\n", reply);
        rec->errText = "Error from backend.\n";
        if (refused)
            *refused = true;
        ok = 0;
        break;
    case 'O':
        break;
    case 'R':
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheckForVa(): Our config has been requested.\n");
        ok = zmSendOk(rec->sock, &rec->errText);
        break;
    case 'w':
        break;
    default:
        zmDebugLog(&zmDbgCommunication, "zmSendConfigCheckForVA(): UNKNOWN RETURN CMD: '%c'\n", cmd);
        break;
    }
    zmLinkSetVcm(rec, &g_zmLink, cmd == 'w', "zmSendConfigCheckForVA");
    return ok;
}

namespace
{
// One pass over the devices whose check the list's pass still owes. A new
// list makes every device owe one; a device is done once the server
// answered it (a refusal too); a failure that takes the link, or a gateway
// that answers for a server it lost, ends the pass and leaves that device
// and the rest owing, for the next check to finish whatever its list
// answer. `listArrived`: the check time is recorded also when none is owed.
int checkOwedConfigs(bool listArrived)
{
    int ok = 1;
    std::string refusal; // the failure to report when the later checks went well
    // Records are never freed: the ones to check are taken under the list's
    // mutex and checked without it.
    std::vector<zmVaCfgRec *> owed;
    zmMutexLock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    for (auto &va : zmVaListEntries())
        if (!va->removed && va->checkOwed)
            owed.push_back(va.get());
    if (owed.empty() && !listArrived) {
        zmMutexUnlock(&g_zmVaMutex, "zmVaCheckAllConfigs");
        return 1;
    }
    // Where the link ended the last pass, this one begins after that device
    // and tries it last: one whose answer keeps taking the link down holds
    // back none of those after it.
    auto endedLast = std::find_if(owed.begin(), owed.end(),
                                  [](const zmVaCfgRec *va) { return va->clientId == zmVaListResumeAfter(); });
    if (endedLast != owed.end())
        std::rotate(owed.begin(), endedLast + 1, owed.end());
    zmMutexUnlock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    const zmVaCfgRec *endedAt = nullptr;
    for (zmVaCfgRec *va : owed) {
        bool refused = false;
        int checked = 0;
        {
            // "hb" for one exchange at a time: a list of many devices takes
            // longer than a heartbeat period.
            zmMutexHold link(&zmMutexHb, "zmVaCheckAllConfigs");
            zmHeartbeatIfDue();
            if (!zmLinkUsable(&g_zmComRec))
                g_zmComRec.errText = "Socket is not open";
            else
                checked = zmSendConfigCheckForVa(va, &refused);
        }
        // A gateway that lost its server answered: no configuration check
        // goes out until a login ends that mode.
        if (checked && g_zmLink.vcm) {
            endedAt = va;
            break;
        }
        if (checked || refused) {
            zmMutexLock(&g_zmVaMutex, "zmVaCheckAllConfigs");
            va->checkOwed = 0;
            zmMutexUnlock(&g_zmVaMutex, "zmVaCheckAllConfigs");
        }
        if (checked)
            continue;
        ok = 0;
        // The server's refusal of one device leaves the link standing for
        // the others; a failed write or read (or a busy wait) does not: an
        // answer not read whole leaves its rest in the stream, and every
        // later check would fail too.
        if (!refused) {
            endedAt = va;
            break;
        }
        if (refusal.empty())
            refusal = g_zmComRec.errText;
    }
    if (!ok && g_zmComRec.errText.empty())
        g_zmComRec.errText = refusal;
    zmMutexLock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    zmVaListSetResumeAfter(endedAt ? endedAt->clientId : std::string());
    zmVaListSetCheckTime(zmPlatNow());
    zmVaListSetChanged(0);
    zmMutexUnlock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    return ok;
}
} // namespace

int zmVaCheckAllConfigs()
{
    zmMutexLock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    for (auto &va : zmVaListEntries())
        va->checkOwed = !va->removed;
    zmMutexUnlock(&g_zmVaMutex, "zmVaCheckAllConfigs");
    return checkOwedConfigs(true);
}

int zmVaFinishConfigChecks()
{
    return checkOwedConfigs(false);
}

int zmSendVirtualAgentCheck()
{
    zmComRec *rec = &g_zmComRec;
    const std::string listPath = zmHomePath(ZM_VA_LIST_FILE);
    char cmd = 0;
    std::string reply;
    {
        zmMutexHold link(&zmMutexHb, "zmSendVirtualAgentCheck");
        if (!beginExchange("zmSendVirtualAgentCheck"))
            return 0;
        if (!zmLinkUsable(rec) || g_zmLink.vcm) {
            rec->errText = "Socket is not open";
            return 0;
        }
        if (!exchange("zmSendVirtualAgentCheck", 'b', idPayload(rec->clientId, g_zmAgent.varId), &cmd,
                      &reply))
            return 0;
        if (cmd != 'B' || reply.empty()) {
            int ok = 1;
            if (cmd == 'B') {
                if (zmPathExists(listPath.c_str()))
                    zmFileDelete(listPath.c_str());
                zmMutexLock(&g_zmVaMutex, "zmSendVirtualAgentCheck 1");
                // Devices that left must reach the virtual-agent thread, also
                // when no new list came before.
                if (zmVaMarkAllRemoved() > 0 || zmVaListChanged()) {
                    zmVaListSetCheckTime(zmPlatNow());
                    zmVaListSetChanged(0);
                }
                zmMutexUnlock(&g_zmVaMutex, "zmSendVirtualAgentCheck 1");
            } else if (cmd != 'O' && cmd != 'w') {
                zmDebugLog(&zmDbgCommunication, "zmSendVirtualAgentCheck(): UNKNOWN RETURN CMD: '%c'\n", cmd);
                rec->errText = "Unknown reply to the virtual agent check.\n";
                ok = 0;
            }
            zmLinkSetVcm(rec, &g_zmLink, cmd == 'w', "zmSendVirtualAgentCheck");
            if (cmd != 'O')
                return ok;
        }
    }
    // The list is unchanged: what a pass the link left unfinished still owes
    // is checked now, each device's exchange under "hb" again.
    if (cmd == 'O')
        return zmVaFinishConfigChecks();
    // A list of many devices takes a while to store and parse: the link is
    // free for the heartbeat meanwhile, and each device's check takes it again.
    zmVaListSetChanged(1);
    char *scrambled = zmTextScramble(reply.c_str());
    // The scramble has no key: the communities are safe only from other users.
    if (!scrambled || !zmFileWriteText(listPath.c_str(), scrambled, 0, nullptr, 0600))
        zmDebugLog(&zmDbgCommunication,
                   "zmSendVirtualAgentCheck(): Could not store the virtual agent list in '%s'.\n",
                   listPath.c_str());
    zmFreeMemory(scrambled);
    zmMutexLock(&g_zmVaMutex, "zmSendVirtualAgentCheck 2");
    zmVaListParse(reply);
    zmMutexUnlock(&g_zmVaMutex, "zmSendVirtualAgentCheck 2");
    int ok = zmVaCheckAllConfigs();
    zmMutexHold link(&zmMutexHb, "zmSendVirtualAgentCheck");
    zmLinkSetVcm(rec, &g_zmLink, 0, "zmSendVirtualAgentCheck");
    return ok;
}

void checkCfgWrapper(time_t *due, time_t *previous)
{
    zmComRec *rec = &g_zmComRec;
    bool print = g_zmPacketsToStdout != 0;
    // Printing needs no server: only QA mode stops it.
    if (g_zmRun.qaMode || (!print && (zmServerBusyNow() || g_zmLink.vcm || !rec->loggedIn)))
        return;
    time_t now = zmTimeAfter(*previous);
    if (print) {
        if (zmComDue(*due, now, *previous, rec->cfgCheckRate)) {
            zmConsoleOut("Config checked.\n", nullptr);
            *due = zmTimeAddSeconds(now, rec->cfgCheckRate);
        }
    } else if (rec->sock != -1 &&
               (zmOverrideSendCfgChk() ||
                (rec->cfgCheckRate > 0 && zmComDue(*due, now, *previous, rec->cfgCheckRate)) ||
                !zmFirstCheckDone())) {
        bool listNext = false;
        zmMutexLock(&zmMutexHb, "checkCfgWrapper");
        if (!zmServerBusyNow() && !g_zmLink.vcm && rec->loggedIn) {
            zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): Sending Config Check.\n");
            zmCheckHeapAndAbort("Before Send Config Check");
            if (!zmSendConfigCheck()) {
                zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): zmSendConfigCheck() failed. %s\n",
                           rec->errText.c_str());
                dropLink();
            } else if (g_zmLink.vcm) {
                zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): zmSendConfigCheck() In VCM.\n");
            } else {
                zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): zmSendConfigCheck() success.\n");
                if (!g_zmRun.serverType)
                    *due = zmTimeAddSeconds(now, rec->cfgCheckRate);
                // Else the list follows, unless a new VAR ID closed the link:
                // then it waits for the next login.
                listNext = g_zmRun.serverType && rec->sock != -1;
            }
            if (!listNext) {
                zmStateStamp("sentcfgchk");
                zmCheckHeapAndAbort("After Send Config Check");
            }
        }
        zmMutexUnlock(&zmMutexHb, "checkCfgWrapper");
        // The list takes "hb" for each of its exchanges, never across its
        // store and parse (a long list), so the heartbeat goes on meanwhile.
        if (listNext) {
            if (zmSendVirtualAgentCheck()) {
                zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): zmSendVirtualAgentCheck() success.\n");
                *due = zmTimeAddSeconds(now, rec->cfgCheckRate);
            } else {
                zmDebugLog(&zmDbgCommunication, "checkCfgWrapper(): zmSendVirtualAgentCheck() failed. %s\n",
                           rec->errText.c_str());
                // Unless the heartbeat dropped the link meanwhile: what it
                // holds now is no session of this check.
                zmMutexHold link(&zmMutexHb, "checkCfgWrapper");
                if (zmLinkUsable(rec))
                    dropLink();
            }
            zmStateStamp("sentcfgchk");
            zmCheckHeapAndAbort("After Send Config Check");
        }
    }
    *previous = now;
    zmFirstCheckDoneSet();
}
