// The remote-control view without widgets:
//   versionAbove        a version text, its dots removed, read as a number
//                       and compared with a threshold
//   zmSisterProgram     the program of the sister agent's ImagePath (a
//                       command line, maybe quoted, maybe with arguments)
//   ZmRcPackage, zmRcPackages   the four packages: zip name, where it is
//                       downloaded from and staged to, the texts of the log
//   zmRcSettings        the download locations and the manager's folder
//   zmStagePackage      a downloaded zip into its tmp/install folder
// The packages are fetched into the manager's folder's tmp/manager and staged
// under a temporary name, then renamed, so an installer never takes half a
// file; a sister package under the sister home's tmp/zipinstall.lock, so that
// it never lands while the desktop agent's install pass runs.
#pragma once

#include <string>
#include <vector>

#include "managers/lib/registryform.h"

#define ZM_SISTER_SERVICE "Tidewell Agent"
// HKLM key of the settings the manager shares with the updaters.
#define ZM_MANAGER_SETTINGS_KEY "SOFTWARE\\Brightfold\\Zemra"
#define ZM_SISTER_PACKAGES_DEFAULT "https://products.tidewell.invalid"

bool versionAbove(const std::string &version, double threshold);

// The first word of the command line by the Windows rules; "" for an empty
// value or the registry's error text.
std::string zmSisterProgram(const std::string &imagePath);

struct ZmRcSettings {
    std::string agentUpdateBase;    // `UpdateWebHost`, the agent updater's
    std::string sisterPackagesBase; // `SisterPackagesHost`
    std::string managerFolder;      // `AgentManagerFolder`, else the program's
};
// Each value of ZM_MANAGER_SETTINGS_KEY when it is a non-empty text, else
// its default (the program's folder for the manager's folder).
ZmRcSettings zmRcSettings(const ZmRegistryForm &registry, const std::string &programFolder);

enum class ZmRcComponent { SisterAgent, Roamer, RemoteControl, Agent };

struct ZmRcPackage {
    ZmRcComponent component;
    std::string zip;     // file name
    std::string url;     // where it is downloaded from
    std::string staged;  // its path in tmp/install, "" without a sister home
    std::string product; // "Tidewell Agent" ... as the log names it
    std::string lock;    // the installer's lock file of the staging folder, "" for none
};
// In the order the install takes them. The agent's zip is named after the
// OS id; an OS id that would make no plain file name gives an empty zip.
std::vector<ZmRcPackage> zmRcPackages(const ZmRcSettings &settings, const std::string &agentHome,
                                      const std::string &sisterHome, const std::string &osId);
// A name that stays in its folder: not empty, no separator, no "..", no
// control character.
bool zmPlainFileName(const std::string &name);
// Copies the download to "<staged>.part" beside its target, then renames it
// over the target, both while holding lock when one is given and its folder
// exists; 1, else 0 with the reason (a missing folder, no rights, a lock that
// cannot be taken).
int zmStagePackage(const std::string &download, const std::string &staged, const std::string &lock,
                   std::string *err);
