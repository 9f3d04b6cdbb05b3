// The download check: the desktop agent's list fetched into tmp/download,
// each package checked by its CRC-32 and handed over in tmp/install.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/crc32.h"
#include "common/downloadlist.h"
#include "common/filelock.h"
#include "common/files.h"
#include "common/home.h"
#include "common/httpget.h"
#include "common/levellog.h"
#include "common/override.h"
#include "common/sishelp.h"
#include "updaters/core/runtime.h"
#include "updaters/updater/sisupdater.h"
#include "zm/platform/clock.h"

namespace
{
zmTimer g_downloadTimer;

#define SEP ZM_PATH_SEP_STR

std::string at(const std::string &rel)
{
    return zmHomePath(rel);
}

void line(const char *format, const std::string &value)
{
    zmLog(&zmDbgUpdaterMain, 0, format, value.c_str());
}

void line(const char *format, unsigned long value)
{
    zmLog(&zmDbgUpdaterMain, 0, format, value);
}

uint32_t crcOf(const std::string &path)
{
    return zmFileCrc32(path.c_str());
}

// The copy into tmp/install under a name the agent's scan does not take,
// renamed to the package's name only when its CRC-32 is the listed one.
int handOver(const zmDownloadItem &item)
{
    line("zmDownloadCheck():    Copying zip to install directory...\n", "");
    zmDirMake(at("tmp" SEP "install").c_str());
    zmFileLock lock;
    zmFileLockInit(&lock, at("tmp" SEP "zipinstall.lock").c_str(), &zmDbgUpdaterMain, "zmDownloadCheck");
    if (!zmLockFile(&lock)) {
        line("zmDownloadCheck():    Copy FAILED!!!\n", "");
        return 0;
    }
    std::string source = at("tmp" SEP "download" SEP + item.zip);
    std::string target = at("tmp" SEP "install" SEP + item.zip);
    std::string partial = target + ".part";
    int ok = zmFileCopyChecked(source.c_str(), partial.c_str()) && crcOf(partial) == item.crc &&
             zmFileMove(partial.c_str(), target.c_str(), 1);
    if (ok) {
        line("zmDownloadCheck():    Copy successful.\n", "");
    } else {
        zmFileDeleteRetry(partial.c_str());
        line("zmDownloadCheck():    Copy FAILED!!!\n", "");
    }
    zmUnlockFile(&lock);
    return ok;
}
} // namespace

zmDownloadOutcome zmDownloadOne(const zmDownloadItem &item, const std::function<void()> &meanwhile)
{
    line("zmDownloadCheck(): Zip File: '%s'\n", item.zip);
    line("zmDownloadCheck():    URL Location: '%s'\n", item.linkBase);
    line("zmDownloadCheck():    DL Chksum:    %lu\n", static_cast<unsigned long>(item.crc));
    std::string production = at("production" SEP + item.zip);
    std::string download = at("tmp" SEP "download" SEP + item.zip);
    uint32_t prodCrc = crcOf(production), tmpCrc = crcOf(download);
    line("zmDownloadCheck():    Prod Chksum:  %lu\n", static_cast<unsigned long>(prodCrc));
    line("zmDownloadCheck():    Tmp Chksum:   %lu\n", static_cast<unsigned long>(tmpCrc));
    if (zmPathExists(production.c_str()) && prodCrc == item.crc) {
        line("zmDownloadCheck():    Product is already up-to-date.\n", "");
        return zmDownloadOutcome::Current;
    }
    if (zmPathExists(download.c_str()) && tmpCrc == item.crc) {
        line("zmDownloadCheck():    File already downloaded.\n", "");
    } else {
        line("zmDownloadCheck():    Downloading file...\n", "");
        std::string url = item.linkBase + "/" + item.zip;
        std::string err;
        int got = zmHttpGetToFile(url.c_str(), 300, 2, 2, download.c_str(), 1, &err, nullptr, meanwhile);
        if (!got) {
            // What a failed transfer left (an error page, half a package) goes.
            zmFileDeleteRetry(download.c_str());
            zmLog(&zmDbgUpdaterMain, 0, "zmDownloadCheck():    DOWNLOAD FAILED (%s)!!!\n", err.c_str());
            return zmDownloadOutcome::Failed;
        }
        if (crcOf(download) != item.crc) {
            line("zmDownloadCheck():    Download finished, BAD CHKSUM!!!\n", "");
            return zmDownloadOutcome::BadCrc;
        }
        line("zmDownloadCheck():    Download finished and chksum is correct.\n", "");
    }
    return handOver(item) ? zmDownloadOutcome::Copied : zmDownloadOutcome::CopyFailed;
}

void zmDownloadCheck(const std::function<void()> &meanwhile)
{
    int64_t now = zmTickSeconds();
    if (!zmOverrideExists("downloadrun", 1) && !zmTimeIsDue(&g_downloadTimer, now))
        return;
    zmNextTimeAdd(&g_downloadTimer, now, 60);
    // The list is read and deleted under its lock, and the packages fetched
    // after it is released: the desktop agent's communication thread waits
    // for this lock to write its next list, which must not wait for a slow
    // host.
    zmFileLock lock;
    zmFileLockInit(&lock, at("tmp" SEP "zipdownload.lock").c_str(), &zmDbgUpdaterMain, "zmDownloadCheck");
    if (!zmLockFile(&lock))
        return; // logged; the list stays for the next check
    line("zmDownloadCheck(): Checking for download list...\n", "");
    std::string list = at(ZM_DOWNLOAD_LIST);
    char err[ZM_ERR_LEN] = "";
    char *text = nullptr;
    if (zmPathExists(list.c_str()) && zmFileSize(list.c_str()) > 0) {
        text = zmFileReadAlloc(list.c_str(), err);
        if (!text)
            zmLog(&zmDbgUpdaterMain, 0, "Error trying to open file '%s'; errno=%d; errstr:%s.\n",
                  list.c_str(), errno, err);
    }
    zmFileDeleteRetry(list.c_str());
    zmUnlockFile(&lock);
    if (!text) {
        line("zmDownloadCheck(): No list available.\n", "");
        return;
    }
    line("zmDownloadCheck(): List found.\n", "");
    int skipped = 0;
    std::vector<zmDownloadItem> items = zmDownloadListParse(text, &skipped);
    std::free(text);
    if (skipped)
        line("zmDownloadCheck(): %lu list lines skipped (not three fields, or a refused name).\n",
             static_cast<unsigned long>(skipped));
    for (const zmDownloadItem &item : items)
        zmDownloadOne(item, meanwhile);
}

void zmDownloadTimerReset()
{
    g_downloadTimer = zmTimer();
}
