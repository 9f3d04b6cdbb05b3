// Data-point upload: the communication thread sends the spool folders'
// files to the server, each data point of a file in frames of at most 4095
// bytes, and keeps every alarm on the wire followed by its diagnostic.
//   zmFlushDpQueue         sends a folder's files in id order until one fails;
//                          "queue" is held to list, read and remove a file,
//                          never while the server's answer is waited for
//   doDp                   sends one file; deletes it when every data point
//                          in it was taken, rewrites it with the rest else;
//                          a data point no message may carry (beyond
//                          ZM_MESSAGE_MAX) goes to the folder's "bad" folder
//   zmSendDP               one data point and the server's reply
//   zmSendFakeDP           a substitute diagnostic for the last alarm sent
//   zmUploadPendingFakeDiag  the fake diagnostic the upload still owes, sent
//                          before any other exchange (connected to the link's
//                          zmSendPendingFakeDiag by zmUploadInit)
//   zmRememberSentDp, zmLastSentType, zmLastSentReset   the last-sent record
//   zmAdjustForServerTime  shifts a data point's time stamp by the server offset
//   zmAnyDps               whether a folder holds data-point files
//   zmLocalStamp           "%Y%m%d%H%M%S" of a time, local, without the offset
#pragma once

#include <ctime>
#include <string>

#include "common/spool.h"

struct zmComRec;

// Connects the upload's fake diagnostic to the link and empties the
// last-sent record.
void zmUploadInit();

// Folder relative to the home; queue names the pairing list's queue.
int zmFlushDpQueue(zmComRec *rec, const char *folder, const char *queue);
// 1 unless a send failed (the caller then closes the connection).
int doDp(zmComRec *rec, const char *folder, const char *fileName, const char *queue);

// How the server answered one data point.
enum zmDpOutcome {
    ZM_DP_TAKEN,   // 'O' or a reply outside the table: the file may go
    ZM_DP_REFUSED, // 'f': the server will never take it: it goes, the send failed
    ZM_DP_KEPT,    // 'X', 'E', '*', a transport failure or a payload too long to send
    ZM_DP_VCM,     // 'w': virtual connection mode; kept, not a failure
};
// 1 for ZM_DP_TAKEN and ZM_DP_VCM; *outcome says what became of it.
int zmSendDP(zmComRec *rec, const zmDpRecord &dp, zmDpOutcome *outcome);
// Sends the diagnostic 'D' (for 'A' and 'g') or 'i' (for 'a') of the last
// alarm; 1 when the server took it.
int zmSendFakeDP(zmComRec *rec, char lastType);
void zmUploadPendingFakeDiag(const char *caller);

void zmRememberSentDp(const std::string &payload, char type);
char zmLastSentType();
void zmLastSentReset();

void zmAdjustForServerTime(zmDpRecord *dp);
int zmAnyDps(const char *folder);
// The local time stamp of t; the server time offset is not applied.
std::string zmLocalStamp(time_t t);
