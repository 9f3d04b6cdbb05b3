// The gateway updater's download side, shared by its update server and its
// download thread:
//   zmDownloadSettings       what the thread takes from gateway.ini and the
//                            built-in hosts; zmDownloadSettingsReadHosts
//                            the hosts and FTP account in the registry
//   zmDownloadUpdateBase ... the web bases
//   zmSumFileRead            the number of a downloaded .sum file
//   zmBundleEntry, zmBundleList...   the bundle list (mutex "bundleList"),
//                            its cache file state/bundle.sta and its log
//   zmWebDownloadFlag        set while the web check changes the list
//   zmGetBundleUpdates       the web check, every 300 s (download.dbg)
//   zmCheckForBundleUpdates  one comparison of every entry with the web
//   downloadThread, zmDownloadThreadStart, zmDownloadPass   the thread
// The migration list is in migrate.h, the support channel in support.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/httpget.h"

struct zmDebugRec;
struct zmMutex;

// Built-in hosts: under .invalid, so that nothing is fetched until the
// settings name the real ones (a host without a scheme is taken as https).
#define ZM_UPDATE_WEB_HOST_DEFAULT "https://update.kestrune.invalid"
#define ZM_SUPPORT_WEB_HOST_DEFAULT "https://support.kestrune.invalid"
#define ZM_SUPPORT_FTP_HOST_DEFAULT "support.kestrune.invalid"

struct zmDownloadSettings {
    std::string varId;
    std::string gatewayId; // the client id towards the support channel
    std::string customerId;
    std::string osId;                                    // zmOsIdRead at start-up
    zmProxySetting proxy;                                // useproxy=y, proxyserver, proxylogin, proxypassword
    std::string updateHost = ZM_UPDATE_WEB_HOST_DEFAULT; // bundles and migration
    std::string supportHost = ZM_SUPPORT_WEB_HOST_DEFAULT; // support bundles and commands
    std::string ftpHost = ZM_SUPPORT_FTP_HOST_DEFAULT;     // "host[:port]" over TLS, "ftp://" plain
    std::string ftpUser, ftpPassword;                      // no built-in account: unset, uploads fail
    zmDebugRec **mainLog = nullptr;                        // gwupdate.dbg (support lines)
};

// The number a published .sum file holds (at most 49 characters read as
// "%lu"); 0 for a missing file or one that holds no number.
uint32_t zmSumFileRead(const std::string &path);

// The hosts and the support FTP account from the values UpdateWebHost,
// SupportWebHost, SupportFtpHost, SupportFtpUser and SupportFtpPassword
// (REG_SZ) under HKLM\SOFTWARE\Brightfold\Zemra, beside CaBundle; an absent
// or empty value keeps what the record holds.
void zmDownloadSettingsReadHosts(zmDownloadSettings *s);

// "<update host>/update16", "<update host>/migrate", "<support host>/support",
// each through zmWebBaseUrl.
std::string zmDownloadUpdateBase(const zmDownloadSettings &s);
std::string zmDownloadMigrateBase(const zmDownloadSettings &s);
std::string zmDownloadSupportBase(const zmDownloadSettings &s);

// --- the bundle list -----------------------------------------------------------
constexpr size_t ZM_BUNDLE_NAME_LEN = 100; // up to 99 characters
constexpr uint32_t ZM_CRC_NONE = 4294967295u;
// Any client can log in, so what one client id may add to the list is
// bounded: an agent names its own package, the gateway's on a gateway
// machine and one per extension. Client ids cost nothing, so the names of
// one source address are bounded together (a gateway relays all its agents
// from its own address), and the whole list as well: every name costs each
// web check a .sum fetch (2 s and more when it is not published) and a line
// of the cache file. The bounds count only names whose bundle is not in
// production here: a name whose bundle/<name>.zip exists is real, and is
// always taken.
constexpr int ZM_BUNDLE_NAMES_PER_CLIENT = 32;
constexpr int ZM_BUNDLE_NAMES_PER_SOURCE = 256;
constexpr size_t ZM_BUNDLE_LIST_MAX = 1024;

