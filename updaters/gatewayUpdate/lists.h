// The gateway updater's two kinds of client lists, held for the whole run:
//   troubleshoot lists  client ids (override/clientlist.txt, then
//                       override/clientlist) and IP addresses
//                       (override/iplist.txt, then override/iplist) whose
//                       client threads copy their lines into troubleshoot.dbg;
//                       read once at start-up, mutex "troubleshoot"
//     zmTroubleshootLoad, zmTroubleshootLog, zmItemIsInList
//   update list         the gateway machine's agents that may receive
//                       updates: the ids state/updatelist.sta names now, in
//                       its order, looked up through an index; mutex
//                       "updateList"
//     zmUpdateListLoad, zmUpdateListLog, zmUpdateListCheck,
//     zmUpdateListHas, zmUpdateListIds (zmGwListsInit empties them all)
// Lines are taken without their line end (CR LF or LF).
#pragma once

#include <string>
#include <vector>

struct zmDebugRec;

enum class zmTsList { ClientId, Ip };

// Names the mutexes and empties both kinds of lists (start-up, tests).
void zmGwListsInit();

// Reads both troubleshoot lists: client ids of 2 characters and more,
// dotted-quad addresses.
void zmTroubleshootLoad();
// The start-up lines: the header into gwLog and into tsLog, then the two
// lists into both.
void zmTroubleshootLog(zmDebugRec **gwLog, zmDebugRec **tsLog);
// Exact search under "troubleshoot".
bool zmItemIsInList(const std::string &text, zmTsList list);
std::vector<std::string> zmTroubleshootItems(zmTsList list);

// Re-reads state/updatelist.sta (lines longer than 3 characters; a missing
// file empties the list) and logs the listed ids under header. An id longer
// than 255 characters is refused with a line in log; the list keeps at most
// 16 MiB of ids.
void zmUpdateListLoad(const char *header, zmDebugRec **log);
// "  <id>" per listed id, "  None" when none, after the header.
void zmUpdateListLog(const char *header, int lock, zmDebugRec **log);
// Once per pass of the main loop: due when never run, 5 s after the last
// check, when the clock went back or when the one-shot override
// `updatelistchk` exists; then reloads when the file's modification time
// changed since the last load. 1 when it reloaded.
int zmUpdateListCheck(const char *header, zmDebugRec **log);
// 1 when the file named the id at the last reload.
bool zmUpdateListHas(const std::string &clientId);
// The ids listed now, in the list's order.
std::vector<std::string> zmUpdateListIds();
