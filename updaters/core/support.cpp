#include "updaters/core/support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/ftp.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/override.h"
#include "common/procimage.h"
#include "common/refused.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "common/zipwrite.h"
#include "updaters/core/download.h"
#include "updaters/core/runtime.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winpath.h"
#include "zm/platform/zip.h"

#define SEP ZM_PATH_SEP_STR

namespace
{

const int kWebTimeout = 300, kWebAttempts = 2, kWebPause = 1;

// A name from the settings that becomes part of a local file or folder name.
bool plainName(const std::string &name)
{
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
           name.find("..") == std::string::npos;
}

std::string uploadBase(const zmSupportRec &rec)
{
    return zmWebBaseUrl(rec.settings.supportHost) + "/support/upload/" + rec.settings.varId;
}
std::string bundleName(const zmSupportRec &rec)
{
    return rec.kind + "-" + rec.settings.osId;
}
std::string tmpSupport(const std::string &name)
{
    return zmHomePath("tmp" SEP "support" SEP + name);
}

// A name that passed the rule may still lead out through a link in the
// home; what it names, links resolved, must lie below the home, or be the
// home itself where that is allowed (an item to zip).
bool resolvesInHome(const std::string &rel, bool homeItself = false)
{
    std::error_code ec;
    std::string home = std::filesystem::weakly_canonical(zmHomeGet(), ec).string();
    if (ec || home.empty())
        return false;
    std::string full =
        std::filesystem::weakly_canonical(std::filesystem::path(zmHomeGet()) / rel, ec).string();
    if (ec)
        return false;
    if (homeItself && full == home)
        return true;
    return full.size() > home.size() + 1 && full.compare(0, home.size() + 1, home + "/") == 0;
}

// A file argument that kept the path rule, made native: a command file
// written on Windows separates its folders with '\'.
std::string nativeArg(const std::string &arg)
{
    std::string native;
    return zmWinRelPath(arg, &native, nullptr) ? native : "";
}

std::string replaceCid(const zmSupportRec &rec, std::string name)
{
    const std::string tag = "{KS_CID}";
    for (size_t at = name.find(tag); at != std::string::npos; at = name.find(tag, at + rec.clientId.size()))
        name.replace(at, tag.size(), rec.clientId);
    return name;
}

std::string joinWords(const std::vector<std::string> &words, size_t from)
{
    std::string out;
    for (size_t i = from; i < words.size(); i++)
        out += (i > from ? " " : "") + words[i];
    return out;
}

zmFtpRec ftpRec(const zmSupportRec &rec, const std::string &remotePath)
{
    zmFtpRec f;
    f.host = rec.settings.ftpHost;
    f.user = rec.settings.ftpUser;
    f.password = rec.settings.ftpPassword;
    f.remotePath = remotePath;
    return f;
}

// The command files that ran and may still be on the server, by name, with
// their CRC-32, one "%lu %s" a line: a file whose delete there failed is
// fetched again at every pass, also after a restart, and must not run twice.
const char *const kRanCommands = "state" SEP "supportcmds.sta";

std::map<std::string, uint32_t> ranCommandFiles()
{
    std::map<std::string, uint32_t> ran;
    char err[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(zmHomePath(kRanCommands).c_str(), err);
    for (const std::string &line : zmLines(text ? text : "", zmLineEnd::OneCr)) {
        char *name = nullptr;
        unsigned long crc = std::strtoul(line.c_str(), &name, 10);
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && *name == ' ' && name[1])
            ran[name + 1] = static_cast<uint32_t>(crc);
    }
    zmFreeMemory(text);
    return ran;
}

int ranCommandFilesWrite(const std::map<std::string, uint32_t> &ran)
{
    std::string text;
    for (const auto &[name, crc] : ran)
        text += std::to_string(crc) + " " + name + "\n";
    zmDirMake(zmHomePath("state").c_str());
    return zmFileWriteText(zmHomePath(kRanCommands).c_str(), text.c_str(), 0);
}

} // namespace

namespace
{
// What every updater's record takes alike; its first pass is due at once.
void recFromSettings(const zmDownloadSettings &s, const std::string &clientId, zmSupportRec *rec)
{
    rec->clientId = clientId;
    rec->settings = s;
    rec->ran = 0;
    rec->lastRun = 0;
}
} // namespace

