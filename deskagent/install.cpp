#include "deskagent/install.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/filelock.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/memory.h"
#include "common/refused.h"
#include "common/task.h"
#include "deskagent/deskrun.h"
#include "deskagent/deskstate.h"
#include "deskagent/process.h"
#include "deskagent/products.h"
#include "zm/platform/platform.h"
#include "zm/platform/zip.h"

namespace
{

const char *const kStage = "tmp/install/stage";

void say(const char *format, const char *value = "")
{
    zmLog(&zmDbgDeskAgent, 0, format, value);
}

// The manifest's lines, split at line feeds; 0 when it cannot be read.
int readLines(const std::string &path, std::string *text, std::vector<char *> *lines)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    struct stat info;
    int regular = file && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    if (file)
        std::fclose(file);
    if (!regular)
        return 0;
    char *whole = zmFileReadAlloc(path.c_str(), nullptr); // none for an empty file
    *text = whole ? whole : "";
    zmFreeMemory(whole);
    text->push_back(0);
    lines->clear();
    for (char *at = text->data(); *at;) {
        lines->push_back(at);
        char *lf = std::strchr(at, '\n');
        if (!lf)
            break;
        *lf = 0;
        at = lf + 1;
    }
    return 1;
}

struct FileTag {
    std::string crc, name;
};

// The EXE= and FILE= lines whose value splits at "|" into exactly two parts;
// 0 when a name may not become a path.
int fileTags(const std::vector<char *> &lines, std::vector<FileTag> *tags)
{
    for (char *line : lines) {
        const char *value = std::strncmp(line, "EXE=", 4) == 0    ? line + 4
                            : std::strncmp(line, "FILE=", 5) == 0 ? line + 5
                                                                  : nullptr;
        if (!value)
            continue;
        std::string text(value);
        size_t bar = text.find('|');
        if (bar == std::string::npos || text.find('|', bar + 1) != std::string::npos)
            continue;
        std::string name = text.substr(bar + 1);
        size_t from = name.find_first_not_of(" \t\r");
        size_t to = name.find_last_not_of(" \t\r");
        name = from == std::string::npos ? "" : name.substr(from, to - from + 1);
        std::string native;
        if (!zmManifestFileName(name, &native))
            return 0;
        tags->push_back({text.substr(0, bar), native});
    }
    return 1;
}

// The copy of one stage file into the product folder.
int copyIn(const std::string &from, const std::string &to)
{
    zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():    Copying '%s' to '%s':\n", from.c_str(), to.c_str());
    if (!zmInstallCopyFile(from.c_str(), to.c_str())) {
        say("zmInstallProduct():       FAILED TO COPY!!!\n");
        return 0;
    }
    return 1;
}

// Steps after the product's mutex is held; 1 on success.
// unpacked: the CRC-32 of the zip as it was unpacked.
int installLocked(zmProductRec *rec, const std::vector<FileTag> &tags, const char *zipPath,
                  const char *zipName, uint32_t unpacked)
{
    std::string id = rec->id;
    std::string folder = zmHomePath("products/" + id);
    if (id == "A1") {
        say("zmInstallProduct():    Skipping exe kill since this is main agent product.\n");
        rec->agentUpdate = 1;
    } else {
        say("zmInstallProduct():    Kill product exe if running (%s).\n", rec->exe);
        zmInstallSayKilled("zmInstallProduct():    ", zmProcessKillByName(rec->exe, folder.c_str()));
    }
    rec->installPending = 1;
    say("zmInstallProduct():    Creating product directory if needed.\n");
    zmDirMakePath(folder.c_str());
    ::chmod(folder.c_str(), 0755);
    zmInstallSpecialCases(id.c_str());
    say("zmInstallProduct():    Copying files into product directory...\n");
    for (const FileTag &tag : tags) {
        if (!copyIn(zmHomePath(std::string(kStage) + "/" + tag.name), folder + "/" + tag.name))
            return 0;
    }
    if (!copyIn(zmHomePath(std::string(kStage) + "/manifest"), folder + "/manifest"))
        return 0;
    say("zmInstallProduct():    Moving zip into production.\n");
    // Only the bytes that were unpacked: a package put in its place meanwhile
    // (by a writer that takes no lock) is installed by the next pass.
    uint32_t now = 0;
    if (!zmFileCrc32Ex(zipPath, &now, nullptr) || now != unpacked) {
        say("zmInstallProduct():    THE ZIP CHANGED WHILE IT WAS INSTALLED; the next pass installs it.\n");
        return 0;
    }
    std::string production = zmHomePath(std::string("production/") + zipName);
    zmDirMakePath(zmHomePath("production").c_str());
    if (!zmFileMove(zipPath, production.c_str(), 1)) {
        say("zmInstallProduct():    FAILED TO MOVE ZIP INTO PRODUCTION!!!\n");
        return 0;
    }
    std::snprintf(rec->zipName, sizeof rec->zipName, "%s", zipName); // it fits: see installOne
    rec->productionCrc = zmFileCrc32(production.c_str());
    rec->installPending = 0;
    rec->installFailedPasses = 0;
    return 1;
}