struct zmBundleEntry {
    std::string name;
    // The client id and source address whose update check added it, while
    // it counts against their bounds (until its bundle is in production).
    std::string addedBy, source;
    uint32_t prodChecksum = 0;     // CRC-32 of bundle/<name>.zip
    uint32_t expectedChecksum = 0; // the published .sum of the last check
    int download = 0;              // to be fetched
    int ready = 0;                 // tmp/bundle/<name>.zip is the published one
    int failures = 0;              // wrong checksums in a row
    // After three wrong checksums: the platform's monotonic ms before which
    // nothing is compared (-1: none), so that the rest counts time passed;
    // the wall-clock stamp of its end is for the log only.
    int64_t restUntilMs = -1;
    time_t waitUntil = 0;
};

// Empties the list, names the mutex "bundleList" and clears the flag; log is
// gwupdate.dbg, where zmBundleListLoad and zmBundleListLog write.
void zmBundleListInit(zmDebugRec **log);
// 1 when name (two '-'-separated parts, '\' escapes a '-', no "..", ':',
// '/' or '\' other than an escape) was added; the cache file is then
// rewritten. A name whose bundle is in production is taken with the CRC-32
// of its file, whatever the bounds. 0 for an empty, malformed, too long or
// present name, and for another one while the list holds ZM_BUNDLE_LIST_MAX
// names.
int zmBundleListAdd(const char *name);
// The same for the update check of a client id from a source address: -1
// and the reason in *why when the list is full, or the id or the address
// has ZM_BUNDLE_NAMES_PER_CLIENT or ZM_BUNDLE_NAMES_PER_SOURCE names listed
// whose bundles are not in production.
int zmBundleListAddFor(const char *name, const std::string &clientId, const std::string &source,
                       std::string *why);
// Reads state/bundle.sta (lines longer than 9 characters, up to
// ZM_BUNDLE_LIST_MAX names and any beyond whose bundle is in production),
// each with the CRC-32 of its production file (ZM_CRC_NONE at once when
// missing), and logs it.
int zmBundleListLoad();
// Rewrites state/bundle.sta whole ("%s\n" per name); 1 on success.
int zmBundleListFlush();
// The header, then "  %s, %lu\n" per entry or "   None".
void zmBundleListLog(const char *header);
// The production checksum of the entry of exactly this name, 0 when absent.
uint32_t zmBundleListChecksum(const char *name);
// Calls fn for every entry in list order, under "bundleList".
void zmBundleListEach(const std::function<void(const zmBundleEntry &)> &fn);
// The OS ids of the "agent-" names that left the list since the last call
// (their bundle is not published): the migration pass still looks them up
// in its map, as it does the listed ones.
std::vector<std::string> zmBundleListTakeLeftAgentIds();
// The list's mutex, for a client thread that serves a bundle file.
zmMutex *zmBundleListMutex();
// Set while the web check holds the list to change it (a bundle's copy into
// production): logins are answered busy.
extern std::atomic<int> zmWebDownloadFlag;

// --- the web check and the thread ------------------------------------------------
constexpr int ZM_WEBCHECK_INTERVAL = 300;
constexpr int ZM_WEBCHECK_REST = 43200; // after three wrong checksums in a row

// download.dbg, opened by the program's start-up (rotated).
extern zmDebugRec *zmDbgDownload;

// One web check when due (first call, 300 s after the last, `updatechk`, or
// the clock went back). 1 when it ran.
int zmGetBundleUpdates(const zmDownloadSettings &s);
// Compares every entry listed when it starts with "<base>/<name>.sum"; 1 in
// *found when an entry needs its download or its ready tmp copy (an entry at
// rest after three wrong checksums is skipped until its rest ends). An entry
// whose .sum the web answers with 404 and that has no production file leaves
// the list and the cache file; any other failure keeps it for the next
// check. The fetches run without "bundleList", so that client threads never
// wait for the web; only this thread changes an entry's web fields or
// removes one.
void zmCheckForBundleUpdates(const zmDownloadSettings &s, const std::string &base, int *found);
// Tests: the next web check (and support pass) is due at once.
void zmGetBundleUpdatesReset();

// One pass of the thread: web check, support pass, migration driver.
void zmDownloadPass(const zmDownloadSettings &s);
// The thread body: the hosts read from the registry into its copy of the
// settings (zmDownloadSettingsReadHosts), then zmDownloadPass and a 1 s
// sleep, forever.
void downloadThread(zmDownloadSettings s);
// Starts downloadThread detached on a copy of the settings; 1, or 0 and err.
int zmDownloadThreadStart(const zmDownloadSettings &s, std::string *err);
