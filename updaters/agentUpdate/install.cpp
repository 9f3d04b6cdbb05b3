#include "updaters/agentUpdate/install.h"


#include "common/cabundle.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/procimage.h"
#include "common/refused.h"
#include "common/svcctl.h"
#include "updaters/core/runtime.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/zip.h"

const zmAgPackage zmAgPackageGateway = {
    "gateway", {"Kestrune Gateway Updater", "Kestrune Gateway"}, 1, "KsGatewayManager" ZM_EXE_SUFFIX,
    "gateway",
};
const zmAgPackage zmAgPackageAgent = {
    "agent", {"Kestrune Agent", nullptr}, 3, "KsAgentManager" ZM_EXE_SUFFIX, nullptr,
};

namespace
{
const char *serviceWord(const char *service)
{
    return std::string(service).find("Updater") != std::string::npos ? "Update Service" : "Service";
}

const char *kindWord(const zmAgPackage &p)
{
    return p.kind[0] == 'g' ? "Gateway" : "Agent";
}

// The archive into the target folder, up to three tries 1 s apart; the
// ZIP entry refuses entries that leave the folder and symbolic links, and
// replaces files (running programs too) by renaming over them.
int unpack(const std::string &package, const std::string &target, std::string *err, ZmUnzipRoom *room)
{
    for (int attempt = 0; attempt < ZM_AG_UNZIP_TRIES; attempt++) {
        if (attempt > 0)
            zmPlatSleep(1000);
        if (zmUnzip({"unzip", "-oq", package, "-d", target}, zmMaxUnpackBytes(), err, room))
            return 1;
    }
    return 0;
}
} // namespace

int zmAgInstallPackage(const zmAgPackage &p, const std::string &osId, zmDebugRec **log)
{
    const std::string name = std::string(p.kind) + "-" + osId + ".zip";
    const std::string package = zmHomePath("tmp" ZM_PATH_SEP_STR "install" ZM_PATH_SEP_STR + name);
    if (!zmPathExists(package.c_str()))
        return 0;
    // Read once: the refusal names the bytes that were tried.
    const zmPackageBytes bytes = zmPackageBytesOf(package);
    if (zmPackageIsRefused(bytes)) {
        // Its services are not stopped for a package that cannot go in.
        zmDebugLog(log, "doFileChecks(): %s ball was refused before and has not changed. Package removed.\n",
                   p.kind);
        zmFileDeleteRetry(package.c_str());
        return 1;
    }
    std::string why;
    if (zmPackageWaits(package, &why)) {
        // Nothing lies in the package: it stays, and its services run on.
        if (!why.empty())
            zmDebugLog(log, "doFileChecks(): %s ball not unzipped now: %s. Package kept for a later pass.\n",
                       p.kind, why.c_str());
        return 1;
    }
    std::string text;
    for (const char *service : p.services) {
        if (!service)
            continue;
        zmDebugLog(log, "doFileChecks(): Have update for %s. Stopping %s %s.\n", p.kind, kindWord(p),
                   serviceWord(service));
        for (int round = 0; round < p.stopRounds; round++) {
            zmServiceStop(service, &text, zmServiceTextsUpdater);
            if (p.stopRounds > 1)
                zmPlatSleep(1000);
        }
    }
    zmPlatSleep(2000);
    for (int i = 0; i < 3; i++) {
        int killed = 0;
        zmKillProcessByImage(p.managerImage, &killed, &text);
    }
    zmDebugLog(log, "doFileChecks(): Unzipping %s ball.\n", p.kind);
    std::string target = zmHomeGet();
    if (p.sibling) {
        // The parent whole, however long: cut, it names another folder.
        target = zmPathDir(target) + ZM_PATH_SEP_STR + p.sibling;
    }
    std::string err;
    ZmUnzipRoom room;
    if (unpack(package, target, &err, &room)) {
        zmDirMakePath(zmHomePath("production").c_str());
        zmFileCopyChecked(package.c_str(), zmHomePath("production" ZM_PATH_SEP_STR + name).c_str());
    } else {
        zmDebugLog(log, "doFileChecks(): Unzipping %s ball FAILED. %s Package removed.\n", p.kind,
                   err.c_str());
        zmPackageRefuse(bytes, err, room);
    }
    zmFileDeleteRetry(package.c_str());
    zmPlatSleep(2000);
    for (int i = 1; i >= 0; i--) {
        const char *service = p.services[i];
        if (!service)
            continue;
        zmDebugLog(log, "doFileChecks(): Starting %s %s.\n", kindWord(p), serviceWord(service));
        zmServiceStart(service, &text, zmServiceTextsUpdater);
    }
    zmDebugLog(log, "doFileChecks(): Finished.\n");
    return 1;
}

void doFileChecks(const std::string &osId, zmDebugRec **log)
{
    zmAgInstallPackage(zmAgPackageGateway, osId, log);
    zmAgInstallPackage(zmAgPackageAgent, osId, log);
}