int g_lastLevel = 0;

// Failed passes after which a product whose package never installs is no
// longer kept stopped for it.
const int kPendingPasses = 3;

// After a pass: the mark of an unfinished install ends once no package of
// that product is left in tmp/install (left: the products of the packages
// that failed), or after kPendingPasses failed passes in a row; the product
// check then starts the program again with the files it has.
void settlePending(const std::set<std::string> &left)
{
    zmMutexLock(&zmMutexProductList, "zmInstallCheck");
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        zmMutexLock(&rec->mutex, "zmInstallCheck");
        int pending = rec->installPending;
        if (!left.count(rec->id)) {
            rec->installPending = 0;
            rec->installFailedPasses = 0;
            if (pending)
                zmLog(&zmDbgDeskAgent, 0,
                      "zmInstallCheck(): No package of product '%s' is left to install; it is no longer "
                      "held back.\n",
                      rec->id);
        } else if (pending && ++rec->installFailedPasses >= kPendingPasses) {
            // Said once: a package that never installs marks it on every pass.
            rec->installPending = 0;
            if (rec->installFailedPasses == kPendingPasses)
                zmLog(&zmDbgDeskAgent, 0,
                      "zmInstallCheck(): The package of product '%s' failed %d passes; it is no longer held "
                      "back.\n",
                      rec->id, kPendingPasses);
        }
        zmMutexUnlock(&rec->mutex, "zmInstallCheck");
    }
    zmMutexUnlock(&zmMutexProductList, "zmInstallCheck");
}

// The VNC server and the reflector of the remote-control package.
const char *const kVncServer = "tvnserver" ZM_EXE_SUFFIX;
const char *const kReflector = "fernclient" ZM_EXE_SUFFIX;

} // namespace

void zmInstallSayKilled(const char *prefix, int killed)
{
    if (killed < 0)
        zmLog(&zmDbgDeskAgent, 0, "%sCOULD NOT GET PROCESS LIST!!!\n", prefix);
    else
        zmLog(&zmDbgDeskAgent, 0, "%sProcesses killed: %d.\n", prefix, killed);
}

int zmInstallCopyFile(const char *from, const char *to)
{
    // Without deleteFirst the copy replaces the old file by a rename: a
    // running program keeps its image and no reader sees half a file.
    if (!zmFileCopyChecked(from, to, 0))
        return 0;
    struct stat info;
    // Mode kept, less setuid, setgid and the write bits of group and others.
    if (::stat(from, &info) == 0)
        ::chmod(to, info.st_mode & 0755);
    return 1;
}

