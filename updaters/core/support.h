// The support channel that the gateway updater's download thread and the
// agent updater's main loop share: while the override `support` exists,
// every 30 s a support bundle for the updater's kind and OS and a command
// file for its client id on the support web server:
//   zmSupportRec, zmSupportRecGateway, zmSupportRecAgent   what one updater passes in
//   zmSupportPass                       the 30-s pass
//   zmSupportCheckForBundle, zmSupport  the bundle check and install
//   zmSupportCommands                   the command file, run once (state/supportcmds.sta)
//   zmSupportCommandLines, zmSupportWords   its format
//   zmSupportCmdZip / Upload / Delete / Service   its commands
//   zmSupportPathOk                     the rule for every file argument
// Lines go to the main log of the record's settings.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "updaters/core/download.h"

constexpr int ZM_SUPPORT_INTERVAL = 30;

struct zmSupportRec {
    std::string kind;         // "gateway" / "agent": the bundle name prefix
    std::string extension;    // "gwcmds" / "agcmds"
    std::string clientId;     // gateway id / the agent's ID
    std::string service;      // the watched service
    std::string serviceWord;  // "Gateway" / "Agent" in the log lines
    std::string managerImage; // killed during a bundle install
    std::string ownService;   // never touched by a command
    // The updater's: the VAR and OS ids, the support web host ("/support"
    // follows), the FTP host (explicit TLS, server verified; "ftp://..."
    // plain) and account, the proxy and the main log.
    zmDownloadSettings settings;
    // due state of the pass
    int ran = 0;
    time_t lastRun = 0;
};

// The gateway updater's record from its settings.
void zmSupportRecGateway(const zmDownloadSettings &s, zmSupportRec *rec);
// The agent updater's: the agent's client id, the hosts of s.
void zmSupportRecAgent(const zmDownloadSettings &s, const std::string &clientId, zmSupportRec *rec);

// Nothing unless `support` exists; when due the bundle, then the commands.
// 1 when the pass ran.
int zmSupportPass(zmSupportRec *rec);
// 1 when the check ran to a verdict: *found an update, *download a fetch
// needed with *expected.
int zmSupportCheckForBundle(const zmSupportRec &rec, int *found, int *download, uint32_t *expected);
int zmSupport(const zmSupportRec &rec);
// Runs the fetched command file and deletes it on the server. A file that
// ran is recorded by name and CRC-32 until that delete succeeds: fetched
// again unchanged, also after a restart, it does not run again.
int zmSupportCommands(const zmSupportRec &rec);
int zmSupportCmdZip(const zmSupportRec &rec, const std::vector<std::string> &words);
int zmSupportCmdUpload(const zmSupportRec &rec, const std::vector<std::string> &words);
int zmSupportCmdDelete(const zmSupportRec &rec, const std::vector<std::string> &words);
int zmSupportCmdService(const zmSupportRec &rec, const std::vector<std::string> &words);
// The command lines of a command file's text: 0 unless it begins with 'B'
// and holds a line feed followed by 'E'; else 1 and every line that begins
// with 'C' before the first line that begins with 'E', carriage returns
// removed, runs of blanks folded to one space, trimmed.
int zmSupportCommandLines(const char *text, std::vector<std::string> *lines);
// The words of such a line, split at its spaces.
std::vector<std::string> zmSupportWords(const std::string &line);
// Not empty, no leading '/' or '\', no "..", no ':'.
int zmSupportPathOk(const std::string &path);