void zmSupportRecGateway(const zmDownloadSettings &s, zmSupportRec *rec)
{
    rec->kind = "gateway";
    rec->extension = "gwcmds";
    rec->service = "Kestrune Gateway";
    rec->serviceWord = "Gateway";
    rec->managerImage = std::string("KsGatewayManager") + ZM_EXE_SUFFIX;
    rec->ownService = "Kestrune Gateway Updater";
    recFromSettings(s, s.gatewayId, rec);
}

void zmSupportRecAgent(const zmDownloadSettings &s, const std::string &clientId, zmSupportRec *rec)
{
    rec->kind = "agent";
    rec->extension = "agcmds";
    rec->service = "Kestrune Agent";
    rec->serviceWord = "Agent";
    rec->managerImage = std::string("KsAgentManager") + ZM_EXE_SUFFIX;
    rec->ownService = "Kestrune Agent Updater";
    recFromSettings(s, clientId, rec);
}

int zmSupportPathOk(const std::string &path)
{
    return !path.empty() && path[0] != '/' && path[0] != '\\' && path.find("..") == std::string::npos &&
           path.find(':') == std::string::npos;
}

int zmSupportPass(zmSupportRec *rec)
{
    if (!zmOverrideExists("support", 0))
        return 0;
    time_t now = rec->ran ? zmTimeAfter(rec->lastRun) : zmPlatNow();
    if (rec->ran && now < rec->lastRun + ZM_SUPPORT_INTERVAL && now > rec->lastRun)
        return 0;
    rec->ran = 1;
    rec->lastRun = now;
    zmSupport(*rec);
    zmSupportCommands(*rec);
    return 1;
}

int zmSupportCheckForBundle(const zmSupportRec &rec, int *found, int *download, uint32_t *expected)
{
    zmDebugRec **log = rec.settings.mainLog;
    *found = *download = 0;
    *expected = 0;
    const std::string name = bundleName(rec);
    std::string sum = tmpSupport(name + ".sum"), err;
    if (!plainName(rec.settings.varId) || !plainName(rec.settings.osId) ||
        !zmHttpGetToFile((uploadBase(rec) + "/" + name + ".sum").c_str(), kWebTimeout, kWebAttempts,
                         kWebPause, sum.c_str(), 0, &err, &rec.settings.proxy)) {
        zmDebugLog(log, "zmSupportCheckForBundle(): FAILED TO DOWNLOAD CHKSUM FILE.\n");
        zmFileDeleteRetry(sum.c_str());
        return 0;
    }
    uint32_t published = zmSumFileRead(sum);
    zmDebugLog(log, "zmSupportCheckForBundle(): Chksum = %lu.", static_cast<unsigned long>(published));
    if (published == 0) {
        zmDebugLog(log, "zmSupportCheckForBundle(): INVALID CHKSUM.\n");
        return 0;
    }
    if (zmFileCrc32(zmHomePath("support" SEP + name + ".zip").c_str()) == published) {
        zmDebugLog(log, "zmSupportCheckForBundle(): Support Bundle is up-to-date.\n");
        return 1;
    }
    *found = 1;
    *expected = published;
    uint32_t tmp = zmFileCrc32(tmpSupport(name + ".zip").c_str());
    zmDebugLog(log, "zmSupportCheckForBundle(): Tmp Chksum = %lu.", static_cast<unsigned long>(tmp));
    if (tmp == published) {
        zmDebugLog(log, "zmSupportCheckForBundle(): Tmp Support Bundle is up-to-date.\n");
    } else {
        zmDebugLog(log, "zmSupportCheckForBundle(): Support Bundle update available.\n");
        *download = 1;
    }
    return 1;
}