namespace
{

// One package; *id: its product once the manifest names it.
int installOne(const char *zipPath, const char *zipName, std::string *id)
{
    std::string stage = zmHomePath(kStage);
    std::string manifestPath = stage + "/manifest";
    zmFileDelete(manifestPath.c_str());
    say("zmInstallProduct(): Doing zip '%s':\n", zipPath);
    // Its name becomes the record's zip name and production's file: one that
    // does not fit stays, never cut into another package's name.
    if (std::strlen(zipName) >= ZM_PRODUCT_FILE_FIELD) {
        zmLog(&zmDbgDeskAgent, 0,
              "zmInstallProduct():    ZIP NAME TOO LONG FOR THE RECORD (%zu characters)!!!\n",
              std::strlen(zipName));
        return 0;
    }
    // A zip that did not unpack stays, as every failed package does, but is
    // not unpacked again (a large one would fill the disk on every pass)
    // until other bytes arrive under its name, or, refused for want of room,
    // until the room is there. Its CRC-32 is read once, here: the refusal,
    // and the check that production gets only these bytes, name what was
    // unpacked, not a package a writer finished meanwhile.
    const zmPackageBytes bytes = zmPackageBytesOf(zipPath);
    if (zmPackageIsRefused(bytes)) {
        say("zmInstallProduct():    Same zip as refused before; not unpacked again.\n");
        say("zmInstallProduct():    ZIP REFUSED!!!\n");
        return 0;
    }
    // Nothing lies in the zip while the ZIP library cannot be loaded: it
    // stays, refused nothing.
    std::string why;
    if (zmPackageWaits(zipPath, &why)) {
        if (!why.empty())
            say("zmInstallProduct():    Not unzipped now: %s. Kept for a later pass.\n", why.c_str());
        return 0;
    }
    say("zmInstallProduct():    Unzipping %s...\n", zipPath);
    const uint32_t unpacked = bytes.read ? bytes.crc : 0xFFFFFFFFu;
    zmDirMakePath(stage.c_str());
    ::chmod(stage.c_str(), 0755);
    std::string error;
    ZmUnzipRoom room;
    // The zip path is one argument: a path with blanks stays whole.
    if (!zmUnzip({"unzip", "-oq", zipPath, "-d", stage}, zmMaxUnpackBytes(), &error, &room)) {
        zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():    %s\n", error.c_str());
        zmPackageRefuse(bytes, error, room);
        say("zmInstallProduct():    ZIP REFUSED!!!\n");
        return 0;
    }
    say("zmInstallProduct():    Reading manifest...\n");
    if (!zmPathExists(manifestPath.c_str())) {
        say("zmInstallProduct():    INVALID MANIFEST (missing manifest)!!!\n");
        return 0;
    }
    std::string text;
    std::vector<char *> lines;
    if (!readLines(manifestPath, &text, &lines)) {
        say("zmInstallProduct():    INVALID MANIFEST (could not open manifest)!!!\n");
        return 0;
    }
    say("zmInstallProduct():    Parsing manifest...\n");
    char err[256] = "";
    zmManifest manifest;
    std::vector<FileTag> tags;
    int known = zmProductManifestRead(lines.data(), static_cast<int>(lines.size()), &manifest, err);
    if (known)
        *id = manifest.id;
    if (!known || !fileTags(lines, &tags)) {
        if (!err[0])
            std::snprintf(err, sizeof err, "unsafe id or file name in manifest");
        say("zmInstallProduct():    INVALID MANIFEST (%s)!!!\n", err);
        return 0;
    }
    say("zmInstallProduct():    Chksum'ing any file tags...\n");
    for (const FileTag &tag : tags) {
        uint32_t actual = 0xFFFFFFFFu;
        std::string file = stage + "/" + tag.name;
        if (!zmFileCrc32Ex(file.c_str(), &actual, nullptr))
            actual = 0xFFFFFFFFu;
        unsigned long expected = 0;
        int read = std::sscanf(tag.crc.c_str(), "%lu", &expected);
        say("zmInstallProduct():    Checking '%s':\n", file.c_str());
        say("zmInstallProduct():       Expected: %s:\n", tag.crc.c_str());
        zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():       Actual:   %lu:\n",
              static_cast<unsigned long>(actual));
        if (read != 1 || static_cast<uint32_t>(expected) != actual) {
            say("zmInstallProduct():       CHKSUMS DO NOT MATCH!!!\n");
            return 0;
        }
    }
    // The list learns the package only now that its files are proven.
    zmLog(&zmDbgDeskAgent, 0, "zmProductParseManifest(): Updating product list.\n");
    zmProductRec *rec = zmProductListUpdate(manifest.id, manifest.name, manifest.exe, manifest.params);
    if (!rec)
        return 0;
    zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():    Waiting on product lock (%s).\n", rec->id);
    zmMutexLock(&rec->mutex, "zmInstallProduct");
    zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():    Got product lock (%s).\n", rec->id);
    int ok = installLocked(rec, tags, zipPath, zipName, unpacked);
    zmLog(&zmDbgDeskAgent, 0, "zmInstallProduct():    Unlocking product (%s).\n", rec->id);
    zmMutexUnlock(&rec->mutex, "zmInstallProduct");
    return ok;
}

} // namespace

