#include "common/robotkeys.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/override.h"
#include "common/sisreg.h"
#include "common/webclient.h"
#include "zm/platform/platform.h"

namespace
{

const char kPairFile[] = "tdwlkeys";

std::string overridePath(const std::string &name)
{
    return zmHomePath("override" ZM_PATH_SEP_STR + name);
}

// "" when the robot takes the key as it is.
std::string keyFault(const std::string &key, const char *name)
{
    switch (zmLineFaultOf(key, ZM_ROBOT_KEY_MAX)) {
    case zmLineFault::Break:
        return std::string(name) + " holds a line break.";
    case zmLineFault::TooLong:
        return std::string(name) + " is longer than " + std::to_string(ZM_ROBOT_KEY_MAX) + " characters.";
    default:
        return "";
    }
}

// 1 when the pair file exists; its two lines then, or why they are no pair.
int readPair(std::string *id, std::string *secret, std::string *why)
{
    std::string path;
    for (const char *ext : {".txt", ""})
        if (path.empty() && zmPathExists(overridePath(std::string(kPairFile) + ext).c_str()))
            path = overridePath(std::string(kPairFile) + ext);
    if (path.empty())
        return 0;
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, decltype(&std::free)> text(zmFileReadAlloc(path.c_str(), err), &std::free);
    std::vector<std::string> lines = zmLines(text ? text.get() : "", zmLineEnd::OneCr);
    *id = lines.size() > 0 ? lines[0] : "";
    *secret = lines.size() > 1 ? lines[1] : "";
    if (id->empty())
        *why = "The robot id is missing in tdwlkeys.";
    else if (secret->empty())
        *why = "The robot secret is missing in tdwlkeys.";
    return 1;
}

std::string readKey(const char *override, const char *value)
{
    char text[ZM_OVERRIDE_LEN] = "";
    std::string key;
    if (zmOverrideRead(override, text) && text[0])
        key = text;
    else
        zmRegReadString(ZM_SIS_AGENT_KEY, value, &key);
    return key;
}

} // namespace

int zmRobotKeysCheck(const std::string &id, const std::string &secret, std::string *reason)
{
    *reason = keyFault(id, "RobotId");
    if (reason->empty())
        *reason = keyFault(secret, "RobotSecret");
    return reason->empty() ? 1 : 0;
}

int zmRobotKeysWriteLocal(const std::string &id, const std::string &secret, std::string *reason)
{
    if (!zmRobotKeysCheck(id, secret, reason))
        return 0;
    std::string folder = zmHomePath("override");
    zmDirMake(folder.c_str());
    // A writer killed between its write and its rename left its keys in a
    // temporary file that nothing else would remove.
    char err[ZM_ERR_LEN] = "";
    zmFileRemoveStaleTemps(folder.c_str(), 0, nullptr, err);
    std::string pair = id + "\n" + secret + "\n";
    // Owner-only: the robot reads it, nobody else needs to.
    if (!zmFileWriteText(overridePath(std::string(kPairFile) + ".txt").c_str(), pair.c_str(), 0, err, 0600)) {
        *reason = err[0] ? err : "Failed to store keys.";
        return 0;
    }
    // The pair file is read first; the halves of an older pair would only
    // come back should it go.
    for (const char *old : {"tdwlaid.txt", "tdwlsec.txt"})
        if (zmPathExists(overridePath(old).c_str()))
            zmFileDelete(overridePath(old).c_str());
    return 1;
}

int zmRobotKeysRead(std::string *id, std::string *secret, std::string *why)
{
    why->clear();
    if (!readPair(id, secret, why)) {
        *id = readKey("tdwlaid", "AgentID");
        *secret = readKey("tdwlsec", "AgentSS");
    }
    if (why->empty() && !id->empty() && !secret->empty()) {
        if (id->size() > ZM_ROBOT_KEY_MAX)
            *why = "The robot id is longer than " + std::to_string(ZM_ROBOT_KEY_MAX) + " characters.";
        else if (secret->size() > ZM_ROBOT_KEY_MAX)
            *why = "The robot secret is longer than " + std::to_string(ZM_ROBOT_KEY_MAX) + " characters.";
    }
    if (!why->empty() || id->empty() || secret->empty()) {
        id->clear();
        secret->clear();
        return 0;
    }
    return 1;
}