int zmSupport(const zmSupportRec &rec)
{
    zmDebugRec **log = rec.settings.mainLog;
    int found = 0, download = 0;
    uint32_t expected = 0;
    if (!zmSupportCheckForBundle(rec, &found, &download, &expected) || !found) {
        zmDebugLog(log, "zmSupport(): No support updates available.\n");
        return 0;
    }
    zmDebugLog(log, "zmSupport(): SUPPORT UPDATE AVAILABLE.\n");
    const std::string name = bundleName(rec);
    const std::string zip = tmpSupport(name + ".zip");
    if (download) {
        zmDebugLog(log, "zmSupport(): Downloading Support Bundle '%s-%s'.\n", rec.kind.c_str(),
                   rec.settings.osId.c_str());
        std::string err;
        int ok = zmHttpGetToFile((uploadBase(rec) + "/" + name + ".zip").c_str(), kWebTimeout, kWebAttempts,
                                 kWebPause, zip.c_str(), 1, &err, &rec.settings.proxy);
        uint32_t crc = ok ? zmFileCrc32(zip.c_str()) : ZM_CRC_NONE;
        zmDebugLog(log, "zmSupport(): Chksum = %lu, Expected = %lu.", static_cast<unsigned long>(crc),
                   static_cast<unsigned long>(expected));
        if (!ok || crc != expected) {
            zmDebugLog(log, "zmSupport(): FAILED TO DOWNLOAD SUPPORT BUNDLE.\n");
            zmFileDeleteRetry(zip.c_str());
            return 0;
        }
        zmDebugLog(log, "zmSupport(): Download successful.\n");
    } else {
        zmDebugLog(log, "zmSupport(): Support Bundle already downloaded.\n");
    }
    // Kept in tmp (so it is not fetched again) but not unpacked again; read
    // once, so that a refusal names the bytes that were tried.
    const zmPackageBytes bytes = zmPackageBytesOf(zip);
    if (zmPackageIsRefused(bytes)) {
        zmDebugLog(log, "zmSupport(): The support bundle was refused before and has not changed.\n");
        return 0;
    }
    std::string why;
    if (zmPackageWaits(zip, &why)) {
        // Nothing lies in the bundle: it waits in tmp, and the service runs on.
        if (!why.empty())
            zmDebugLog(log, "zmSupport(): The support bundle is not unzipped now: %s.\n", why.c_str());
        return 0;
    }

    zmDebugLog(log, "zmSupport(): Stopping the %s Service.\n", rec.serviceWord.c_str());
    std::string text;
    if (!zmServiceStop(rec.service.c_str(), &text, zmServiceTextsUpdater)) {
        zmDebugLog(log, "zmSupport(): %s Service failed to stop. Emsg: '%s'\n", rec.service.c_str(),
                   text.c_str());
        return 0;
    }
    // The files of a running service are not replaced under it.
    zmServiceWaitStopped(rec.service.c_str(), ZM_SERVICE_STOP_WAIT_MS, true);
    zmDebugLog(log, "zmSupport(): %s Service stopped successfully.\n", rec.service.c_str());
    zmPlatSleep(2000);
    int killed = 0;
    std::string kerr;
    zmKillProcessByImage(rec.managerImage.c_str(), &killed, &kerr);
    zmPlatSleep(2000);
    zmDebugLog(log, "zmSupport(): Unzipping the support bundle.\n");
    std::string uerr;
    ZmUnzipRoom room;
    int unzipped = zmUnzip({"unzip", "-oq", zip, "-d", zmHomeGet()}, zmMaxUnpackBytes(), &uerr, &room);
    if (!unzipped) {
        // Not installed: the record of the refusal, not the support copy,
        // keeps the next pass from stopping the service for it again.
        zmDebugLog(log, "zmSupport(): Failed to unzip the support bundle. %s\n", uerr.c_str());
        zmPackageRefuse(bytes, uerr, room);
    }
    zmPlatSleep(2000);
    if (unzipped) {
        zmDebugLog(log, "zmSupport(): Copying tmp Bundle to support.\n");
        zmFileCopyToPath(zip.c_str(), zmHomePath("support" SEP + name + ".zip").c_str(), 0);
    }
    zmDebugLog(log, "zmSupport(): Starting the %s Service.\n", rec.service.c_str());
    if (zmServiceStart(rec.service.c_str(), &text, zmServiceTextsUpdater))
        zmDebugLog(log, "zmSupport(): %s Service started successfully.\n", rec.service.c_str());
    else
        zmDebugLog(log, "zmSupport(): %s Service failed to start. Emsg: '%s'\n", rec.service.c_str(),
                   text.c_str());
    return unzipped;
}

