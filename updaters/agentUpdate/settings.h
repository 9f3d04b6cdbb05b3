// The agent updater's connection settings from the agent's remote.cfg:
//   zmAgConnRec       the connection record, at its defaults when constructed
//   zmCfgParseRemote  the file's text into the record, then its checks
//   zmCfgReadRemote   remote.cfg of a folder into the record
// The lines as the updater reads them (common/remotecfg.h): at least four
// characters before the line end, ':' third, not a "//" comment; lines lose
// one CR and their LF, and a line above 1022 characters is skipped whole, as
// the agent reads the file. US and UP (the update server) replace SV and SP
// when given.
#pragma once

#include <string>
#include <vector>

struct zmDebugRec;

constexpr int ZM_AG_CHECK_INTERVAL = 300;    // P8
constexpr int ZM_AG_DOWNLOAD_INTERVAL = 120; // P5

struct zmAgConnRec {
    std::string clientId, computerName, varId, server, customerId;
    int port = 0;
    int checkInterval = ZM_AG_CHECK_INTERVAL;
    int downloadInterval = ZM_AG_DOWNLOAD_INTERVAL;
};

// 1 when the record holds every required field and a port above 0; else 0
// and the text of the last check that failed in err. Lines of unknown keys
// are skipped and added to invalid (may be NULL).
int zmCfgParseRemote(const std::string &text, zmAgConnRec *rec, std::string *err,
                     std::vector<std::string> *invalid);

// The same for <dir>/remote.cfg; a file that cannot be opened fails with the
// errno text. Lines of unknown keys are logged as invalid to log.
int zmCfgReadRemote(const char *dir, zmAgConnRec *rec, std::string *err, zmDebugRec **log);
