// The robot's command records and their list:
//   zmCmd                  one command from the server (or qa.cfg)
//   zmCmdAdd               fills the first free record or a new one
//   zmCmdListReset         gives back every record no worker holds
//   zmCmdListForEach       the records in list order
//   zmParseGetCommandReply the commands of a GetCommand reply, up to a bound
//   zmCmdListLog           the new records into a log, proofs masked
//   zmQaCfgLoad            qa.cfg's lines as commands (QA mode)
// Only the robot thread adds, resets and walks the list; a worker owns a
// record from dispatch until it releases it (running, then in use cleared).
#pragma once

#include <atomic>
#include <functional>

struct zmDebugRec;

#define ZM_CMD_TEXT_LEN 256
#define ZM_CMD_RESULT_LEN 10000

struct zmCmd {
    char *serverAuth = nullptr;
    char *clientChallenge = nullptr;
    char *opCode = nullptr;
    char *parameters = nullptr;
    char *commandId = nullptr;
    char *clientAuth = nullptr; // NULL when the challenge cannot be answered
    char errorText[ZM_CMD_TEXT_LEN] = "";
    char status[ZM_CMD_TEXT_LEN] = "";
    char result[ZM_CMD_RESULT_LEN] = "";
    std::atomic<int> inUse{0};
    std::atomic<int> running{0};
    std::atomic<int> isNew{0};
    zmDebugRec **log = nullptr;
    int workerNumber = 0;
    char *dynamicResult = nullptr;
    int async = 0;
    int encrypted = 0;
    int iPhone = 0;
};

// The robot's proof for a command's challenge (free()); NULL for a challenge
// too long to hash.
char *zmCmdClientAuth(const char *clientChallenge);
// Nothing happens when one of the first four texts is missing.
void zmCmdAdd(const char *serverAuth, const char *clientChallenge, const char *opCode, const char *parameters,
              const char *commandId, int async);
// Records that are free or not yet dispatched are freed (a large reply's
// records are not kept for the life of the process); a record a worker is
// releasing is only cleared, and freed by a later reset. The records freed.
int zmCmdListReset();
void zmCmdListForEach(const std::function<void(zmCmd *)> &visit);
// The command id is taken unescaped (the value the server sent); the
// parameter block stays as it stands, since its values are unescaped one by
// one. The error text (ZM_CMD_TEXT_LEN bytes) holds the reply's Error element
// when it has no command container. At most max commands are added, the
// first ones of the reply; the commands left out behind them are counted,
// and each is handed to leftOutFn (when given) in reply order.
using zmCmdLeftOutFn = std::function<void(const char *serverAuth, const char *clientChallenge,
                                          const char *opCode, const char *commandId)>;
int zmParseGetCommandReply(const char *reply, char *err, int max, const zmCmdLeftOutFn &leftOutFn = {});
void zmCmdListLog(zmDebugRec **log);
void zmQaCfgLoad();
// Tests: every record freed, qa.cfg unseen.
void zmCmdListClear();