int zmSupportCmdZip(const zmSupportRec &rec, const std::vector<std::string> &words)
{
    zmDebugRec **log = rec.settings.mainLog;
    if (words.size() < 4) {
        zmDebugLog(log, "zmSupportCmdZip(): Invalid number of parameters.\n");
        return 0;
    }
    std::vector<std::string> items(words.begin() + 3, words.end());
    std::string zipName = replaceCid(rec, words[2]);
    if (!zmSupportPathOk(words[2]) || !zmSupportPathOk(zipName)) {
        zmDebugLog(log, "zmSupportCmdZip(): Zip file name cannot contain '..' or start with '/' or '\\'.\n");
        return 0;
    }
    for (const std::string &item : items) {
        if (!zmSupportPathOk(item)) {
            zmDebugLog(
                log, "zmSupportCmdZip(): Zip files/directories name cannot contain '..' or start with '/' or "
                     "'\\'.\n");
            return 0;
        }
    }
    zmDebugLog(log, "zmSupportCmdZip(): Zip file name '%s'.\n", words[2].c_str());
    zmDebugLog(log, "zmSupportCmdZip(): Zip files/directories '%s'.\n", joinWords(words, 3).c_str());
    if (zipName != words[2])
        zmDebugLog(log, "zmSupportCmdZip(): Real zip file name is '%s'.\n", zipName.c_str());
    const std::string zipFile = nativeArg(zipName);
    std::vector<std::string> members;
    for (const std::string &item : items)
        members.push_back(nativeArg(item));
    bool inHome = resolvesInHome(zipFile);
    for (const std::string &member : members)
        inHome = inHome && resolvesInHome(member, true);
    if (!inHome) {
        zmDebugLog(log, "zmSupportCmdZip(): A name leads out of the home through a link.\n");
        return 0;
    }
    std::string full = zmHomePath(zipFile);
    if (zmPathExists(full.c_str()))
        zmFileDeleteRetry(full.c_str());
    std::string err;
    if (!zmZipCreate(zmHomeGet(), zipFile, members, &err)) {
        zmDebugLog(log, "zmSupportCmdZip(): Zip FAILED. %s\n", err.c_str());
        return 0;
    }
    return 1;
}

int zmSupportCmdUpload(const zmSupportRec &rec, const std::vector<std::string> &words)
{
    zmDebugRec **log = rec.settings.mainLog;
    if (words.size() < 3) {
        zmDebugLog(log, "zmSupportCmdUpload(): Invalid number of parameters.\n");
        return 0;
    }
    std::string file = replaceCid(rec, words[2]);
    if (!zmSupportPathOk(words[2]) || !zmSupportPathOk(file)) {
        zmDebugLog(log,
                   "zmSupportCmdUpload(): Upload file name cannot contain '..' or start with '/' or '\\'.\n");
        return 0;
    }
    zmDebugLog(log, "zmSupportCmdUpload(): File to upload is '%s'.\n", words[2].c_str());
    if (file != words[2])
        zmDebugLog(log, "zmSupportCmdUpload(): Real file to upload is '%s'.\n", file.c_str());
    const std::string local = nativeArg(file);
    if (!resolvesInHome(local)) {
        zmDebugLog(
            log,
            "zmSupportCmdUpload(): File upload FAILED. The file leads out of the home through a link.\n");
        return 0;
    }
    zmFtpRec f = ftpRec(rec, rec.settings.varId + "/" + zmFileNamePart(local.c_str()));
    f.localFile = zmHomePath(local);
    std::string err;
    if (!plainName(rec.settings.varId)) {
        err = "Invalid VAR ID.";
    } else if (zmFtpUpload(f, &err)) {
        zmDebugLog(log, "zmSupportCmdUpload(): File upload was success.\n");
        return 1;
    }
    zmDebugLog(log, "zmSupportCmdUpload(): File upload FAILED. %s\n", err.c_str());
    return 0;
}