int zmInstallProduct(const char *zipPath, const char *zipName)
{
    std::string id;
    return installOne(zipPath, zipName, &id);
}

void zmInstallSpecialCases(const char *id)
{
    if (std::strcmp(id, "C6") != 0)
        return;
    zmLog(&zmDbgDeskAgent, 0, "zmInstallSpecialCases(): Special case for product '%s'.\n", id);
    zmLog(&zmDbgDeskAgent, 0,
          "zmInstallSpecialCases(): Stopping VNC services and kill reflector processes...\n");
    std::string folder = zmHomePath("products/C6");
    std::string server = folder + "/" + kVncServer;
    char err[ZM_ERR_LEN] = "";
    // The path is quoted: a home with blanks stays one program name.
    std::string command = "\"" + server + "\" -stop -silent";
    if (!zmRunTaskWithTimeout(command.c_str(), folder.c_str(), nullptr, err, nullptr, 30))
        zmLog(&zmDbgDeskAgent, 0, "zmInstallSpecialCases(): Could not run '%s': %s\n", command.c_str(), err);
    zmProcessKillByName(kVncServer, folder.c_str());
    zmProcessKillByName(kReflector, folder.c_str());
    zmLog(&zmDbgDeskAgent, 0, "zmInstallSpecialCases(): Done.\n");
}

void zmInstallCheck()
{
    zmFileLock lock;
    zmFileLockInit(&lock, zmHomePath("tmp/zipinstall.lock").c_str(), &zmDbgDeskAgent, "zmInstallCheck");
    zmLog(&zmDbgDeskAgent, 2, "zmInstallCheck(): Checking if any products are set to be installed.\n");
    // Start-up makes it; a home that lost it gets it back rather than a
    // lock that waits for a folder nobody makes.
    std::string folder = zmHomePath("tmp/install");
    if (!zmPathExists(folder.c_str()) && zmDirMakePath(folder.c_str()))
        ::chmod(folder.c_str(), 0755);
    if (!zmLockFile(&lock))
        return;
    std::vector<std::string> zips;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            struct stat info;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0)
                continue;
            if (::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                zips.push_back(name);
        }
        closedir(dir);
    }
    std::sort(zips.begin(), zips.end()); // listing order: by name
    std::set<std::string> left;          // the products of the packages that stay
    for (const std::string &name : zips) {
        zmLog(&zmDbgDeskAgent, 2, "zmInstallCheck(): Found product zip file %s.\n", name.c_str());
        std::string id;
        if (!installOne((folder + "/" + name).c_str(), name.c_str(), &id) && !id.empty())
            left.insert(id);
    }
    if (zips.empty())
        zmLog(&zmDbgDeskAgent, 2, "zmInstallCheck(): No products need to be installed right now.\n");
    settlePending(left);
    zmUnlockFile(&lock);
}

void zmInstall()
{
    int level = zmLogGetLevel();
    if (level != g_lastLevel) {
        zmLog(&zmDbgDeskAgent, 0, "zmInstallCheck(): Global Log Level is now %d.\n", level);
        g_lastLevel = level;
    }
    zmMutexLock(&zmMutexInstall, "zmInstall");
    zmInstallCheck();
    zmMutexUnlock(&zmMutexInstall, "zmInstall");
}

void zmInstallRegister()
{
    zmDeskSetStep(zmDeskStep::Install, zmInstall);
}
