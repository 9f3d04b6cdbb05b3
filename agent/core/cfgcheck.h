// The configuration check and the virtual-agent check: the server owns the
// agent's monitoring configuration and, for the server types, its list of
// virtual agents.
//   zmComDue                 the due test every schedule of the link uses
//   checkCfgWrapper          one scheduling step of the configuration check
//   zmSendConfigCheck        'C' with the configuration's CRC, and its replies
//   zmCfgStoreNew, zmCfgBackup  a new ks.cfg with its dated backups
//   zmSendVirtualAgentCheck  'b': the virtual-agent list
//   zmVaCheckAllConfigs, zmVaFinishConfigChecks, zmSendConfigCheckForVa
//                            each virtual agent's 'C'
// ('O' with an empty payload is the link's zmSendOk, lanping.h.)
#pragma once

#include <ctime>
#include <string>

#include "zm/platform/net.h"

struct zmVaCfgRec;

#define ZM_CFG_FILE "ks.cfg"
#define ZM_QA_CFG_FILE "qa.cfg"
#define ZM_CFG_BACKUP_FOLDER "tmp/saveCfg"
constexpr int ZM_CFG_BACKUPS = 10;
// A configuration shorter than this is damaged and ignored.
constexpr size_t ZM_CFG_MIN_LEN = 20;

// Due when never run (-1), when the time has come, when the clock is not
// later than at the previous step (it went back), or when the due time stands
// more than `period` seconds ahead (it went back at a step that could not
// act on it); a period of 0 or less leaves the last test out.
int zmComDue(time_t due, time_t now, time_t previous, int period);

// *due and *previous are the caller's schedule (the time read last step).
void checkCfgWrapper(time_t *due, time_t *previous);
// On g_zmComRec; 1 on success, else 0 with its errText.
int zmSendConfigCheck();
// Backs up ks.cfg, writes the text as ks.cfg, stores it in the configuration
// buffer, applies its communication section and queues its CRC as meta data.
// 0 when ks.cfg could not be written (the buffer then keeps the old one).
int zmCfgStoreNew(const std::string &text);
// Copies ks.cfg into tmp/saveCfg as "ks.<local stamp>", a second past the
// newest name there when the clock stands behind it, after the oldest names
// went down to 9; 1 unless the copy failed.
int zmCfgBackup();

// Called without "hb": the list's exchange and each device's check take it
// for themselves, and the store and parse of the list go on without it. A
// new list begins a pass over its devices; an unchanged one ('O') finishes
// the pass the link left unfinished, if any.
int zmSendVirtualAgentCheck();
// Every device not removed gets its 'C'; a refused one is passed over, a
// failure that takes the link (or a gateway's answer for the server it lost)
// ends the pass, and the next pass begins after the device where it ended.
int zmVaCheckAllConfigs();
// The devices that the last pass still owes their 'C' get it, beginning
// after the device where that pass ended; none owed: nothing is sent.
int zmVaFinishConfigChecks();
// One device's 'C'; *refused (when given) tells the server's 'E' from a
// failure that leaves the link unusable.
int zmSendConfigCheckForVa(zmVaCfgRec *va, bool *refused = nullptr);