int zmSupportCmdDelete(const zmSupportRec &rec, const std::vector<std::string> &words)
{
    zmDebugRec **log = rec.settings.mainLog;
    if (words.size() < 3) {
        zmDebugLog(log, "zmSupportCmdDelete(): Invalid number of parameters.\n");
        return 0;
    }
    std::string file = replaceCid(rec, words[2]);
    if (!zmSupportPathOk(words[2]) || !zmSupportPathOk(file)) {
        zmDebugLog(log,
                   "zmSupportCmdDelete(): Delete file name cannot contain '..' or start with '/' or '\\'.\n");
        return 0;
    }
    const std::string local = nativeArg(file);
    if (!resolvesInHome(local)) {
        zmDebugLog(log, "zmSupportCmdDelete(): The file leads out of the home through a link.\n");
        return 0;
    }
    return zmFileDeleteRetry(zmHomePath(local).c_str());
}

int zmSupportCmdService(const zmSupportRec &rec, const std::vector<std::string> &words)
{
    zmDebugRec **log = rec.settings.mainLog;
    if (words.size() < 4) {
        zmDebugLog(log, "zmSupportCmdService(): Invalid number of parameters.\n");
        return 0;
    }
    std::string action = words[2], name = joinWords(words, 3), text;
    for (char &c : action)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    zmDebugLog(log, "zmSupportCmdService(): Service is '%s'.\n", name.c_str());
    // Service names compare without case, as the manager compares them.
    if (zmUtf8Fold(name) == zmUtf8Fold(rec.ownService)) {
        zmDebugLog(log, "zmSupportCmdService(): Cannot modify our own service.\n");
        return 0;
    }
    if (action != "start" && action != "stop" && action != "restart") {
        zmDebugLog(log, "zmSupportCmdService(): Service command '%s' is invalid.\n", words[2].c_str());
        return 0;
    }
    int ok = 1;
    if (action != "start") {
        zmDebugLog(log, "zmSupportCmdService(): Stopping Service\n");
        if (zmServiceStop(name.c_str(), &text, zmServiceTextsUpdater)) {
            zmDebugLog(log, "zmSupportCmdService(): Service stopped successfully.\n");
        } else {
            zmDebugLog(log, "zmSupportCmdService(): Service failed to stop. Emsg: '%s'\n", text.c_str());
            ok = 0;
        }
        if (action == "stop")
            return ok;
        zmPlatSleep(3000);
    }
    zmDebugLog(log, "zmSupportCmdService(): Starting Service\n");
    if (zmServiceStart(name.c_str(), &text, zmServiceTextsUpdater)) {
        zmDebugLog(log, "zmSupportCmdService(): Service started successfully.\n");
        return ok;
    }
    zmDebugLog(log, "zmSupportCmdService(): Service failed to start. Emsg: '%s'\n", text.c_str());
    return 0;
}

int zmSupportCommandLines(const char *text, std::vector<std::string> *lines)
{
    lines->clear();
    if (!text || text[0] != 'B' || !std::strstr(text, "\nE"))
        return 0;
    std::string clean = zmStrStripChar(text, '\r');
    for (const std::string &line : zmLines(clean, zmLineEnd::None)) {
        if (!line.empty() && line[0] == 'E')
            break;
        if (line.empty() || line[0] != 'C')
            continue;
        char *collapsed = zmCollapseBlanks(line.c_str());
        lines->push_back(collapsed ? zmTrim(collapsed) : "");
        zmFreeMemory(collapsed);
    }
    return 1;
}

std::vector<std::string> zmSupportWords(const std::string &line)
{
    std::vector<std::string> words;
    for (size_t w = 0; w < line.size();) {
        size_t sp = line.find(' ', w);
        if (sp == std::string::npos)
            sp = line.size();
        if (sp > w)
            words.push_back(line.substr(w, sp - w));
        w = sp + 1;
    }
    return words;
}

namespace
{
// The command word of a line, lower case ("" when it has none).
std::string commandOf(const std::string &line)
{
    std::vector<std::string> words = zmSupportWords(line);
    std::string cmd = words.size() < 2 ? "" : words[1];
    for (char &c : cmd)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cmd;
}

bool zipsAny(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        if (commandOf(line) == "zip")
            return true;
    return false;
}
} // namespace

