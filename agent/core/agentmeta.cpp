#include "agent/core/agentmeta.h"

#include <mutex>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/meta.h"
#include "agent/core/outsidepath.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"

namespace
{
std::mutex g_lock;
std::string g_lastIp; // the address found by the previous call
std::string g_kuid;   // kept once found

const char *const kKuidUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KACE Networks KBOX Agent";
const size_t kUninstallerNameLen = 25;
// The id file holds one short line; a larger file is read only this far.
const size_t kKuidFileMax = 4096;

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") + 1 - b);
}

// The first address of the local host name; a name that maps to loopback
// (127.0.1.1 on many Linux systems) says nothing, the first local address does.
std::string agentIp()
{
    std::string a;
    if (zmNetResolve(zmNetHostName(), &a) == 0) {
        if (a.rfind("127.", 0) == 0) {
            std::vector<std::string> local = zmGetLocalIps(nullptr);
            if (!local.empty())
                a = local.front();
        }
        g_lastIp = a;
    }
    char over[ZM_OVERRIDE_LEN] = "";
    if (zmOverrideIpAddress(over, sizeof over) && over[0])
        return over;
    return g_lastIp;
}

std::string kuid()
{
    if (!g_kuid.empty())
        return g_kuid;
    std::string file = zmKuidFilePath();
    std::vector<char> text(kKuidFileMax + 1);
    if (file.empty() || !zmFileReadInto(file.c_str(), text.data(), text.size()))
        return "";
    std::string id;
    if (zmKuidParse(text.data(), &id))
        g_kuid = id;
    return g_kuid;
}

std::string tdwlRobotId()
{
    std::string id;
    if (zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Tidewell\\Agent", "AgentID", &id) && !id.empty())
        return id;
    if (zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Tidewell", "RobotID", &id))
        return id;
    return "";
}
} // namespace

std::string zmKuidFilePath()
{
    std::string uninstall;
    // Read whole: a cut command would name another folder.
    if (zmRegGetText(std::string("HKLM\\") + kKuidUninstallKey, "UninstallString", &uninstall) !=
            ZM_ERROR_SUCCESS ||
        uninstall.size() <= kUninstallerNameLen)
        return "";
    // The installer writes the folder in Windows form.
    std::string dir = zmOutsideFolder(uninstall.substr(0, uninstall.size() - kUninstallerNameLen));
    return dir.empty() ? "" : dir + ZM_PATH_SEP_STR "kinstaller_kuid";
}

std::string zmAgentKuid()
{
    std::lock_guard<std::mutex> l(g_lock);
    return kuid();
}

void zmAgentMetaReset()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_lastIp.clear();
    g_kuid.clear();
}

int zmKuidParse(const std::string &text, std::string *out)
{
    size_t at = text.find("kuid:");
    // The key, its colon and one separator character come first.
    if (at == std::string::npos || at + 6 > text.size())
        return 0;
    // One line only: the id is one value line of the meta data.
    std::string id = text.substr(at + 6);
    id = trim(id.substr(0, id.find_first_of("\r\n")));
    if (id.empty() || id.rfind("Error", 0) == 0)
        return 0;
    *out = id;
    return 1;
}

std::string zmAgentMetaText(const zmAgentMetaFacts &f)
{
    std::string t = f.clientId + "\n" + f.varId + "\nComputer\n" + f.computer + "\nAgent IP\n" + f.agentIp +
                    "\nZM_Gateway\n" + f.server + "\nZM_Connectivity\n" +
                    (f.transient ? "transient" : "direct") + "\nCustomer\n" + f.customer + "\nOS Type\n" +
                    f.osId + "\nMonitoring Template CRC\n" + std::to_string(f.cfgCrc) + "\n";
    if (!f.lmiHostId.empty())
        t += "LMI HostID\n" + f.lmiHostId + "\n";
    if (!f.tdwlRobotId.empty())
        t += "TDWL RobotID\n" + f.tdwlRobotId + "\n";
    if (!f.kuid.empty())
        t += "KUID\n" + f.kuid + "\n";
    return t;
}

int zmAgentMetaInfo(const char *server)
{
    std::lock_guard<std::mutex> l(g_lock);
    zmAgentMetaFacts f;
    f.clientId = g_zmAgent.clientId.empty() ? g_zmComRec.clientId : g_zmAgent.clientId;
    f.varId = g_zmAgent.varId;
    f.computer = g_zmAgent.computerName;
    f.agentIp = agentIp();
    zmDebugLog(&zmDbgAgent, "zmAgentMetaInfo(): Creating meta-data for computer, agent ip, zmgateway, "
                            "zmconnectivity, os type, and Monitoring Template CRC.\n");
    f.server = server ? server : "";
    f.customer = g_zmAgent.customerId;
    zmOsIdRead(&f.osId);
    f.cfgCrc = zmCfgBufCrc();
    f.transient = g_zmAgent.transient;
    ZmDword lmi = zmRegGetDword(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\LogMeIn\\V5\\WebSvc", "NumHostID");
    if (lmi != 0)
        f.lmiHostId = std::to_string(int(lmi));
    f.tdwlRobotId = tdwlRobotId();
    f.kuid = kuid();

    std::string payload = zmAgentMetaText(f);
    time_t now = zmPlatNow();
    char stamp[ZM_DP_ID_LEN] = "", id[ZM_DP_ID_LEN] = "";
    zmEpochToStamp(now, stamp, "zmAgentMetaInfo");
    zmLogIdMeta(now, stamp, id);
    int ok = zmLogDp(id, now, 'm', int(payload.size()), payload.c_str());
    g_zmAgent.metaSent = 1;
    if (ok)
        zmMetaAgentMetaQueued();
    return ok;
}
