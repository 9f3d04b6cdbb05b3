#include "managers/agentmanager/remotecontrol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/filelock.h"
#include "common/httpget.h"
#include "common/strings.h"
#include "managers/lib/functionsform.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"

bool versionAbove(const std::string &version, double threshold)
{
    std::string digits;
    for (char c : version) {
        if (c != '.')
            digits += c;
    }
    if (!ZmFunctionsForm::zmIsNumeric(digits, true))
        return false;
    return std::strtod(digits.c_str(), nullptr) > threshold;
}

std::string zmSisterProgram(const std::string &imagePath)
{
    if (imagePath.empty() || imagePath == ZM_REG_ERROR)
        return "";
    std::vector<std::string> words = zmLaunchSplitCommandLine(imagePath);
    return words.empty() ? "" : words.front();
}

ZmRcSettings zmRcSettings(const ZmRegistryForm &registry, const std::string &programFolder)
{
    auto setting = [&](const char *name, const std::string &byDefault) {
        std::string v = registry.zmRegistryGet(ZM_ROOT_LOCAL_MACHINE, ZM_MANAGER_SETTINGS_KEY, name);
        return v.empty() || v == ZM_REG_ERROR ? byDefault : v;
    };
    ZmRcSettings s;
    s.agentUpdateBase = setting("UpdateWebHost", "https://update.kestrune.invalid");
    s.sisterPackagesBase = setting("SisterPackagesHost", ZM_SISTER_PACKAGES_DEFAULT);
    s.managerFolder = setting("AgentManagerFolder", programFolder);
    return s;
}

bool zmPlainFileName(const std::string &name)
{
    if (name.empty() || name == "." || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

std::vector<ZmRcPackage> zmRcPackages(const ZmRcSettings &settings, const std::string &agentHome,
                                      const std::string &sisterHome, const std::string &osId)
{
    const std::string install = ZM_PATH_SEP_STR "tmp" ZM_PATH_SEP_STR "install" ZM_PATH_SEP_STR;
    std::string sisterUrl = zmWebBaseUrl(settings.sisterPackagesBase) + "/tdwl-products/";
    std::string agentZip = "agent-" + osId + ".zip";
    if (!zmPlainFileName(agentZip))
        agentZip.clear();
    std::vector<ZmRcPackage> all = {
        {ZmRcComponent::SisterAgent, "tdwlagent-Win32.zip", "", "", "Tidewell Agent", ""},
        {ZmRcComponent::Roamer, "tdwlrmr-Win32.zip", "", "", "Tidewell RMR", ""},
        {ZmRcComponent::RemoteControl, "tdwlrc-Win32.zip", "", "", "Tidewell Remote Control", ""},
    };
    for (ZmRcPackage &p : all) {
        p.url = sisterUrl + p.zip;
        // Without the sister product there is no folder to stage into.
        p.staged = sisterHome.empty() ? "" : sisterHome + install + p.zip;
        // The desktop agent scans and installs tmp/install under this lock,
        // and the sister updater fills it under the same one.
        if (!sisterHome.empty())
            p.lock = sisterHome + ZM_PATH_SEP_STR "tmp" ZM_PATH_SEP_STR "zipinstall.lock";
    }
    all.push_back({ZmRcComponent::Agent, agentZip,
                   zmWebBaseUrl(settings.agentUpdateBase) + "/update16/" + agentZip,
                   agentHome + install + agentZip, "Kestrune Agent", ""});
    return all;
}

int zmStagePackage(const std::string &download, const std::string &staged, const std::string &lock,
                   std::string *err)
{
    // The lock waits for a missing folder, as a daemon of the sister home may
    // yet make it; a home without it has no install pass to wait for, and the
    // copy there fails with its reason rather than hold the manager for ever.
    std::error_code ec;
    bool locking = !lock.empty() && std::filesystem::is_directory(ZmFunctionsForm::zmGetParentDir(lock), ec);
    zmFileLock held;
    if (locking) {
        zmFileLockInit(&held, lock.c_str(), nullptr, "zmStagePackage");
        if (!zmLockFile(&held)) {
            *err = "Could not take the install lock '" + lock + "'.";
            return 0;
        }
    }
    std::string part = staged + ".part";
    int ok = 1;
    if (!ZmFunctionsForm::zmFileCopy(download, part, err)) {
        std::remove(part.c_str());
        ok = 0;
    } else if (std::rename(part.c_str(), staged.c_str()) != 0) {
        *err = "Could not rename '" + part + "' to '" + staged + "': " + zmErrnoText(errno);
        std::remove(part.c_str());
        ok = 0;
    }
    if (locking)
        zmUnlockFile(&held);
    return ok;
}