int zmSupportCommands(const zmSupportRec &rec)
{
    zmDebugRec **log = rec.settings.mainLog;
    const std::string fileName = rec.clientId + "." + rec.extension;
    const std::string local = tmpSupport(fileName);
    std::string err;
    if (!plainName(rec.clientId) || !plainName(rec.settings.varId) ||
        !zmHttpGetToFile((uploadBase(rec) + "/" + fileName).c_str(), kWebTimeout, kWebAttempts, kWebPause,
                         local.c_str(), 0, &err, &rec.settings.proxy)) {
        zmDebugLog(log, "zmSupportCommands(): No commands available.\n");
        zmFileDeleteRetry(local.c_str());
        return 0;
    }
    const uint32_t crc = zmFileCrc32(local.c_str());
    std::map<std::string, uint32_t> ran = ranCommandFiles();
    zmFtpRec f = ftpRec(rec, rec.settings.varId + "/" + fileName);
    if (auto seen = ran.find(fileName); seen != ran.end() && seen->second == crc) {
        // Ran already: only its delete on the server is tried again, quietly.
        if (zmFtpDelete(f, &err)) {
            ran.erase(seen);
            ranCommandFilesWrite(ran);
        }
        zmFileDeleteRetry(local.c_str());
        return 0;
    }
    char rerr[ZM_ERR_LEN] = "";
    char *raw = zmFileReadAlloc(local.c_str(), rerr);
    const bool readOk = raw != nullptr;
    std::vector<std::string> lines;
    int valid = readOk ? zmSupportCommandLines(raw, &lines) : 0;
    zmFreeMemory(raw);
    // A file with a zip command waits on the server while no archive can be
    // written: none of its commands runs, and it is not recorded as run.
    std::string why;
    if (valid && zipsAny(lines) && zmPackageWaits(local, &why)) {
        if (!why.empty())
            zmDebugLog(log, "zmSupportCommands(): The commands file waits: %s.\n", why.c_str());
        zmFileDeleteRetry(local.c_str());
        return 0;
    }
    zmDebugLog(log, "zmSupportCommands(): COMMANDS FILE AVAILABLE.\n");
    if (!readOk)
        zmDebugLog(log, "zmSupportCommands(): Failed to read commands file.\n");
    else if (!valid)
        zmDebugLog(log, "zmSupportCommands(): Invalid command buffer.\n");
    // Recorded before it runs, so that not even a restart halfway runs it
    // twice; a file that cannot be recorded waits on the server.
    if (valid) {
        ran[fileName] = crc;
        if (!ranCommandFilesWrite(ran)) {
            zmDebugLog(log, "zmSupportCommands(): Failed to record the commands file; not run.\n");
            valid = 0;
        }
    }
    if (valid) {
        for (const std::string &clean : lines) {
            zmDebugLog(log, "zmSupportCommands(): Processing cmd line '%s'.\n", clean.c_str());
            std::vector<std::string> words = zmSupportWords(clean);
            if (words.size() < 2) {
                zmDebugLog(log, "zmSupportCommands(): Invalid line (not enough params) '%s'.\n",
                           clean.c_str());
                continue;
            }
            std::string cmd = commandOf(clean);
            words[1] = cmd;
            if (cmd != "zip" && cmd != "upload" && cmd != "delete" && cmd != "service") {
                zmDebugLog(log, "zmSupportCommands(): Invalid cmd line '%s'.\n", clean.c_str());
                continue;
            }
            zmDebugLog(log, "zmSupportCommands(): Doing cmd '%s'.\n", cmd.c_str());
            if (cmd == "zip") {
                zmSupportCmdZip(rec, words);
                zmDebugLog(log, "zmSupportCommands(): Finished zip.\n");
            } else if (cmd == "upload") {
                zmSupportCmdUpload(rec, words);
            } else if (cmd == "delete") {
                zmSupportCmdDelete(rec, words);
                zmDebugLog(log, "zmSupportCommands(): Finished delete.\n");
            } else {
                zmSupportCmdService(rec, words);
                zmDebugLog(log, "zmSupportCommands(): Finished service.\n");
            }
        }
        if (zmFtpDelete(f, &err)) {
            // Gone from the server: the same file published again is new work.
            ran.erase(fileName);
            ranCommandFilesWrite(ran);
        } else {
            zmDebugLog(log, "zmSupportCommands(): Failed to delete the commands file on the server. %s\n",
                       err.c_str());
            zmDebugLog(log, "Command file %s could not be deleted; not run again.\n", fileName.c_str());
        }
    }
    zmFileDeleteRetry(local.c_str());
    return valid;
}
